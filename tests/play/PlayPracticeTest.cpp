#include "PlayHarness.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using Entry = FakeMidiOutputLog::Entry;
using Kind = FakeMidiOutputLog::Kind;

SmfBytes timeSignature(int beats, int unitPower)
{
    return {static_cast<std::uint8_t>(beats), static_cast<std::uint8_t>(unitPower), 24, 8};
}

SteadyTime later(SteadyTime from, double seconds)
{
    return from + std::chrono::duration_cast<SteadyTime::duration>(std::chrono::duration<double>(seconds));
}

bool near(SteadyTime a, SteadyTime b)
{
    return std::chrono::abs(a - b) <= std::chrono::microseconds(1);
}

void tickUntil(FakePlayWindowPlatform& w, const std::function<bool()>& done)
{
    for (int i = 0; i < 100000 && w.alive && !done(); ++i)
        w.ticks(1);
}

// One tick a millisecond at 60 beats per minute, bars of one beat: a bar a second.
// The part (track 1): 60, 62, 64, 65, 67 on the seconds 0 to 4 (keys A S D F G).
// The accompaniment (track 2, channel 1) sets program 10 and volume 100 at 0 and
// program 20 and volume 50 at 1.5 s, and strikes 36, 38, 40, 41 on the seconds 0 to 3.
SmfBytes loopSong()
{
    SmfTrack conductor;
    conductor.tempo(0, 1000000).meta(0, 0x58, timeSignature(1, 2)).end();
    SmfTrack part;
    part.noteOn(0, 0, 60, 100).noteOff(500, 0, 60).noteOn(500, 0, 62, 100).noteOff(500, 0, 62);
    part.noteOn(500, 0, 64, 100).noteOff(500, 0, 64).noteOn(500, 0, 65, 100).noteOff(500, 0, 65);
    part.noteOn(500, 0, 67, 100).noteOff(500, 0, 67).end(500);
    SmfTrack band;
    band.program(0, 1, 10).controller(0, 1, 7, 100).noteOn(0, 1, 36, 90).noteOff(500, 1, 36);
    band.noteOn(500, 1, 38, 90).noteOff(500, 1, 38).program(0, 1, 20).controller(0, 1, 7, 50);
    band.noteOn(500, 1, 40, 90).noteOff(500, 1, 40).noteOn(500, 1, 41, 90).noteOff(500, 1, 41).end();
    return SmfBuilder(1, 1000).track(conductor).track(part).track(band).build();
}

TEST(PlayPause, StopsTheClockEndsTheNotesAndResumesWithTheSongsState)
{
    PlayHarness h;
    h.load(fixtureSong());
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        tickUntil(w, [&] { return h.song.songTime >= 0.95; }); // the bass's note-off at 1 s is handed ahead
        w.keyDown('D'); // 64, held through the pause
        ASSERT_TRUE(s.input.held[64]);
        w.ticks(2);
        const SteadyTime pauseMoment = h.window.clock.now();
        const double pausedAt = s.shownTime();
        w.keyDown('P');
        ASSERT_TRUE(s.transport.paused);
        EXPECT_FALSE(s.takesInput());

        // Nothing handed ahead sounds, the sounding notes are ended, the player's
        // held note is closed where the pause began.
        const auto& entries = h.midi.outputs->log->entries;
        EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [&](const Entry& e) {
            return e.kind == Kind::Reset && e.handed == pauseMoment;
        }));
        const std::vector<std::uint32_t> heard = h.midi.outputs->log->heard();
        EXPECT_EQ(std::count(heard.begin(), heard.end(), noteOffMsg(36, 0, 1)), 0);
        ASSERT_EQ(s.input.recordCount, 1);
        EXPECT_EQ(s.input.recording[0].end, pausedAt);
        EXPECT_FALSE(s.input.held[64]);

        // The clock stands; keys play nothing.
        h.clearSent();
        w.ticks(40);
        w.keyDown('A');
        EXPECT_EQ(h.song.songTime, pausedAt);
        EXPECT_EQ(s.shownTime(), pausedAt);
        EXPECT_EQ(s.input.recordCount, 1);
        EXPECT_TRUE(h.sent().empty());

        const SteadyTime resumeMoment = h.window.clock.now();
        w.keyDown('P');
        EXPECT_FALSE(s.transport.paused);
        // The accompaniment's state comes back at once, then the song goes on from
        // where it stopped, the bass's note-off at its moment.
        const std::vector<std::uint32_t> sent = h.sent();
        ASSERT_GE(sent.size(), 4u);
        EXPECT_EQ(sent[2], packShort(0xB1, 123, 0));
        EXPECT_EQ(sent[3], packShort(0xB1, 121, 0));
        EXPECT_TRUE(std::find(sent.begin(), sent.end(), packShort(0xC1, 33, 0)) != sent.end());
        w.ticks(1);
        EXPECT_NEAR(h.song.songTime, pausedAt + h.window.tickSeconds, 1e-9);
        const auto scheduled = h.midi.outputs->log->scheduled();
        const auto off = std::find_if(scheduled.begin(), scheduled.end(),
                                      [](const auto& m) { return m.packed == noteOffMsg(36, 0, 1); });
        ASSERT_NE(off, scheduled.end());
        EXPECT_TRUE(near(off->at, later(resumeMoment, 1.0 - pausedAt)));
        EXPECT_TRUE(s.loop.passes.empty()) << "a pause that goes on where it stopped keeps the pass";
    });
}

// 4/4 at 120 beats per minute, one bar of 3/4, then 4/4 at 60: bars at 0, 2, 3.5,
// 7.5 and 11.5 s; the song ends at 11.5 s.
SmfBytes meteredSong()
{
    SmfTrack conductor;
    conductor.tempo(0, 500000).meta(0, 0x58, timeSignature(4, 2));
    conductor.meta(1920, 0x58, timeSignature(3, 2));
    conductor.meta(1440, 0x58, timeSignature(4, 2)).tempo(0, 1000000).end();
    SmfTrack part;
    part.noteOn(0, 0, 60, 100).noteOff(480, 0, 60).noteOn(6240, 0, 62, 100).noteOff(480, 0, 62).end();
    return SmfBuilder(1, 480).track(conductor).track(part).build();
}

TEST(PlayBars, ArrowsStepByTheBarsOfTheTempoMapWhilePausedAndAtTheEnd)
{
    PlayHarness h;
    h.load(meteredSong());
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        tickUntil(w, [&] { return h.song.songTime >= 0.3; });
        w.keyDown(0x27); // while playing the arrows do nothing
        EXPECT_GT(h.song.songTime, 0.3);
        EXPECT_LT(h.song.songTime, 0.4);
        w.keyDown('P');
        const struct {
            int key;
            double to;
        } steps[] = {{0x27, 2.0}, {0x27, 3.5}, {0x27, 7.5}, {0x25, 3.5}, {0x25, 2.0}, {0x25, 0.0},
                     {0x25, 0.0}, {0x27, 2.0}, {0x27, 3.5}, {0x27, 7.5}, {0x27, 11.5}, {0x27, 11.5}};
        for (const auto& step : steps) {
            w.keyDown(step.key, true); // held arrows go on stepping
            EXPECT_NEAR(h.song.songTime, step.to, 1e-9);
            EXPECT_NEAR(s.shownTime(), step.to, 1e-9);
        }
        w.keyDown(0x25);
        w.keyDown('P'); // on from 7.5 s
        w.ticks(1);
        EXPECT_NEAR(h.song.songTime, 7.5 + h.window.tickSeconds, 1e-9);

        tickToEnd(w, s);
        EXPECT_FALSE(s.transport.paused);
        w.keyDown(0x25);
        EXPECT_NEAR(s.viewTime, 11.5, 1e-9);
        w.mouseMove(0, true);
        w.mouseMove(-150, true); // back to 6.5 s, in the middle of a bar
        EXPECT_NEAR(s.viewTime, 6.5, 1e-9);
        w.keyDown(0x25);
        EXPECT_NEAR(s.viewTime, 3.5, 1e-9);
        w.keyDown(0x27);
        EXPECT_NEAR(s.viewTime, 7.5, 1e-9);
    });
}

TEST(PlayLoop, RepeatsTheStretchWithTheStateAtItsStartAndRecordsEachPass)
{
    PlayHarness h;
    h.load(loopSong());
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        tickUntil(w, [&] { return h.song.songTime >= 0.2; });
        w.keyDown('P');
        const double pausedAt = h.song.songTime;
        w.keyDown(0x27);
        w.keyDown(0xDB); // [ at 1 s
        w.keyDown(0x27);
        w.keyDown(0x27);
        w.keyDown(0xDD); // ] at 3 s
        ASSERT_TRUE(s.loop.loopSet());
        EXPECT_DOUBLE_EQ(s.loop.loopStart, 1.0);
        EXPECT_DOUBLE_EQ(s.loop.loopEnd, 3.0);
        w.keyDown(0x25);
        w.keyDown(0x25);
        h.clearSent();
        const SteadyTime resumeMoment = h.window.clock.now();
        w.keyDown('P'); // on from 1 s: a new pass
        ASSERT_EQ(s.loop.passes.size(), 1u);
        EXPECT_EQ(s.loop.passes[0].end, pausedAt);

        // First pass through the loop: 62 on time, and 64 held over the loop's end.
        tickUntil(w, [&] { return h.song.songTime >= 1.05; });
        w.keyDown('S');
        w.ticks(5);
        w.keyUp('S');
        tickUntil(w, [&] { return h.song.songTime >= 2.9; });
        w.keyDown('D');
        tickUntil(w, [&] { return s.loop.passes.size() == 2; });
        ASSERT_EQ(s.loop.passes.size(), 2u);
        EXPECT_LT(h.song.songTime, 1.1) << "the song went back to the loop's start";
        ASSERT_EQ(s.loop.passes[1].last - s.loop.passes[1].first, 2);
        EXPECT_NEAR(s.input.recording[s.loop.passes[1].first].start, 1.05, 0.02);
        EXPECT_EQ(s.input.recording[s.loop.passes[1].first + 1].end, 3.0) << "a note held over the end ends there";
        w.keyUp('D');

        // The jump sounds at the moment the loop's end comes: every note ends (on the
        // part's channel the player's 64, one by one, as the player may hold the loop's
        // first note there), the controllers are reset, and program 10 and volume 100 of
        // the loop's start come back in place of the 20 and 50 set inside it; then the
        // stretch again.
        const SteadyTime jump = later(resumeMoment, 2.0);
        std::vector<std::uint32_t> atJump;
        for (const auto& m : h.midi.outputs->log->scheduled())
            if (near(m.at, jump))
                atJump.push_back(m.packed);
        const std::vector<std::uint32_t> expected = {
            packShort(0xB0, 121, 0), packShort(0xB1, 123, 0), packShort(0xB1, 121, 0), packShort(0xC1, 10, 0),
            packShort(0xB1, 7, 100), noteOnMsg(38, 90, 1),    noteOffMsg(64)};
        EXPECT_EQ(atJump, expected);

        // Second pass: 62 a little late.
        tickUntil(w, [&] { return h.song.songTime >= 1.1; });
        w.keyDown('S');
        w.keyUp('S');
        tickUntil(w, [&] { return s.loop.passes.size() == 3; });
        ASSERT_EQ(s.loop.passes.size(), 3u);
        EXPECT_EQ(s.loop.passes[2].last - s.loop.passes[2].first, 1);
        EXPECT_NEAR(s.input.recording[s.loop.passes[2].first].start, 1.1, 0.02);
        const auto& shorts = h.sent();
        EXPECT_EQ(std::count(shorts.begin(), shorts.end(), noteOnMsg(41, 90, 1)), 0)
            << "nothing at or after the loop's end is handed while the loop is on";

        // The third pass plays on: \ clears the loop.
        tickUntil(w, [&] { return h.song.songTime >= 2.05; });
        w.keyDown(0xDC);
        EXPECT_FALSE(s.loop.loopSet());
        w.keyDown('D');
        w.keyUp('D');
        tickToEnd(w, s);
        const auto& after = h.sent();
        EXPECT_EQ(std::count(after.begin(), after.end(), noteOnMsg(41, 90, 1)), 1);

        // At the end the passes become one recording in time order: for each stretch
        // the latest pass that played it, here the last one's 64 from 1 s on.
        EXPECT_TRUE(s.loop.passes.empty());
        ASSERT_EQ(s.input.recordCount, 1);
        EXPECT_EQ(s.input.recording[0].onNote, 64);
        EXPECT_NEAR(s.input.recording[0].start, 2.05, 0.02);
    });
}

// The loop [1 s, 3 s) of loopSong, set while paused as a player does, and the song
// going on from its start.
void setLoopOneToThree(FakePlayWindowPlatform& w, PlayState& s)
{
    skipWait(w);
    tickUntil(w, [&] { return s.song->songTime >= 0.2; });
    w.keyDown('P');
    w.keyDown(0x27);
    w.keyDown(0xDB);
    w.keyDown(0x27);
    w.keyDown(0x27);
    w.keyDown(0xDD);
    w.keyDown(0x25);
    w.keyDown(0x25);
    w.keyDown('P');
    ASSERT_TRUE(s.loop.loopSet());
    ASSERT_DOUBLE_EQ(s.song->songTime, 1.0);
}

// The loop's first note is 62 at 1 s (key S). Struck a little early it is struck
// before the jump back, at the end of the pass before; it is the new pass's note.
TEST(PlayLoop, TheLoopsFirstNoteStruckEarlySoundsOnAndStaysInTheTake)
{
    const struct Case {
        const char* name;
        double earlyMs;       // the strike, before the jump's moment
        double releasedAtMs;  // the release from the jump's moment: before it, or 300 ms after
        bool kept;
    } cases[] = {
        {"HeldThroughTheJump", 22, 300, true},
        {"ReleasedBeforeTheJump", 22, -10, true},
        {"StruckWellBeforeIsCut", 400, 300, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayHarness h;
        h.load(loopSong());
        h.window.tickSeconds = 0.001;
        h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
            setLoopOneToThree(w, s);
            // Once on time in the first pass of the loop: the later pass replaces it.
            tickUntil(w, [&] { return h.song.songTime >= 1.0; });
            w.keyDown('S');
            w.ticks(50);
            w.keyUp('S');

            const auto untilJumpLess = [&](double ms) {
                tickUntil(w, [&] {
                    const SteadyTime end = s.transport.clock.momentOf(3.0);
                    return s.transport.jumpPending ? h.window.clock.now() >= later(s.transport.jumpMoment, -ms / 1000.0)
                                         : h.window.clock.now() >= later(end, -ms / 1000.0);
                });
            };
            untilJumpLess(c.earlyMs);
            w.keyDown('S');
            const std::size_t passesBefore = s.loop.passes.size();
            if (c.releasedAtMs < 0) {
                untilJumpLess(-c.releasedAtMs);
                w.keyUp('S');
            }
            tickUntil(w, [&] { return s.transport.jumpPending; });
            const SteadyTime jump = s.transport.jumpMoment;
            tickUntil(w, [&] { return h.window.clock.now() >= later(jump, 0.3); });
            ASSERT_EQ(s.loop.passes.size(), passesBefore + 1);
            const double releasedAt = s.shownTime();
            if (c.releasedAtMs > 0)
                w.keyUp('S');

            // Held, it is not silenced at the jump; struck for the pass that ends it is.
            bool silenced = false;
            for (const auto& m : h.midi.outputs->log->scheduled()) {
                if (m.at == jump && (m.packed == noteOffMsg(62) || m.packed == packShort(0xB0, 123, 0)))
                    silenced = true;
            }
            EXPECT_EQ(silenced, !c.kept && c.releasedAtMs > 0);

            w.keyDown(0xDC);
            tickToEnd(w, s);
            std::vector<TimedNote> ofLoopsFirst;
            for (int i = 0; i < s.input.recordCount; ++i)
                if (s.input.recording[i].onNote == 62)
                    ofLoopsFirst.push_back(s.input.recording[i]);
            if (!c.kept) {
                EXPECT_TRUE(ofLoopsFirst.empty()) << "cut with the pass before, which the new one replaces";
                return;
            }
            ASSERT_EQ(ofLoopsFirst.size(), 1u);
            const double struckAt = 1.0 - c.earlyMs / 1000.0;
            EXPECT_NEAR(ofLoopsFirst[0].start, struckAt, 1e-6);
            EXPECT_NEAR(ofLoopsFirst[0].end, c.releasedAtMs > 0 ? releasedAt : 1.0 + c.releasedAtMs / 1000.0, 1e-6);
            EXPECT_EQ(ofLoopsFirst[0].offStatus, 0x80);
        });
    }
}

// The way a player sets a loop while paused: step back, [, step forward, ], resume.
// Resuming on the end itself goes round the loop; only a step past it plays on.
TEST(PlayLoop, ResumingOnTheLoopsEndGoesBackToItsStart)
{
    PlayHarness h;
    h.load(loopSong());
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        tickUntil(w, [&] { return h.song.songTime >= 3.2; });
        w.keyDown('P');
        w.keyDown(0x25);
        w.keyDown(0x25);
        w.keyDown(0xDB); // [ at 2 s
        w.keyDown(0x27);
        w.keyDown(0xDD); // ] at 3 s, where the song now stands
        ASSERT_TRUE(s.loop.loopSet());
        EXPECT_DOUBLE_EQ(s.loop.loopEnd, 3.0);
        w.keyDown('P');
        w.ticks(20);
        EXPECT_GE(h.song.songTime, 2.0);
        EXPECT_LT(h.song.songTime, 2.5) << "the song went back to the loop's start";
    });
}

TEST(PlayLoop, SpaceAtTheEndStartsAtTheLoopAndNoteKeysWinWhileThePlayTakesThem)
{
    PlayHarness h;
    h.load(loopSong());
    h.map().keyBinding[62] = 'P';
    h.map().keyBinding[64] = 0xDB; // [
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        tickUntil(w, [&] { return h.song.songTime >= 1.0; });
        w.keyDown('P');
        w.keyDown(0xDB);
        EXPECT_FALSE(s.transport.paused) << "P plays its note";
        EXPECT_FALSE(s.loop.hasLoopStart) << "[ plays its note";
        EXPECT_EQ(s.input.recordCount, 2);
        w.keyUp('P');
        w.keyUp(0xDB);

        w.keyDown(0x13); // the Pause key pauses all the same
        ASSERT_TRUE(s.transport.paused);
        w.keyDown(0xDB); // while paused no key plays: [ sets the loop's start
        EXPECT_TRUE(s.loop.hasLoopStart);
        w.keyDown('P');
        EXPECT_FALSE(s.transport.paused);
        EXPECT_EQ(s.input.recordCount, 2);

        tickUntil(w, [&] { return h.song.songTime >= 2.0; });
        w.keyDown(0xDD);
        ASSERT_TRUE(s.loop.loopSet());
        w.keyDown(0xDC);
        EXPECT_FALSE(s.loop.loopSet());
        tickToEnd(w, s);

        // At the end the keys work on the shown time: a loop over the second bar.
        for (int i = 0; i < 20 && s.viewTime > 1.0 + 1e-9; ++i)
            w.keyDown(0x25);
        w.keyDown(0xDB);
        w.keyDown(0x27);
        w.keyDown(0xDD);
        ASSERT_TRUE(s.loop.loopSet());
        EXPECT_DOUBLE_EQ(s.loop.loopStart, 1.0);
        EXPECT_DOUBLE_EQ(s.loop.loopEnd, 2.0);
        w.keyDown(0x27);
        w.keyDown(0xDB); // a start after the end: the end goes
        EXPECT_FALSE(s.loop.hasLoopEnd);
        w.keyDown(0x25);
        w.keyDown(0x25);
        w.keyDown(0xDB);
        w.keyDown(0x27);
        w.keyDown(0xDD);
        ASSERT_TRUE(s.loop.loopSet());

        h.clearSent();
        w.keyDown(' ');
        EXPECT_FALSE(s.songOver);
        EXPECT_DOUBLE_EQ(h.song.songTime, 1.0);
        EXPECT_EQ(s.input.recordCount, 0);
        const std::vector<std::uint32_t> sent = h.sent();
        EXPECT_TRUE(std::find(sent.begin(), sent.end(), packShort(0xC1, 10, 0)) != sent.end())
            << "the state at the loop's start";
        w.ticks(1);
        EXPECT_NEAR(h.song.songTime, 1.0 + h.window.tickSeconds, 1e-9);
    });
}

TEST(PlayLoop, AnEndSetWhilePlayingJumpsAtOnceAndEveryPassIsRecorded)
{
    PlayHarness h;
    h.load(loopSong());
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        tickUntil(w, [&] { return h.song.songTime >= 0.2; });
        w.keyDown(0xDB);
        // 38 at 1 s is handed ahead by now; the end set here comes before it.
        tickUntil(w, [&] { return h.song.songTime >= 0.95; });
        w.keyDown(0xDD);
        w.ticks(1);
        EXPECT_LT(s.shownTime(), 0.3) << "the song went back to the start at once";
        tickUntil(w, [&] { return s.loop.passes.size() == 2; });

        // Ten passes of five notes each: more than one play's room of eight per song note.
        for (int pass = 0; pass < 10; ++pass) {
            const std::size_t passesBefore = s.loop.passes.size();
            tickUntil(w, [&] { return s.shownTime() >= 0.3; });
            for (int i = 0; i < 5; ++i) {
                w.keyDown('A');
                w.ticks(1);
                w.keyUp('A');
                w.ticks(1);
            }
            tickUntil(w, [&] { return s.loop.passes.size() > passesBefore; });
        }
        EXPECT_EQ(s.input.recordCount, 50);
        for (std::size_t k = 2; k < s.loop.passes.size(); ++k)
            EXPECT_EQ(s.loop.passes[k].last - s.loop.passes[k].first, 5) << "pass " << k;
        const std::vector<std::uint32_t> heard = h.midi.outputs->log->heard();
        EXPECT_EQ(std::count(heard.begin(), heard.end(), noteOnMsg(38, 90, 1)), 0)
            << "what was handed past the end never sounds";
    });
}

// The metronome on loopSong clicks every second. A pause drops the click handed
// ahead; going on, the clicks follow the clock from the loop's start, the jump back
// at its end included, and the beat on the loop's end itself never sounds.
TEST(PlayLoop, TheMetronomeFollowsThePauseAndTheLoopsJump)
{
    PlayHarness h;
    h.load(loopSong());
    h.options.metronome = 1;
    SteadyTime resumed{};
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        tickUntil(w, [&] { return h.song.songTime >= 0.95; }); // the click at 1 s is handed
        w.keyDown('P');
        w.keyDown(0x27); // 1 s
        w.keyDown(0xDB);
        w.keyDown(0x27);
        w.keyDown(0x27);
        w.keyDown(0xDD); // 3 s
        w.keyDown(0x25);
        w.keyDown(0x25);
        w.ticks(100);
        resumed = h.window.clock.now();
        w.keyDown('P');
        tickUntil(w, [&] { return s.loop.passes.size() == 2 && h.song.songTime >= 2.5; });
        w.keyDown(vk::kEscape);
    });
    const auto& entries = h.midi.outputs->log->entries;
    std::vector<SteadyTime> heard;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        if (e.kind != Kind::Short || e.packed != noteOnMsg(76, 100, 9))
            continue;
        bool dropped = false;
        for (std::size_t j = i + 1; j < entries.size(); ++j)
            dropped = dropped || ((entries[j].kind == Kind::Cancel || entries[j].kind == Kind::Reset) &&
                                  entries[j].handed < *e.at);
        if (!dropped)
            heard.push_back(*e.at);
    }
    const SteadyTime expected[] = {TestClock::at(5.0), resumed, later(resumed, 1.0), later(resumed, 2.0),
                                   later(resumed, 3.0)};
    ASSERT_EQ(heard.size(), std::size(expected));
    for (std::size_t i = 0; i < heard.size(); ++i)
        EXPECT_TRUE(near(heard[i], expected[i])) << "click " << i;
}

} // namespace
