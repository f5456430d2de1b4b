#include "RealPlay.h"

#include "GamepadInput.h"
#include "PlayGLWindow.h"
#include "PrivateDesktop.h"
#include "WindowsCodes.h"

#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QThread>

#include <thread>

namespace {

// This program's windows (those of the frame tests too) are made on a desktop of
// its own, with a window manager framing and closing them.
[[maybe_unused]] ::testing::Environment* const desktopEnvironment =
    ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

const std::vector<std::vector<int>> kSong = {{60}, {62}, {64}, {65}};

TEST(PlayWindowLoop, PlayRunsOnRealTimeTicksUntilEscape)
{
    REQUIRE_GL_CONTEXT();
    RealPlay play;
    play.load(songOfChords(kSong, 500));

    int ticks = 0;
    int frames = 0;
    int midiMessages = 0;
    bool midiOnOtherThread = false;
    int ticksAtFrame = 0;
    int ticksAtFirstFrame = 0;
    QSize resizedOuter;
    QElapsedTimer elapsed;
    elapsed.start();
    QImage firstFrame;
    QImage lastFrame;
    play.run(
        [&](PlayState& s) {
            // Straight into the song, so the notes move from the first ticks on: the
            // wait is over and the clock runs from the song's start.
            s.transport.countdown = 0.0;
            s.song->songTime = 0.0;
            s.transport.clock.start(0.0, steadytime::now(), 1.0);
            PlayWindow& holder = *PlayWindow::instance();
            auto hook = holder.messageHook;
            holder.messageHook = [&, hook](unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
                if (message == msg::kTimer)
                    ++ticks;
                if (message == msg::kMidiData) {
                    ++midiMessages;
                    midiOnOtherThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
                }
                return hook(message, wParam, lParam);
            };
            auto render = holder.renderCallback;
            holder.renderCallback = [&, render](int w, int h) {
                ++frames;
                ticksAtFrame = ticks;
                render(w, h);
            };
            // The MIDI driver's thread wakes the play through the holder.
            MidiNotifyTarget* target = &holder;
            std::thread driver([target] {
                for (int i = 0; i < 3; ++i)
                    target->postMidiData();
            });
            driver.join();

            PlayGLWindow* window = findPlayWindow();
            ASSERT_NE(window, nullptr);
            // Each step waits for what it needs rather than for a fixed time: a
            // loaded machine may draw few frames, and the display server takes its
            // time to carry out a resize.
            auto* step = new QTimer(window);
            QObject::connect(step, &QTimer::timeout, window, [&, window, step] {
                const PlayWindow& holder = *PlayWindow::instance();
                if (resizedOuter.isEmpty()) {
                    if (frames == 0)
                        return;
                    // The newest frame as the render thread draws it. The window
                    // manager's frame can shrink the window after its first frames:
                    // the comparison starts again from the first picture at the size
                    // the play then keeps until the test resizes it.
                    const int ticksThen = ticksAtFrame;
                    QImage picture = window->grabFramebuffer();
                    if (picture.isNull())
                        return;
                    if (firstFrame.isNull() || picture.size() != firstFrame.size()) {
                        firstFrame = picture;
                        lastFrame = QImage();
                        ticksAtFirstFrame = ticksThen;
                        return;
                    }
                    lastFrame = picture;
                    // The notes have moved for half a second of song in a drawn frame.
                    if (ticksThen - ticksAtFirstFrame >= 30) {
                        window->resize(640, 480);
                        resizedOuter = window->frameGeometry().size();
                    }
                    return;
                }
                if (holder.bannerFontHeight == 480 / 15) {
                    step->stop();
                    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, 9, 0, 0);
                    QCoreApplication::sendEvent(window, &escape);
                }
            });
            step->start(20);
            QTimer::singleShot(10000, window, [window] { window->close(); }); // a broken play ends anyway
        },
        [&](PlayWindow& holder) {
            // Sizing made the fonts again and recorded the outer size for the next play.
            EXPECT_EQ(QSize(holder.width, holder.height), resizedOuter);
            EXPECT_EQ(holder.labelFontHeight, 480 / holder.labelFontDivisor);
            EXPECT_EQ(holder.bannerFontHeight, 480 / 15);
            EXPECT_EQ(findPlayWindow(), nullptr) << "the window is still shown";
        });

    EXPECT_GT(ticks, 0);
    EXPECT_GT(frames, 1);
    // However often the 5 ms timer fired, ticks never outrun real time.
    EXPECT_LE(ticks, static_cast<int>(elapsed.nsecsElapsed() / 17'200'000));
    EXPECT_EQ(midiMessages, 3);

    // The scene moved: the notes of the lanes are elsewhere in the last frame.
    ASSERT_FALSE(firstFrame.isNull());
    ASSERT_FALSE(lastFrame.isNull());
    int moved = 0;
    for (int y = firstFrame.height() / 6; y < firstFrame.height() * 5 / 6; ++y)
        for (int x = 0; x < firstFrame.width(); ++x)
            moved += firstFrame.pixel(x, y) != lastFrame.pixel(x, y) ? 1 : 0;
    EXPECT_GT(moved, 500);
    EXPECT_FALSE(midiOnOtherThread);
}

TEST(PlayWindowLoop, FramesFollowTheDisplayNotTheClockSteps)
{
    REQUIRE_GL_CONTEXT();
    RealPlay play;
    play.load(songOfChords(kSong, 500));

    constexpr int kFramesWanted = 60;
    int ticks = 0;
    int frames = 0;
    std::chrono::nanoseconds interval{0};
    double screenRate = 0.0;
    QElapsedTimer sinceFirstFrame;
    qint64 framesSpan = 0;
    play.run([&](PlayState& s) {
        s.transport.countdown = 0.0;
        s.song->songTime = 0.0;
        PlayWindow& holder = *PlayWindow::instance();
        // No clock steps at all from here on: whatever is drawn now is drawn
        // because the display refreshed, not because the song moved.
        holder.killTimer(PlayState::kTimerId);
        auto hook = holder.messageHook;
        holder.messageHook = [&, hook](unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
            if (message == msg::kTimer)
                ++ticks;
            return hook(message, wParam, lParam);
        };
        PlayGLWindow* window = findPlayWindow();
        ASSERT_NE(window, nullptr);
        interval = window->framePacer().interval();
        screenRate = window->screen() ? window->screen()->refreshRate() : 0.0;
        auto render = holder.renderCallback;
        holder.renderCallback = [&, render, window](int w, int h) {
            if (frames == 0)
                sinceFirstFrame.start();
            ++frames;
            render(w, h);
            if (frames == kFramesWanted) {
                framesSpan = sinceFirstFrame.nsecsElapsed();
                QTimer::singleShot(0, window, [window] { window->close(); });
            }
        };
        QTimer::singleShot(20000, window, [window] { window->close(); }); // a broken play ends anyway
    });

    EXPECT_EQ(ticks, 0);
    ASSERT_GE(frames, kFramesWanted) << "frames stopped coming without clock steps";
    // The pacer runs at the rate of the window's screen (60 Hz where it tells none).
    const double rate = screenRate >= FramePacer::kLowestRate && screenRate <= FramePacer::kHighestRate
                            ? screenRate
                            : FramePacer::kFallbackRate;
    EXPECT_NEAR(static_cast<double>(interval.count()), 1e9 / rate, 1.0);
    // Never faster than the screen refreshes, however fast this machine draws: the
    // frames counted cannot outnumber the refresh slots of the time they took.
    const auto shortest = interval - interval / 8;
    EXPECT_LE(kFramesWanted - 1, framesSpan / shortest.count())
        << (kFramesWanted - 1) << " frames in " << framesSpan / 1e6 << " ms at " << rate << " Hz";
}

// A gamepad play polls between the steps on a timer of its own: with the step
// timer stopped its messages still come, each poll reads the gamepad, and they
// stop with their timer.
TEST(PlayWindowLoop, GamepadPollTimerRunsBesideTheStepsAndStopsWithItsTimer)
{
    REQUIRE_GL_CONTEXT();
    RealPlay play;
    auto pad = play.gamepad.backend->add(L"Pad");
    GamepadInput::instance()->enumerate();
    play.load(songOfChords(kSong, 500));
    NoteMap::instance()->bindButton(0, 3);
    play.options.interfaceKind = playopt::kInterfaceGamepad;

    constexpr int kPollsWanted = 50;
    int steps = 0;
    int polls = 0;
    int pollsAfterStop = -1;
    int padPolls = 0;
    play.run([&](PlayState& s) {
        s.transport.countdown = 0.0;
        s.song->songTime = 0.0;
        PlayWindow& holder = *PlayWindow::instance();
        holder.killTimer(PlayState::kTimerId);
        auto hook = holder.messageHook;
        holder.messageHook = [&, hook](unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
            if (message == msg::kTimer) {
                if (wParam == PlayState::kGamepadPollTimerId)
                    ++polls;
                else
                    ++steps;
            }
            return hook(message, wParam, lParam);
        };
        PlayGLWindow* window = findPlayWindow();
        ASSERT_NE(window, nullptr);
        auto* check = new QTimer(window);
        QObject::connect(check, &QTimer::timeout, window, [&, window, check] {
            if (pollsAfterStop < 0 && polls >= kPollsWanted) {
                padPolls = pad->polls;
                PlayWindow::instance()->killTimer(PlayState::kGamepadPollTimerId);
                pollsAfterStop = polls;
                QTimer::singleShot(100, window, [window] { window->close(); });
                check->stop();
            }
        });
        check->start(5);
        QTimer::singleShot(20000, window, [window] { window->close(); }); // a broken play ends anyway
    });

    EXPECT_EQ(steps, 0);
    ASSERT_GE(polls, kPollsWanted) << "the poll timer's messages stopped coming";
    EXPECT_GE(padPolls, kPollsWanted) << "a poll message did not read the gamepad";
    EXPECT_EQ(polls, pollsAfterStop) << "messages came after the timer was stopped";
}

TEST(PlayWindowLoop, CloseBoxEndsThePlayAtTheHoldersSize)
{
    REQUIRE_GL_CONTEXT();
    RealPlay play;
    play.load(songOfChords(kSong, 500));
    PlayWindow::instance()->width = 700;
    PlayWindow::instance()->height = 500;

    bool shown = false;
    play.run(
        [&](PlayState&) {
            PlayGLWindow* window = findPlayWindow();
            ASSERT_NE(window, nullptr);
            shown = true;
            EXPECT_EQ(window->frameGeometry(), QRect(100, 100, 700, 500));
            EXPECT_EQ(window->format().majorVersion() * 10 + window->format().minorVersion() >= 33, true);
            QTimer::singleShot(100, window, [window] { window->close(); });
        },
        [](PlayWindow& holder) {
            EXPECT_EQ(holder.device, nullptr);
            EXPECT_EQ(findPlayWindow(), nullptr);
        });
    EXPECT_TRUE(shown);
}

void moveMouse(QWindow* window, int y, Qt::MouseButtons buttons)
{
    const QPointF at(50, y);
    QMouseEvent event(QEvent::MouseMove, at, window->mapToGlobal(at), Qt::NoButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &event);
}

TEST(PlayWindowLoop, MouseDragScrollsTheFinishedSong)
{
    REQUIRE_GL_CONTEXT();
    RealPlay play;
    play.load(songOfChords(kSong, 500));

    std::vector<double> viewTimes;
    play.run([&](PlayState& s) {
        PlayGLWindow* window = findPlayWindow();
        ASSERT_NE(window, nullptr);
        PlayWindow::instance()->killTimer(PlayState::kTimerId);
        s.songOver = true;
        s.viewTime = 1.0;
        moveMouse(window, 100, Qt::NoButton); // only remembered: no button down
        viewTimes.push_back(s.viewTime);
        moveMouse(window, 130, Qt::LeftButton); // 30 pixels down: a second later
        viewTimes.push_back(s.viewTime);
        moveMouse(window, 70, Qt::LeftButton | Qt::RightButton);
        viewTimes.push_back(s.viewTime);
        // Dragged out above the window: y is negative and must stay so.
        moveMouse(window, -40, Qt::LeftButton);
        viewTimes.push_back(s.viewTime);
        moveMouse(window, -10, Qt::LeftButton);
        viewTimes.push_back(s.viewTime);
        window->close();
    });

    ASSERT_EQ(viewTimes.size(), 5u);
    EXPECT_DOUBLE_EQ(viewTimes[0], 1.0);
    EXPECT_DOUBLE_EQ(viewTimes[1], 2.0);
    EXPECT_DOUBLE_EQ(viewTimes[2], 0.0);
    EXPECT_DOUBLE_EQ(viewTimes[3], 0.0); // clamped at the start of the song
    EXPECT_DOUBLE_EQ(viewTimes[4], 1.0);
}

} // namespace
