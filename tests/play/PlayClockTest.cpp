#include "PlayHarness.h"

#include <algorithm>
#include <chrono>
#include <functional>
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

TEST(PlayClock, WaitLastsThreeSecondsWithoutPaintingThenTheClockRunsFromItsEnd)
{
    PlayHarness h;
    h.load(fixtureSong());
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        const int paintsAtShow = h.window.window->paints();
        w.ticks(174); // 2.993 s
        EXPECT_GT(s.transport.countdown, 0.0);
        EXPECT_DOUBLE_EQ(s.shownTime(), -2.0);
        w.ticks(1); // 3.010 s
        EXPECT_DOUBLE_EQ(h.song.songTime, -2.0);
        EXPECT_LE(s.transport.countdown, 0.0);
        EXPECT_EQ(h.window.window->paints(), paintsAtShow);
        EXPECT_TRUE(h.sent().empty());

        // The clock started at 3.0 s exactly, not at the step that noticed it.
        w.ticks(1);
        EXPECT_NEAR(h.song.songTime, -2.0 + (h.window.clock.seconds() - 3.0), 1e-9);
        EXPECT_NEAR(h.song.songTime, -2.0 + 0.0272, 1e-6); // 3.0272 s after the wait began
        EXPECT_EQ(h.window.window->paints(), paintsAtShow + 1);
    });
}

TEST(PlayClock, ShownTimeIsTheClocksAtTheMomentOfTheFrame)
{
    PlayHarness h;
    h.load(fixtureSong());
    h.options.tempoChoice = 2; // Easy: half speed
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        w.ticks(10);
        const double stepped = h.song.songTime;
        h.window.clock.advance(0.006); // between two steps
        EXPECT_NEAR(s.shownTime(), stepped + 0.003, 1e-9);
        EXPECT_EQ(h.song.songTime, stepped) << "the steps alone move the song cursor";
    });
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
        auto expectClock = [&] {
            EXPECT_NEAR(h.song.songTime, -2.0 + c.factor * (h.window.clock.seconds() - 3.0), 1e-9);
        };
        w.ticks(1);
        expectClock();
        w.ticks(99);
        expectClock();
        // Steps that come irregularly (a stalled timer, a burst) change nothing: the
        // time is the real time since the start, times the factor.
        for (double period : {0.005, 0.0413, 0.250, 0.0001}) {
            h.window.tickSeconds = period;
            w.ticks(3);
            expectClock();
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Tempos, PlaySpeed,
                         ::testing::Values(SpeedCase{"Hard", 0, 1.0}, SpeedCase{"Normal", 1, 0.75},
                                           SpeedCase{"Easy", 2, 0.5}, SpeedCase{"SuperEasy", 3, 0.33}),
                         [](const auto& info) { return std::string(info.param.name); });

struct AheadCase {
    const char* name;
    int tempoChoice;
    double factor;
};

class PlayAhead : public ::testing::TestWithParam<AheadCase> {};

// Each event goes to the output a little ahead, with the moment the clock reaches
// its song time: the bass at 0 s and 1 s sounds 2 s and 3 s (divided by the factor)
// after the wait's end, however the steps fall.
TEST_P(PlayAhead, EventsAreHandedAheadWithTheMomentTheirTimeComes)
{
    const AheadCase& c = GetParam();
    PlayHarness h;
    h.load(fixtureSong());
    h.options.tempoChoice = c.tempoChoice;
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        const SteadyTime waitEnd = TestClock::at(3.0);
        auto momentOfSong = [&](double t) {
            return waitEnd + std::chrono::duration_cast<SteadyTime::duration>(
                                 std::chrono::duration<double>((t + 2.0) / c.factor));
        };
        struct Seen {
            std::uint32_t message;
            SteadyTime at, handed;
        };
        std::vector<Seen> seen;
        std::size_t read = 0;
        while (!s.songOver) {
            w.ticks(1);
            const auto& entries = h.midi.outputs->log->entries;
            for (; read < entries.size(); ++read) {
                if (entries[read].kind == FakeMidiOutputLog::Kind::Short) {
                    ASSERT_TRUE(entries[read].at) << "the accompaniment is scheduled, never sent at once";
                    seen.push_back({entries[read].packed, *entries[read].at, entries[read].handed});
                }
            }
        }
        const struct {
            std::uint32_t message;
            double songTime;
        } expected[] = {{packShort(0xC1, 33, 0), 0.0}, {noteOnMsg(36, 70, 1), 0.0}, {noteOffMsg(36, 0, 1), 1.0}};
        ASSERT_EQ(seen.size(), std::size(expected));
        for (std::size_t i = 0; i < seen.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(seen[i].message, expected[i].message);
            const auto error = seen[i].at - momentOfSong(expected[i].songTime);
            EXPECT_LE(std::chrono::abs(error), std::chrono::microseconds(1));
            // Handed over before it is due, and no earlier than the look-ahead.
            EXPECT_LT(seen[i].handed, seen[i].at);
            EXPECT_GE(seen[i].handed + PlayState::kHandAhead + std::chrono::milliseconds(18), seen[i].at);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Tempos, PlayAhead,
                         ::testing::Values(AheadCase{"Hard", 0, 1.0}, AheadCase{"Easy", 2, 0.5},
                                           AheadCase{"SuperEasy", 3, 0.33}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CancelCase {
    const char* name;
    std::function<void(FakePlayWindowPlatform&)> stop;
};

class PlayCancel : public ::testing::TestWithParam<CancelCase> {};

// What was handed ahead and is not due yet never sounds after the player leaves the
// song, whichever way: Escape, the close box, or stopping a replay.
TEST_P(PlayCancel, NothingHandedAheadSoundsAfterTheStop)
{
    const CancelCase& c = GetParam();
    PlayHarness h;
    std::vector<int> notes(40, 50); // the part: 40 notes; the bass rings along below
    h.load(songOfNotes(notes, 0, 0));
    h.map().setMark(0, false); // the part plays by itself, densely
    h.window.closeWhenDone = false;
    SteadyTime stoppedAt{};
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        if (std::string(c.name) == "ReplayStopped") {
            tickToEnd(w, s);
            w.keyDown('R');
        }
        w.ticks(150); // 2 s before the song's first note at 0 s, then half a second into it
        stoppedAt = h.window.clock.now();
        c.stop(w);
        // The teardown's own cancel comes a second later, so only the stop itself
        // can have dropped what was due in between.
        h.window.clock.advance(1.0);
    });
    const auto& entries = h.midi.outputs->log->entries;
    int pendingAtStop = 0;
    for (const auto& e : entries)
        pendingAtStop += e.kind == FakeMidiOutputLog::Kind::Short && e.at && *e.at > stoppedAt;
    EXPECT_GT(pendingAtStop, 0) << "the stop came while notes were handed ahead";
    // Every scheduled note-on due after the stop is dropped before its moment.
    const std::vector<std::uint32_t> heard = h.midi.outputs->log->heard();
    int heardOns = 0, handedOns = 0;
    for (const auto& e : entries)
        if (e.kind == FakeMidiOutputLog::Kind::Short && e.at && (e.packed & 0xF0) == 0x90)
            handedOns += *e.at <= stoppedAt;
    for (std::uint32_t m : heard)
        heardOns += (m & 0xF0) == 0x90;
    EXPECT_EQ(heardOns, handedOns);
}

INSTANTIATE_TEST_SUITE_P(
    Stops, PlayCancel,
    ::testing::Values(CancelCase{"Escape", [](FakePlayWindowPlatform& w) { w.keyDown(vk::kEscape); }},
                      CancelCase{"CloseBox", [](FakePlayWindowPlatform& w) { w.deliver(msg::kClose); }},
                      CancelCase{"ReplayStopped", [](FakePlayWindowPlatform& w) { w.keyDown('R'); }}),
    [](const auto& info) { return std::string(info.param.name); });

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
        ASSERT_EQ(s.input.recordCount, 1);

        w.keyDown('R');
        EXPECT_TRUE(s.replaying);
        EXPECT_FALSE(s.songOver);
        EXPECT_DOUBLE_EQ(h.song.songTime, -2.0);
        EXPECT_EQ(s.input.recordCount, 1);

        w.keyDown('R', true); // a held R does not flip the replay back
        EXPECT_TRUE(s.replaying);
        w.keyDown(' '); // space during a replay: nothing
        EXPECT_TRUE(s.replaying);
        EXPECT_EQ(s.input.recordCount, 1);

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
        EXPECT_EQ(s.input.recordCount, 0);
        EXPECT_FALSE(s.input.held[60]);
        EXPECT_DOUBLE_EQ(h.song.songTime, -2.0);
        w.ticks(1); // no new wait: the clock runs from the restart
        EXPECT_NEAR(h.song.songTime, -2.0 + h.window.tickSeconds, 1e-9);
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

TEST(PlayReplay, RecordedNotesAreHandedAheadWithTheirMomentsInTheReplay)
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
        w.keyUp('S');   // released at the same moment
        tickToEnd(w, s);
        ASSERT_EQ(s.input.recordCount, 3);
        const TimedNote a = s.input.recording[0];
        const TimedNote f = s.input.recording[1];
        const TimedNote sNote = s.input.recording[2];
        EXPECT_EQ(f.end, 0.0);

        h.window.clock.advance(0.0071); // R comes between two steps
        w.keyDown('R');
        const SteadyTime replayStart = h.window.clock.now();
        const std::size_t before = h.midi.outputs->log->entries.size();
        while (s.replaying)
            w.ticks(1);
        const auto& entries = h.midi.outputs->log->entries;
        // Each recorded message once, at the moment the replay's clock (running from
        // -2.0 at the R) reaches its recorded time.
        auto momentOf = [&](std::uint32_t message) {
            int count = 0;
            SteadyTime at{};
            for (std::size_t i = before; i < entries.size(); ++i) {
                if (entries[i].kind == FakeMidiOutputLog::Kind::Short && entries[i].packed == message) {
                    ++count;
                    EXPECT_TRUE(entries[i].at.has_value());
                    at = entries[i].at.value_or(SteadyTime{});
                    EXPECT_LT(entries[i].handed, at) << "handed over before it is due";
                }
            }
            EXPECT_EQ(count, 1) << std::hex << message;
            return at;
        };
        auto expectAt = [&](std::uint32_t message, double songTime) {
            const SteadyTime expected = replayStart + std::chrono::duration_cast<SteadyTime::duration>(
                                                          std::chrono::duration<double>(songTime + 2.0));
            EXPECT_LE(std::chrono::abs(momentOf(message) - expected), std::chrono::microseconds(1))
                << std::hex << message;
        };
        expectAt(noteOnMsg(60, a.onVelocity), a.start);
        expectAt(noteOffMsg(60), a.end);
        expectAt(noteOnMsg(67, f.onVelocity), f.start);
        expectAt(noteOnMsg(62, sNote.onVelocity), sNote.start);
        expectAt(noteOffMsg(62), sNote.end);
        for (std::size_t i = before; i < entries.size(); ++i)
            EXPECT_NE(entries[i].packed, noteOffMsg(67)) << "a note still open has no note-off";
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
    ticks(175 + 115); // just before 0 s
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
        EXPECT_EQ(s.input.recordCount, 1);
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
