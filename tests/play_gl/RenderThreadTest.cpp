#include "RenderThreadPlay.h"

#include "WindowsCodes.h"

#include <QKeyEvent>
#include <QOpenGLContext>

#include <array>
#include <chrono>
#include <functional>
#include <ostream>

namespace {

// The play's window ends whatever a broken test leaves running.
void endAfter(QWindow* window, int milliseconds)
{
    QTimer::singleShot(milliseconds, window, [window] { window->close(); });
}

// Runs check every few milliseconds inside the play until it returns true.
void whenever(QWindow* window, std::function<bool()> check)
{
    auto* timer = new QTimer(window);
    QObject::connect(timer, &QTimer::timeout, window, [timer, check = std::move(check)] {
        if (check())
            timer->stop();
    });
    timer->start(5);
}

// The thread draws from the first frame to the end of the play and no longer;
// the user-interface thread only records, with no GL context of its own.
TEST(RenderThread, DrawsEveryFrameOffTheInterfaceThreadAndEndsWithThePlay)
{
    REQUIRE_GL_CONTEXT();
    RealPlay play;
    play.load(denseSong());
    EXPECT_TRUE(renderThreads().empty()) << "a render thread before the play";

    int frames = 0;
    bool contextOnInterfaceThread = false;
    std::size_t threadsDuringPlay = 0;
    QImage picture;
    play.run(
        [&](PlayState& s) {
            PlayGLWindow* window = startSongNow(s);
            ASSERT_NE(window, nullptr);
            PlayWindow& holder = *PlayWindow::instance();
            auto render = holder.renderCallback;
            holder.renderCallback = [&, render](int w, int h) {
                ++frames;
                contextOnInterfaceThread |= QOpenGLContext::currentContext() != nullptr;
                render(w, h);
            };
            whenever(window, [&, window] {
                if (frames < 10)
                    return false;
                threadsDuringPlay = renderThreads().size();
                picture = window->grabFramebuffer();
                window->close();
                return true;
            });
            endAfter(window, 15000);
        },
        [](PlayWindow& holder) { EXPECT_EQ(holder.device, nullptr); });

    EXPECT_GE(frames, 10);
    EXPECT_FALSE(contextOnInterfaceThread) << "a GL context was current on the interface thread";
    EXPECT_EQ(threadsDuringPlay, 1u);
    ASSERT_FALSE(picture.isNull()) << "the render thread drew nothing";
    EXPECT_EQ(picture.pixel(2, 2), qRgb(0x20, 0x20, 0x20)) << "not the play's background";
    EXPECT_TRUE(renderThreads().empty()) << "the render thread outlived its play";
}

// A frame reaches the screen a while after it is recorded (its drawing and swap on
// the render thread): the play draws each one for that moment, by the lead the
// render thread measures from the frames it swapped, so the picture is not late.
TEST(RenderThread, EachFrameShowsTheSongAtTheMomentItReachesTheScreen)
{
    REQUIRE_GL_CONTEXT();
    RealPlay play;
    play.load(denseSong());

    int frames = 0;
    double leadSeconds = 0.0;  // the platform's lead, at a frame late in the play
    double aheadSeconds = 0.0; // how far ahead of now that frame showed the song
    play.run([&](PlayState& s) {
        PlayGLWindow* window = startSongNow(s);
        ASSERT_NE(window, nullptr);
        PlayWindow& holder = *PlayWindow::instance();
        auto render = holder.renderCallback;
        holder.renderCallback = [&, render](int w, int h) {
            if (++frames == 30) {
                leadSeconds = std::chrono::duration<double>(holder.platform->frameLead()).count();
                aheadSeconds = s.shownTime() - s.songTimeAt(steadytime::now());
            }
            render(w, h);
        };
        whenever(window, [&, window] {
            if (frames <= 30)
                return false;
            window->close();
            return true;
        });
        endAfter(window, 15000);
    });

    ASSERT_GT(frames, 30);
    // Forty lanes of chords take this machine's rasteriser milliseconds a frame.
    EXPECT_GT(leadSeconds, 0.0) << "no lead measured from the frames swapped";
    EXPECT_LE(leadSeconds, 0.050);
    EXPECT_NEAR(aheadSeconds, leadSeconds, 0.001) << "the frame showed the song at another moment";
}

// Closed while the render thread is still drawing the frame just handed over: the
// play ends through its usual sequence, the thread finishes the frame and goes
// before the window, and the next play in this process draws again.
enum class CloseBy { CloseBox, Escape, Destroy };

struct CloseCase {
    const char* name;
    CloseBy by;
    int afterFrames; // frames recorded before the close
    friend std::ostream& operator<<(std::ostream& out, const CloseCase& c) { return out << c.name; }
};

class RenderThreadClose : public ::testing::TestWithParam<CloseCase> {};

TEST_P(RenderThreadClose, ClosedRightAfterAHandOverEndsThePlayAndTheThread)
{
    REQUIRE_GL_CONTEXT();
    const CloseCase& c = GetParam();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        RealPlay play;
        play.load(denseSong());
        int frames = 0;
        bool closing = false;
        play.run(
            [&](PlayState& s) {
                PlayGLWindow* window = startSongNow(s);
                PlayWindow& holder = *PlayWindow::instance();
                ASSERT_NE(window, nullptr);
                auto render = holder.renderCallback;
                holder.renderCallback = [&, render, window](int w, int h) {
                    render(w, h);
                    if (++frames < c.afterFrames + round || closing)
                        return;
                    closing = true;
                    // Queued just behind the hand-over, so the close meets the
                    // render thread inside this frame.
                    QMetaObject::invokeMethod(window, [window, by = c.by] {
                        switch (by) {
                        case CloseBy::CloseBox:
                            window->close();
                            break;
                        case CloseBy::Escape: {
                            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, 9, 0, 0);
                            QCoreApplication::sendEvent(window, &escape);
                            break;
                        }
                        case CloseBy::Destroy:
                            PlayWindow::instance()->platform->destroyWindow();
                            break;
                        }
                    }, Qt::QueuedConnection);
                };
                endAfter(window, 15000);
            },
            [](PlayWindow& holder) {
                EXPECT_EQ(holder.device, nullptr);
                EXPECT_EQ(findPlayWindow(), nullptr);
            });
        EXPECT_TRUE(closing) << "the play ended before the close";
        EXPECT_TRUE(renderThreads().empty()) << "the render thread outlived its play";
    }
}

INSTANTIATE_TEST_SUITE_P(Closes, RenderThreadClose,
                         ::testing::Values(CloseCase{"CloseBoxAtTheFirstFrame", CloseBy::CloseBox, 1},
                                           CloseCase{"CloseBoxWhileDrawing", CloseBy::CloseBox, 8},
                                           CloseCase{"EscapeWhileDrawing", CloseBy::Escape, 8},
                                           CloseCase{"DestroyedWhileDrawing", CloseBy::Destroy, 8}),
                         [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

// Hidden, the window is drawn no more; shown again, it is exposed, and the frame
// that exposure asks for is drawn.
TEST(RenderThread, AHiddenWindowIsNotDrawnAndIsDrawnAgainWhenShown)
{
    REQUIRE_GL_CONTEXT();
    RealPlay play;
    play.load(denseSong());
    bool drawnBefore = false, drawnWhileHidden = true, drawnAfter = false;
    int frames = 0;
    play.run([&](PlayState& s) {
        PlayGLWindow* window = startSongNow(s);
        ASSERT_NE(window, nullptr);
        PlayWindow& holder = *PlayWindow::instance();
        auto render = holder.renderCallback;
        holder.renderCallback = [&frames, render](int w, int h) {
            ++frames;
            render(w, h);
        };
        // Each step waits for the window to be exposed or not, looks whether a
        // frame can be drawn, and moves on.
        struct Step {
            bool exposed;
            bool* drawn;
            std::function<void()> then;
        };
        const std::vector<Step> steps = {{true, &drawnBefore, [window] { window->hide(); }},
                                         {false, &drawnWhileHidden, [window] { window->show(); }},
                                         {true, &drawnAfter, [window] { window->close(); }}};
        whenever(window, [&frames, window, steps, next = std::size_t{0}]() mutable {
            if (frames < 5 || window->isExposed() != steps[next].exposed)
                return false;
            *steps[next].drawn = !window->grabFramebuffer().isNull();
            steps[next].then();
            return ++next == steps.size();
        });
        endAfter(window, 15000);
    });
    EXPECT_TRUE(drawnBefore);
    EXPECT_FALSE(drawnWhileHidden) << "a hidden window was drawn";
    EXPECT_TRUE(drawnAfter) << "the window shown again was not drawn";
    EXPECT_TRUE(renderThreads().empty());
}

// Sizes changed faster than frames are drawn, with frames recorded at every size:
// each frame carries its own size and the fonts' request, so when the storm is
// over the render thread draws the scene at the last size, fonts made again.
TEST(RenderThread, AfterAResizeStormTheFrameIsDrawnWholeAtTheLastSize)
{
    REQUIRE_GL_CONTEXT();
    RealPlay play;
    play.load(songOfChords({{60}, {62}, {64}, {65}, {67}, {69}, {71}, {72}}, 500));

    constexpr std::array<QSize, 8> kSizes = {QSize(320, 240), QSize(1000, 760), QSize(640, 200), QSize(400, 900),
                                             QSize(801, 599), QSize(256, 256), QSize(1100, 500), QSize(500, 640)};
    const QSize last(720, 540);
    int resizes = 0;
    QImage picture;
    int bannerHeight = 0;
    play.run([&](PlayState& s) {
        PlayGLWindow* window = startSongNow(s);
        ASSERT_NE(window, nullptr);
        whenever(window, [&, window] {
            if (resizes < 64) {
                window->resize(kSizes[static_cast<std::size_t>(resizes % kSizes.size())]);
                ++resizes;
                return false;
            }
            if (resizes == 64) {
                window->resize(last);
                ++resizes;
                return false;
            }
            // The display server carries the last resize out in its own time.
            if (window->size() != last || PlayWindow::instance()->bannerFontHeight != last.height() / 15)
                return false;
            QImage drawn = window->grabFramebuffer();
            if (drawn.size() != last * window->devicePixelRatio())
                return false;
            picture = drawn;
            bannerHeight = PlayWindow::instance()->bannerFontHeight;
            window->close();
            return true;
        });
        endAfter(window, 20000);
    });

    ASSERT_FALSE(picture.isNull()) << "no frame at the last size";
    EXPECT_EQ(bannerHeight, last.height() / 15);
    const int w = picture.width();
    const int h = picture.height();
    int background = 0, lit = 0, white = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const QRgb p = picture.pixel(x, y);
            if (p == qRgb(0x20, 0x20, 0x20))
                ++background;
            else
                ++lit;
            if (y < h / 8 && qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200)
                ++white;
        }
    }
    // The lanes fill a good part of the view, the rest is background, and the
    // clock and banner are written at the top: a frame drawn whole, at this size.
    EXPECT_GT(lit, w * h / 10);
    EXPECT_GT(background, w * h / 4);
    EXPECT_GT(white, 100) << "no text at the top";
    EXPECT_EQ(picture.pixel(w - 2, h - 2), qRgb(0x20, 0x20, 0x20)) << "the corner is not the background";
    EXPECT_TRUE(renderThreads().empty());
}

} // namespace
