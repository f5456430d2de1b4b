// Keys as X delivers them to the real play window: a held key's auto-repeat as a
// release and a press with one time stamp (Qt passes the pair on as real when the
// press has not reached its queue yet, as under load), a press while the key is
// down, and the focus leaving with a key held. The program's desktop (its window
// manager) is started by the loop tests' environment in this program.

#include "RealPlay.h"

#include "SteadyTime.h"

#include <QElapsedTimer>
#include <QFocusEvent>
#include <QKeyEvent>

#include <chrono>
#include <string>
#include <vector>

namespace {

// Long enough for a release the window holds back to be let go.
constexpr int kSettleMs = 50;

enum class Step { Press, Release, FocusOut };

struct KeyStep {
    Step step;
    int afterMs;     // real time since the step before
    bool sameStamp;  // the time stamp of the step before, as X gives a repeat pair
};

struct HeldKeyCase {
    const char* name;
    std::vector<KeyStep> steps;
    int notes; // records of the take
};

[[maybe_unused]] void PrintTo(const HeldKeyCase& c, std::ostream* out)
{
    *out << c.name;
}

std::uint64_t stampNow()
{
    using std::chrono::milliseconds;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<milliseconds>(steadytime::now().time_since_epoch()).count());
}

// Lets the play's loop run: its steps, frames and timers.
void runFor(int ms)
{
    QElapsedTimer elapsed;
    elapsed.start();
    do
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    while (elapsed.elapsed() < ms);
}

void sendKey(QWindow* window, Qt::Key key, quint32 scanCode, bool press, std::uint64_t stamp)
{
    const QString text = press ? QString(QChar(key)).toLower() : QString();
    QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, key, Qt::NoModifier, scanCode, 0, 0, text);
    event.setTimestamp(stamp);
    QCoreApplication::sendEvent(window, &event);
}

// Plays the steps with one key on the real window, straight into the song.
void playSteps(PlayState& s, Qt::Key key, quint32 scanCode, const std::vector<KeyStep>& steps)
{
    s.transport.countdown = 0.0;
    s.transport.clock.start(0.0, steadytime::now(), 1.0);
    QWindow* window = findPlayWindow();
    ASSERT_NE(window, nullptr);
    std::uint64_t stamp = 0;
    for (const KeyStep& step : steps) {
        runFor(step.afterMs);
        if (!step.sameStamp)
            stamp = stampNow();
        if (step.step == Step::FocusOut) {
            QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
            QCoreApplication::sendEvent(window, &out);
        } else {
            sendKey(window, key, scanCode, step.step == Step::Press, stamp);
        }
    }
    runFor(kSettleMs);
}

class HeldKey : public ::testing::TestWithParam<HeldKeyCase> {};

TEST_P(HeldKey, OnePressAndReleaseIsOneNote)
{
    REQUIRE_GL_CONTEXT();
    RealPlay play;
    play.load(songOfChords({{60}}, 20000)); // A plays 60
    int notes = -1;
    int open = -1;
    play.run([&](PlayState& s) {
        playSteps(s, Qt::Key_A, 38, GetParam().steps);
        notes = s.input.recordCount;
        open = 0;
        for (int i = 0; i < s.input.recordCount; ++i)
            open += s.input.recording[i].end == 0.0 ? 1 : 0;
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, 9, 0, 0);
        QCoreApplication::sendEvent(findPlayWindow(), &escape);
    });
    EXPECT_EQ(notes, GetParam().notes);
    EXPECT_EQ(open, 0) << "a note is still held after the last release";
}

INSTANTIATE_TEST_SUITE_P(
    AsXDeliversThem, HeldKey,
    ::testing::Values(
        HeldKeyCase{"RepeatPairsUnderLoad",
                    {{Step::Press, 0, false},
                     {Step::Release, 60, false}, {Step::Press, 0, true},
                     {Step::Release, 40, false}, {Step::Press, 0, true},
                     {Step::Release, 40, false}},
                    1},
        HeldKeyCase{"PressWhileDown",
                    {{Step::Press, 0, false}, {Step::Press, 60, false}, {Step::Press, 40, false},
                     {Step::Release, 40, false}},
                    1},
        HeldKeyCase{"RealReleaseThenLaterPress",
                    {{Step::Press, 0, false}, {Step::Release, 60, false}, {Step::Press, 30, false},
                     {Step::Release, 60, false}},
                    2},
        // The release went to the window that took the focus: the next press plays.
        HeldKeyCase{"PressAfterTheFocusLeftWithTheKeyDown",
                    {{Step::Press, 0, false}, {Step::FocusOut, 60, false}, {Step::Press, 60, false},
                     {Step::Release, 60, false}},
                    2}),
    [](const auto& info) { return std::string(info.param.name); });

// A release held back to see whether it is half of a repeat pair still ends the
// note at the moment it arrived.
TEST(HeldKeyRelease, EndsTheNoteAtItsArrival)
{
    REQUIRE_GL_CONTEXT();
    RealPlay play;
    play.load(songOfChords({{60}}, 20000));
    double start = 0.0;
    double end = 0.0;
    double heldFor = 0.0;
    play.run([&](PlayState& s) {
        s.transport.countdown = 0.0;
        s.transport.clock.start(0.0, steadytime::now(), 1.0);
        QWindow* window = findPlayWindow();
        ASSERT_NE(window, nullptr);
        const SteadyTime pressed = steadytime::now();
        sendKey(window, Qt::Key_A, 38, true, stampNow());
        runFor(100);
        heldFor = std::chrono::duration<double>(steadytime::now() - pressed).count();
        sendKey(window, Qt::Key_A, 38, false, stampNow());
        runFor(kSettleMs);
        ASSERT_EQ(s.input.recordCount, 1);
        start = s.input.recording[0].start;
        end = s.input.recording[0].end;
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, 9, 0, 0);
        QCoreApplication::sendEvent(window, &escape);
    });
    EXPECT_NEAR(end - start, heldFor, 0.002);
}

// P held under load pauses once: the repeat pairs never reach the pause as presses.
TEST(HeldKeyControl, HeldPauseKeyTogglesOnce)
{
    REQUIRE_GL_CONTEXT();
    RealPlay play;
    play.load(songOfChords({{60}}, 20000));
    bool paused = false;
    play.run([&](PlayState& s) {
        playSteps(s, Qt::Key_P, 33,
                  {{Step::Press, 0, false}, {Step::Release, 60, false}, {Step::Press, 0, true}});
        paused = s.transport.paused;
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, 9, 0, 0);
        QCoreApplication::sendEvent(findPlayWindow(), &escape);
    });
    EXPECT_TRUE(paused);
}

} // namespace
