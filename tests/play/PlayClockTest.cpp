#include "PlayHarness.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

bool contains(const std::vector<std::uint32_t>& sent, std::uint32_t message)
{
    return std::find(sent.begin(), sent.end(), message) != sent.end();
}

// Any message with this status and first data byte, whatever its second.
bool containsStatus(const std::vector<std::uint32_t>& sent, int status, int data1)
{
    return std::any_of(sent.begin(), sent.end(), [&](std::uint32_t m) {
        return (m & 0xFFFF) == static_cast<std::uint32_t>(status | data1 << 8);
    });
}

TEST(PlayClock, WaitLasts175TicksWithoutPaintingThenTheClockMoves)
{
    PlayHarness h;
    h.load(fixtureSong());
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        const int paintsAtShow = h.window.window->paints();
        w.ticks(175);
        EXPECT_DOUBLE_EQ(h.song.songTime, -2.0);
        EXPECT_LE(s.countdown, 0.0);
        EXPECT_EQ(h.window.window->paints(), paintsAtShow);
        EXPECT_TRUE(h.sent().empty());

        w.ticks(1);
        EXPECT_EQ(h.song.songTime, -2.0 + kTickStep);
        EXPECT_EQ(h.window.window->paints(), paintsAtShow + 1);
    });
    EXPECT_EQ(kTickStep, 0.01720000058412552);
}

TEST(PlayClock, HookHandlesItsMessagesAndPassesTheRestOn)
{
    PlayHarness h;
    h.load(fixtureSong());
    h.window.closeWhenDone = false;
    h.run([&](FakePlayWindowPlatform& w, PlayState&) {
        const struct {
            unsigned message;
            bool handled;
        } cases[] = {{msg::kTimer, true},      {msg::kKeyDown, true}, {msg::kKeyUp, true},
                     {msg::kMouseMove, false}, {msg::kMidiData, true}, {msg::kSize, false},
                     {msg::kSysKeyDown, false}};
        for (const auto& c : cases)
            EXPECT_EQ(w.deliver(c.message, 'M', 0) == 0, c.handled) << std::hex << c.message;
        EXPECT_NE(w.deliver(msg::kClose), 0);
        EXPECT_FALSE(w.alive) << "the close request goes on to default processing";
    });
}

TEST(PlayClock, OnlyOnePaintRequestIsOutstanding)
{
    PlayHarness h;
    h.load(fixtureSong());
    h.window.scene->failBegin = true; // frames are never drawn, so none is ever finished
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        const int before = h.window.window->paints();
        w.ticks(10);
        EXPECT_EQ(h.window.window->paints(), before + 1);
        EXPECT_TRUE(s.paintPending);
    });
}

struct SpeedCase {
    const char* name;
    int tempoChoice;
    double factor;
};

class PlaySpeed : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(PlaySpeed, EachTickMovesTheFactorTimesTheStep)
{
    const SpeedCase& c = GetParam();
    PlayHarness h;
    h.load(fixtureSong());
    h.options.tempoChoice = c.tempoChoice;
    h.run([&](FakePlayWindowPlatform& w, PlayState&) {
        skipWait(w);
        w.ticks(1);
        EXPECT_DOUBLE_EQ(h.song.songTime, -2.0 + c.factor * kTickStep);
        w.ticks(99);
        EXPECT_NEAR(h.song.songTime, -2.0 + 100 * c.factor * kTickStep, 1e-9);
    });
}

INSTANTIATE_TEST_SUITE_P(Tempos, PlaySpeed,
                         ::testing::Values(SpeedCase{"Hard", 0, 1.0}, SpeedCase{"Normal", 1, 0.75},
                                           SpeedCase{"Easy", 2, 0.5}, SpeedCase{"SuperEasy", 3, 0.33}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlayClock, EventAtZeroGoesOutOnTheFirstTickReachingTheLookAhead)
{
    PlayHarness h;
    h.load(fixtureSong());
    // The moving tick after which the clock is first within 1 ms of 0 s.
    int due = 0;
    for (double t = -2.0; t + 0.001 < 0.0; t += kTickStep)
        ++due;
    h.run([&](FakePlayWindowPlatform& w, PlayState&) {
        skipWait(w);
        w.ticks(due - 1);
        EXPECT_FALSE(contains(h.sent(), noteOnMsg(36, 70, 1)));
        w.ticks(1);
        EXPECT_GE(h.song.songTime, -0.001);
        const std::vector<std::uint32_t> sent = h.sent();
        EXPECT_TRUE(containsStatus(sent, 0xC1, 33));
        EXPECT_TRUE(contains(sent, noteOnMsg(36, 70, 1)));
        EXPECT_FALSE(contains(sent, noteOnMsg(60, 100))); // the player's note
    });
}

struct MuteCase {
    const char* name;
    bool mute;
    bool bassSounds;
};

class PlayMute : public ::testing::TestWithParam<MuteCase> {};

TEST_P(PlayMute, MarkedNotesAreLeftToThePlayerAndMuteSilencesOtherParts)
{
    const MuteCase& c = GetParam();
    PlayHarness h;
    h.load(fixtureSong());
    h.map().setMark(1, false); // 62 now plays by itself
    h.options.muteAccompaniment = c.mute ? 1 : 0;
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        tickToEnd(w, s);
    });
    const std::vector<std::uint32_t> sent = h.sent();
    EXPECT_EQ(contains(sent, noteOnMsg(36, 70, 1)), c.bassSounds);
    EXPECT_TRUE(contains(sent, noteOnMsg(62, 90)));
    EXPECT_TRUE(containsStatus(sent, 0xC1, 33)) << "a program change sounds even when muted";
    for (int note : {60, 64, 67})
        EXPECT_FALSE(containsStatus(sent, 0x90, note)) << note;
}

INSTANTIATE_TEST_SUITE_P(Mute, PlayMute,
                         ::testing::Values(MuteCase{"Audible", false, true}, MuteCase{"Muted", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlayClock, SongEndsOnTheFirstTickPastItsEndPlusThree)
{
    PlayHarness h;
    h.load(fixtureSong());
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        double before = h.song.songTime;
        while (!s.songOver && h.song.songTime < 10.0) {
            before = h.song.songTime;
            w.ticks(1);
            if (!s.songOver) {
                EXPECT_LE(before, 5.0);
            }
        }
        ASSERT_TRUE(s.songOver);
        EXPECT_GT(before, 5.0);
        EXPECT_EQ(s.viewTime, before);
        EXPECT_EQ(h.song.songTime, before); // the ending tick no longer advances
        EXPECT_EQ(h.midi.outputs->log->resets(), 1);

        const int paints = h.window.window->paints();
        w.ticks(5);
        EXPECT_EQ(h.song.songTime, before);
        EXPECT_EQ(h.window.window->paints(), paints + 5);
    });
}

TEST(PlayStates, ReplayRestartAndTheirKeys)
{
    PlayHarness h;
    h.load(fixtureSong());
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        w.ticks(20);
        w.keyDown('A');
        w.keyDown('R'); // while playing: nothing
        EXPECT_FALSE(s.replaying);
        EXPECT_FALSE(s.songOver);
        tickToEnd(w, s);
        ASSERT_EQ(s.recordCount, 1);

        w.keyDown('R');
        EXPECT_TRUE(s.replaying);
        EXPECT_FALSE(s.songOver);
        EXPECT_DOUBLE_EQ(h.song.songTime, -2.0);
        EXPECT_EQ(s.recordCount, 1);

        w.keyDown('R', true); // a held R does not flip the replay back
        EXPECT_TRUE(s.replaying);
        w.keyDown(' '); // space during a replay: nothing
        EXPECT_TRUE(s.replaying);
        EXPECT_EQ(s.recordCount, 1);

        w.ticks(30);
        const double stoppedAt = h.song.songTime;
        const int resets = h.midi.outputs->log->resets();
        w.keyDown('R');
        EXPECT_FALSE(s.replaying);
        EXPECT_TRUE(s.songOver);
        EXPECT_EQ(s.viewTime, stoppedAt);
        EXPECT_EQ(h.midi.outputs->log->resets(), resets + 1);

        w.keyDown(' ');
        EXPECT_FALSE(s.songOver);
        EXPECT_FALSE(s.replaying);
        EXPECT_EQ(s.recordCount, 0);
        EXPECT_FALSE(s.held[60]);
        EXPECT_DOUBLE_EQ(h.song.songTime, -2.0);
        w.ticks(1); // no new wait
        EXPECT_EQ(h.song.songTime, -2.0 + kTickStep);
    });
}

TEST(PlayStates, EscapeClosesThePlayFromTheWait)
{
    PlayHarness h;
    h.load(fixtureSong());
    h.window.closeWhenDone = false;
    bool closed = false;
    h.run([&](FakePlayWindowPlatform& w, PlayState&) {
        w.ticks(3);
        w.keyDown(vk::kEscape);
        closed = !w.alive;
    });
    EXPECT_TRUE(closed);
    EXPECT_EQ(h.window.window->destroys, 1);
}

TEST(PlayReplay, RecordedNotesReplayOnTheTicksThatCrossThem)
{
    PlayHarness h;
    h.load(fixtureSong());
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        w.ticks(40);
        w.keyDown('A'); // 60
        w.ticks(6);
        w.keyUp('A');
        w.ticks(3);
        w.keyDown('F'); // 67, never released
        w.ticks(2);
        w.keyDown('S'); // 62
        w.keyUp('S');   // released on the same tick
        tickToEnd(w, s);
        ASSERT_EQ(s.recordCount, 3);
        const TimedNote a = s.recording[0];
        const TimedNote f = s.recording[1];
        const TimedNote sNote = s.recording[2];
        EXPECT_EQ(f.end, 0.0);

        w.keyDown('R');
        h.clearSent();
        struct Step {
            double previous, now;
            std::vector<std::uint32_t> sent;
        };
        std::vector<Step> steps;
        while (s.replaying) {
            const double previous = h.song.songTime;
            const std::size_t before = h.sentCount();
            w.ticks(1);
            const std::vector<std::uint32_t> all = h.sent();
            steps.push_back({previous, h.song.songTime, {all.begin() + static_cast<long>(before), all.end()}});
        }
        auto tickOf = [&](std::uint32_t message) {
            int found = -1, count = 0;
            for (std::size_t i = 0; i < steps.size(); ++i) {
                if (contains(steps[i].sent, message)) {
                    found = static_cast<int>(i);
                    ++count;
                }
            }
            EXPECT_EQ(count, 1) << std::hex << message;
            return found;
        };
        auto expectCrossing = [&](int tick, double at) {
            ASSERT_GE(tick, 0);
            EXPECT_LE(steps[static_cast<std::size_t>(tick)].previous, at + 0.0005);
            EXPECT_GT(steps[static_cast<std::size_t>(tick)].now, at);
        };
        expectCrossing(tickOf(noteOnMsg(60, a.onVelocity)), a.start);
        expectCrossing(tickOf(noteOffMsg(60)), a.end);
        expectCrossing(tickOf(noteOnMsg(67, f.onVelocity)), f.start);
        const int sOn = tickOf(noteOnMsg(62, sNote.onVelocity));
        expectCrossing(sOn, sNote.start);
        EXPECT_EQ(tickOf(noteOffMsg(62)), sOn);
        for (const Step& step : steps)
            EXPECT_FALSE(contains(step.sent, noteOffMsg(67))) << "a note still open has no note-off";
        // The accompaniment plays along, and the replay ends like the song.
        EXPECT_TRUE(contains(h.sent(), noteOnMsg(36, 70, 1)));
        EXPECT_TRUE(s.songOver);
    });
}

struct ScrollCase {
    const char* name;
    std::vector<int> moves; // y of each mouse move
    bool leftButton;
    bool moveBeforeEnd;     // a mouse move already happened during the play
    double expected;        // viewTime afterwards, starting from 4.0
};

class PlayScroll : public ::testing::TestWithParam<ScrollCase> {};

TEST_P(PlayScroll, DragMovesTheShownTimeWithinTheSong)
{
    const ScrollCase& c = GetParam();
    PlayHarness h;
    h.load(songOfNotes({60, 62}, 0, 8000)); // ends at 8.2 s, so the shown time goes up to 11.2
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        if (c.moveBeforeEnd)
            w.mouseMove(c.moves.front(), false);
        skipWait(w);
        tickToEnd(w, s);
        s.viewTime = 4.0;
        for (int y : c.moves)
            EXPECT_NE(w.deliver(msg::kMouseMove, c.leftButton ? msg::kLeftButton : 0,
                                static_cast<std::intptr_t>((y & 0xFFFF) << 16)),
                      0)
                << "mouse moves go on to default processing";
        EXPECT_NEAR(s.viewTime, c.expected, 1e-9);
        EXPECT_EQ(s.lastMouseY, c.moves.back());
    });
}

INSTANTIATE_TEST_SUITE_P(
    Drags, PlayScroll,
    ::testing::Values(ScrollCase{"ThirtyPixelsIsOneSecond", {100, 130}, true, true, 5.0},
                      ScrollCase{"ThreeHundredPixelsIsTenSecondsClampedAtTheEnd", {100, 400}, true, true, 11.2},
                      ScrollCase{"UpwardsClampsAtZero", {400, 100}, true, true, 0.0},
                      ScrollCase{"UpwardsInSteps", {200, 170, 140}, true, true, 2.0},
                      ScrollCase{"AboveTheWindowIsNegative", {40, -20}, true, true, 2.0},
                      ScrollCase{"NoButtonNoScroll", {100, 400}, false, true, 4.0},
                      ScrollCase{"FirstMoveOfThePlayOnlySetsThePosition", {400}, true, false, 4.0},
                      ScrollCase{"FirstMoveSetsThePositionThenTheDragScrolls", {100, 400}, true, false, 11.2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlayScrolling, NoScrollDuringAReplay)
{
    PlayHarness h;
    h.load(fixtureSong());
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        tickToEnd(w, s);
        w.keyDown('R');
        const double view = s.viewTime;
        w.mouseMove(100, true);
        w.mouseMove(400, true);
        EXPECT_EQ(s.viewTime, view);
    });
}

// A whole play from set-up to finish, driven only by the scripted messages the
// window's loop pumps: the wait, a played note, the end, a replay, Escape.
TEST(PlayThrough, ScriptedPlayRunsFromSetUpToFinish)
{
    PlayHarness h;
    h.load(fixtureSong());
    h.window.closeWhenDone = false;
    auto& script = h.window.script;
    auto ticks = [&](int n) {
        for (int i = 0; i < n; ++i)
            script.push_back({msg::kTimer, 1, 0});
    };
    ticks(175 + 116); // 0 s
    script.push_back({msg::kKeyDown, 'A', 1});
    ticks(10);
    script.push_back({msg::kKeyUp, 'A', static_cast<std::intptr_t>(0xC0000001u)});
    ticks(600); // past the end
    script.push_back({msg::kKeyDown, 'R', 1});
    ticks(600); // the replay runs to the end
    script.push_back({msg::kKeyDown, vk::kEscape, 1});
    ticks(50); // never delivered: the window is gone

    h.run({}, [&](PlayState& s) {
        EXPECT_TRUE(s.songOver);
        EXPECT_FALSE(s.replaying);
        EXPECT_EQ(s.recordCount, 1);
    });
    EXPECT_EQ(script.size(), 50u);
    const std::vector<std::uint32_t> sent = h.sent();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), noteOnMsg(60, 100)), 2) << "played, then replayed";
    EXPECT_EQ(std::count(sent.begin(), sent.end(), noteOffMsg(60)), 2);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), noteOnMsg(36, 70, 1)), 2);
    EXPECT_EQ(h.midi.outputs->log->resets(), 2 + 1); // two song ends, then the close
    EXPECT_EQ(h.midi.outputs->log->closed, 1);
    EXPECT_EQ(h.window.window->destroys, 1);
    EXPECT_GT(h.window.scene->presents, 0);
}

} // namespace
