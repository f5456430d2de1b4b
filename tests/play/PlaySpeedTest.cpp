/*
 * Checks that changing the speed during a play keeps the song in place and its accompaniment
 * intact. The tests press the plus and minus keys on a PlayHarness and compare the fake output's
 * log with moments worked out by SongClock. Messages are handed to the output ahead of time with a
 * due moment, so a step has to cancel the waiting ones and hand them over again. heardAt() reduces
 * the log to what would really sound, and expectEachOnceAt() and countOf() judge that list.
 */
#include "PlayHarness.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

// Windows virtual-key codes. The keypad has codes of its own, and both pairs must step the speed.
constexpr int kMinus = 0xBD;
constexpr int kPlus = 0xBB;
constexpr int kKeypadMinus = 0x6D;
constexpr int kKeypadPlus = 0x6B;

using Kind = FakeMidiOutputLog::Kind;

struct Heard {
    std::uint32_t packed;
    SteadyTime at;
};

// What sounds, each at its moment: the messages sent at once when they were sent,
// the scheduled ones that no later cancel or reset dropped before their moment.
std::vector<Heard> heardAt(const FakeMidiOutputLog& log)
{
    std::vector<Heard> out;
    const auto& entries = log.entries;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& e = entries[i];
        if (e.kind != Kind::Short)
            continue;
        bool dropped = false;
        // Only a message with a moment in at can be dropped. The comparison is strict: one due at
        // 0.75 s is lost to a cancel handed at 0.74 s, but a cancel at 0.75 s comes too late.
        for (std::size_t j = i + 1; j < entries.size() && e.at && !dropped; ++j)
            dropped = (entries[j].kind == Kind::Cancel || entries[j].kind == Kind::Reset) && entries[j].handed < *e.at;
        if (!dropped)
            out.push_back({e.packed, e.at.value_or(e.handed)});
    }
    // In the order of the log, not sorted by moment.
    return out;
}

// The cast truncates to the clock's own unit, a difference the tests' tolerances absorb.
SteadyTime later(SteadyTime from, double seconds)
{
    return from + std::chrono::duration_cast<SteadyTime::duration>(std::chrono::duration<double>(seconds));
}

// The condition is tested before each tick, so nothing runs if it already holds. The limit and the
// alive check stop a wait whose condition is not met; the function returns either way, so a caller
// that depends on the condition asserts it afterwards.
void tickUntil(FakePlayWindowPlatform& w, const std::function<bool()>& done)
{
    for (int i = 0; i < 100000 && w.alive && !done(); ++i)
        w.ticks(1);
}

// One beat a second, a tick a millisecond. The part (track 1): 60 at 0 s and 62 at
// 1 s. The band (track 2, channel 1): program 10 and volume 100 at 0, then 36 every
// 250 ms for 100 ms up to 3 s, and program 20 at 2 s.
constexpr int kClicks = 12;
// Must match the 150 + 100 ticks between clicks in speedSong(), since bandEvents() works out its
// times from it.
constexpr double kClickGap = 0.25;
SmfBytes speedSong()
{
    SmfTrack part;
    // The first argument is the wait since the previous event, so 0, 500, 500 and 500 put note 62
    // at 1000 and its end at 1500.
    part.noteOn(0, 0, 60, 100).noteOff(500, 0, 60).noteOn(500, 0, 62, 100).noteOff(500, 0, 62).end(2000);
    SmfTrack band;
    band.program(0, 1, 10).controller(0, 1, 7, 100);
    for (int i = 0; i < kClicks; ++i) {
        const std::uint32_t gap = i == 0 ? 0 : 150;
        // Click 8 falls at 8 x 250 = 2000. The program change takes the gap and the note follows
        // after 0, so both share that moment and the later clicks do not shift.
        if (i == 8)
            band.program(gap, 1, 20).noteOn(0, 1, 36, 90); // at 2 s
        else
            band.noteOn(gap, 1, 36, 90);
        band.noteOff(100, 1, 36);
    }
    band.end();
    return SmfBuilder(1, 1000).track(conductorTrack()).track(part).track(band).build();
}

// The band's messages as the song has them, each with its song time.
struct SongEvent {
    std::uint32_t packed;
    double time;
};
// Not sorted by time, which expectEachOnceAt() does not need. The latest entry is the end of click
// 11, at 11 x 0.25 + 0.1 = 2.85 s.
std::vector<SongEvent> bandEvents()
{
    std::vector<SongEvent> events{
        {packShort(0xC1, 10, 0), 0.0}, {packShort(0xB1, 7, 100), 0.0}, {packShort(0xC1, 20, 0), 2.0}};
    for (int i = 0; i < kClicks; ++i) {
        events.push_back({noteOnMsg(36, 90, 1), i * kClickGap});
        events.push_back({noteOffMsg(36, 0, 1), i * kClickGap + 0.1});
    }
    return events;
}

// Every band message heard exactly once, at the moment the clock in force when it
// came due gives its song time: `before` up to song time `stepAt`, `after` from it.
void expectEachOnceAt(const std::vector<Heard>& heard, const std::vector<SongEvent>& events, double until,
                      const SongClock& before, const SongClock& after, double stepAt)
{
    for (const SongEvent& e : events) {
        if (e.time > until)
            continue;
        // An event exactly at the step belongs to the new clock.
        const SteadyTime expected = e.time < stepAt ? before.momentOf(e.time) : after.momentOf(e.time);
        // The clicks are identical messages 0.25 s of song apart, so copies 100 ms or more away
        // are ignored as other clicks. Closer ones off by more than a microsecond are strays. A
        // click due 50 ms after a step from 1.0 to 0.95 moves to 52.6 ms, so a copy left
        // uncancelled shows up 2.6 ms off.
        int times = 0, atItsMoment = 0;
        for (const Heard& h : heard) {
            if (h.packed != e.packed)
                continue;
            if (std::chrono::abs(h.at - expected) <= std::chrono::microseconds(1))
                ++atItsMoment;
            else if (std::chrono::abs(h.at - expected) < std::chrono::milliseconds(100))
                ++times;
        }
        EXPECT_EQ(atItsMoment, 1) << std::hex << e.packed << std::dec << " at " << e.time;
        EXPECT_EQ(times, 0) << std::hex << e.packed << std::dec << " at " << e.time << " heard elsewhere";
    }
}

// Looks at the whole list, so it also finds a repeat outside the 100 ms that expectEachOnceAt()
// watches.
int countOf(const std::vector<Heard>& heard, std::uint32_t packed)
{
    return static_cast<int>(std::count_if(heard.begin(), heard.end(), [&](const Heard& h) { return h.packed == packed; }));
}

TEST(PlaySpeed, AStepKeepsTheSongTimeAndHandsTheRestAgainAtTheNewSpeed)
{
    // Steps land on multiples of 5 %: from 33 % the neighbours are 35 and 30, not 38 and 28.
    const struct {
        int tempoChoice;
        int key;
        double speed;
    } cases[] = {
        {0, kMinus, 0.95},        {0, kKeypadMinus, 0.95}, {1, kPlus, 0.80},
        {1, kKeypadPlus, 0.80},   {2, kMinus, 0.45},       {3, kPlus, 0.35}, // Super Easy's 33 % to the step above
        {3, kMinus, 0.30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "choice " << c.tempoChoice << " key " << std::hex << c.key);
        PlayHarness h;
        h.load(speedSong());
        h.options.tempoChoice = c.tempoChoice;
        h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
            skipWait(w);
            // The click at 0.75 s handed ahead and not due: the step must hand it again.
            tickUntil(w, [&] { return h.song.tracks[2]->nextEventTime() > 0.75; });
            // The band has been read past 0.75 s, yet the click there is still more than 10 ms of
            // song time away.
            ASSERT_LT(h.song.songTime, 0.74);
            // A copy, since the key press changes the state's clock; it still gives the moments of
            // what came due before the step.
            const SongClock before = s.transport.clock;
            h.window.clock.advance(0.002); // between two steps
            const SteadyTime stepMoment = steadytime::now();
            const double stepAt = s.songTimeAt(stepMoment);
            const auto sentBefore = h.midi.outputs->log->entries.size();
            w.keyDown(c.key);
            w.keyUp(c.key);
            EXPECT_DOUBLE_EQ(s.transport.speed, c.speed);
            EXPECT_NEAR(s.songTimeAt(stepMoment), stepAt, 1e-9) << "no jump at the step";
            EXPECT_NEAR(s.songTimeAt(later(stepMoment, 1.0)), stepAt + c.speed, 1e-9);
            // The step cancels and hands again at once; the song's state goes with none of it.
            const auto& entries = h.midi.outputs->log->entries;
            ASSERT_GT(entries.size(), sentBefore);
            // The cancel has to come first, or it would also drop the messages handed over again.
            EXPECT_EQ(entries[sentBefore].kind, Kind::Cancel);
            for (std::size_t i = sentBefore; i < entries.size(); ++i) {
                // The mask strips the channel and leaves the kind of message: 0x90 is note on,
                // 0x80 note off.
                const int status = entries[i].packed & 0xF0;
                if (entries[i].kind == Kind::Short) {
                    EXPECT_TRUE(status == 0x90 || status == 0x80) << std::hex << entries[i].packed;
                }
                EXPECT_NE(entries[i].kind, Kind::Reset);
            }
            const SongClock after = s.transport.clock;
            // Runs past the last band event at 2.85 s, so the limit of 2.9 below covers all of
            // bandEvents().
            tickUntil(w, [&] { return h.song.songTime >= 3.0; });
            const std::vector<Heard> heard = heardAt(*h.midi.outputs->log);
            expectEachOnceAt(heard, bandEvents(), 2.9, before, after, stepAt);
            EXPECT_EQ(countOf(heard, packShort(0xC1, 10, 0)), 1);
            EXPECT_EQ(countOf(heard, packShort(0xB1, 7, 100)), 1);
            EXPECT_EQ(countOf(heard, packShort(0xC1, 20, 0)), 1);
        });
    }
}

// One press and 15 repeats make 16 steps of 5 %: ten reach 150 and the other six must change
// nothing. Of the 31 steps down, 25 reach 25 %.
TEST(PlaySpeed, StepsStopAtAQuarterAndAtOneAndAHalfAndAHeldKeyStepsOn)
{
    PlayHarness h;
    h.load(speedSong());
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        w.keyDown(kPlus);
        for (int i = 0; i < 15; ++i)
            w.keyDown(kPlus, true); // the key's repeat
        EXPECT_EQ(s.speedPercent(), 150);
        w.keyUp(kPlus);
        w.keyDown(kKeypadMinus);
        for (int i = 0; i < 30; ++i)
            w.keyDown(kKeypadMinus, true);
        EXPECT_EQ(s.speedPercent(), 25);
        EXPECT_DOUBLE_EQ(s.transport.clock.factor(), 0.25);
        w.keyUp(kKeypadMinus);
    });
}

TEST(PlaySpeed, AKeyBoundToANotePlaysItsNote)
{
    PlayHarness h;
    h.load(speedSong());
    // The minus key now stands for both a note and a speed step; the note wins while the song
    // runs.
    h.map().keyBinding[60] = kMinus;
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        h.clearSent();
        w.keyDown(kMinus);
        EXPECT_DOUBLE_EQ(s.transport.speed, 1.0);
        EXPECT_TRUE(s.input.held[60]);
        const auto sent = h.sent();
        EXPECT_NE(std::find(sent.begin(), sent.end(), noteOnMsg(60, 100)), sent.end());
        w.keyUp(kMinus);
        // Paused no key plays a note: there the key steps the speed.
        w.keyDown('P');
        w.keyDown(kMinus);
        EXPECT_DOUBLE_EQ(s.transport.speed, 0.95);
    });
}

// The line needs both a step and a speed other than 100 %. So 75 % from the preset alone shows
// nothing, 75 % reached by plus and minus is shown, and a return to 100 % hides the line again.
TEST(PlaySpeed, TheSpeedIsShownOnceSteppedAndNotAtOneHundred)
{
    const struct {
        int tempoChoice;
        std::vector<int> keys;
        std::wstring shown; // empty: no speed line
    } cases[] = {
        {1, {}, L""}, // a preset alone looks as it always did
        {0, {kMinus, kMinus, kMinus}, L"Speed 85 %"},
        {0, {kMinus, kPlus}, L""},
        {1, {kPlus}, L"Speed 80 %"},
        {1, {kPlus, kMinus}, L"Speed 75 %"},
    };
    for (const auto& c : cases) {
        PlayHarness h;
        h.load(speedSong());
        h.options.tempoChoice = c.tempoChoice;
        h.run([&](FakePlayWindowPlatform& w, PlayState&) {
            skipWait(w);
            for (int key : c.keys) {
                w.keyDown(key);
                w.keyUp(key);
            }
            h.window.scene->texts.clear();
            w.deliver(msg::kPaint);
            std::wstring shown;
            for (const FakeSceneLog::Text& text : h.window.scene->texts)
                if (text.text.rfind(L"Speed", 0) == 0)
                    shown = text.text;
            EXPECT_EQ(shown, c.shown) << c.tempoChoice << " after " << c.keys.size() << " keys";
        });
    }
}

TEST(PlaySpeed, AStepWhilePausedOrWaitingIsTheSpeedTheSongGoesOnAt)
{
    PlayHarness h;
    h.load(speedSong());
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        w.ticks(10);
        w.keyDown(kMinus); // in the start-up wait
        w.keyUp(kMinus);
        skipWait(w);
        EXPECT_DOUBLE_EQ(s.transport.clock.factor(), 0.95);
        tickUntil(w, [&] { return h.song.songTime >= 0.6; });
        w.keyDown('P');
        const double pausedAt = h.song.songTime;
        // Counted after the pause, so that messages the pause itself sends are not taken for the
        // step's.
        const auto sentAtPause = h.midi.outputs->log->entries.size();
        w.keyDown(kMinus);
        w.keyUp(kMinus);
        EXPECT_EQ(h.midi.outputs->log->entries.size(), sentAtPause) << "nothing handed while paused";
        EXPECT_DOUBLE_EQ(s.shownTime(), pausedAt);
        w.ticks(5);
        w.keyDown('P');
        const SteadyTime resumed = steadytime::now();
        EXPECT_DOUBLE_EQ(s.transport.clock.factor(), 0.90);
        // The second step goes on from 0.95 to 0.90, so one second after resuming the song stands
        // 0.9 s past the pause.
        EXPECT_NEAR(s.songTimeAt(later(resumed, 1.0)), pausedAt + 0.9, 1e-9);
    });
}

TEST(PlaySpeed, AStepWithTheLoopsJumpHandedOverHandsTheJumpAgain)
{
    PlayHarness h;
    h.load(speedSong());
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        s.loop.setLoopStart(0.5);
        s.loop.setLoopEnd(1.5);
        // The jump back is handed over ahead of its moment; the step has to fall into that gap.
        tickUntil(w, [&] { return s.transport.jumpPending; });
        ASSERT_TRUE(s.transport.jumpPending);
        const SongClock before = s.transport.clockBeforeJump;
        const SteadyTime stepMoment = steadytime::now();
        const double stepAt = s.songTimeAt(stepMoment);
        ASSERT_LT(stepAt, 1.5);
        w.keyDown(kMinus);
        w.keyUp(kMinus);
        EXPECT_NEAR(s.songTimeAt(stepMoment), stepAt, 1e-9);
        ASSERT_TRUE(s.transport.jumpPending) << "the jump is handed again at once";
        // The new speed stretches what is left of the loop: 0.1 s of song before 1.5 would take
        // 0.1 / 0.95, about 105 ms.
        const SteadyTime jumpAt = later(stepMoment, (1.5 - stepAt) / 0.95);
        EXPECT_LE(std::chrono::abs(s.transport.jumpMoment - jumpAt), std::chrono::microseconds(1));
        // Built from the step's own numbers, so the expected moments do not depend on what the
        // transport holds.
        SongClock after;
        after.start(stepAt, stepMoment, 0.95);
        // Late enough for the second pass's clicks at 0.5 and 0.75 s, early enough that the one at
        // 1.0 s is not handed over yet; heardAt() would count it even before its moment.
        tickUntil(w, [&] { return !s.transport.jumpPending && h.song.songTime >= 0.8; });
        EXPECT_EQ(s.loop.passes.size(), 1u);
        const std::vector<Heard> heard = heardAt(*h.midi.outputs->log);
        // Up to the loop's end by the clocks before and after the step; the pass from
        // the loop's start on its own, with one set of the song's state at the jump.
        expectEachOnceAt(heard, bandEvents(), 1.49, before, after, stepAt);
        int clicksAtTheJump = 0, resets = 0;
        for (const Heard& x : heard) {
            clicksAtTheJump += x.packed == packShort(0xC1, 10, 0) &&
                               std::chrono::abs(x.at - jumpAt) <= std::chrono::microseconds(1);
            // Controller 121 resets a channel's controllers. speedSong() writes none, so the one
            // heard comes from the jump.
            resets += x.packed == packShort(0xB1, 121, 0);
        }
        EXPECT_EQ(clicksAtTheJump, 1) << "the state at the loop's start, once";
        EXPECT_EQ(resets, 1);
        // The first pass has clicks at 0, 0.25, 0.5, 0.75, 1.0 and 1.25 s; the one exactly at the
        // loop's end must not sound.
        EXPECT_EQ(countOf(heard, noteOnMsg(36, 90, 1)), 6 + 2) << "0 to 1.25 s, then 0.5 and 0.75 s again";
    });
}

} // namespace
