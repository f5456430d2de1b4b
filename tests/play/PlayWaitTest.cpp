#include "PlayHarness.h"
#include "TextFormat.h"
#include "WindowsCodes.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

// "Wait for my notes": the song stands at each of the player's notes until it is
// played, then goes on from there.

namespace {

SmfBytes oneBeatBars()
{
    return {1, 2, 24, 8};
}

// One tick a millisecond, a bar a second. The part (track 1): 60 at 0.5 s; 62 at
// 1.0 s with 64 3 ms later (one chord: within the re-strike window); 65 at 1.5 s and
// 67 6 ms after it (two notes: beyond the window). The band (track 2, channel 1):
// 36 from 0 to 1 s, 40 struck at 0.5 s with the part's 60, 43 at 1.0 s.
SmfBytes waitSong()
{
    SmfTrack conductor;
    conductor.tempo(0, 1000000).meta(0, 0x58, oneBeatBars()).end();
    SmfTrack part;
    part.noteOn(500, 0, 60, 100).noteOff(200, 0, 60);
    part.noteOn(300, 0, 62, 100).noteOn(3, 0, 64, 100).noteOff(200, 0, 62).noteOff(0, 0, 64);
    part.noteOn(297, 0, 65, 100).noteOn(6, 0, 67, 100).noteOff(200, 0, 65).noteOff(0, 0, 67).end(300);
    SmfTrack band;
    band.noteOn(0, 1, 36, 90).noteOn(500, 1, 40, 90).noteOff(500, 1, 36).noteOff(0, 1, 40);
    band.noteOn(0, 1, 43, 90).noteOff(300, 1, 43).end();
    return SmfBuilder(1, 1000).track(conductor).track(part).track(band).build();
}

int keyOf(int note)
{
    return static_cast<int>(NoteMap::instance()->keyBinding[note]);
}

void tickUntil(FakePlayWindowPlatform& w, const std::function<bool()>& done)
{
    for (int i = 0; i < 100000 && w.alive && !done(); ++i)
        w.ticks(1);
}

// Plays until the song stands at `at` and stays there for about a second.
void standsAt(FakePlayWindowPlatform& w, PlayState& s, double at)
{
    tickUntil(w, [&] { return s.shownTime() >= at; });
    w.ticks(60);
    EXPECT_EQ(s.shownTime(), at);
    EXPECT_EQ(s.song->songTime, at);
}

bool goesOn(PlayHarness& h, PlayState& s, double from)
{
    h.window.clock.advance(0.05);
    return s.shownTime() > from;
}

bool sentNoteOn(const std::vector<std::uint32_t>& sent, std::uint32_t message)
{
    return std::find(sent.begin(), sent.end(), message) != sent.end();
}

} // namespace

// At the part's note the song time stands: the lanes and the clock with it, nothing
// more of the accompaniment is handed over. The player's note lets it go on from the
// moment it arrived, with the band's note that comes with it, and is recorded at the
// song's time of the note. The same for a key and for a MIDI note, which is handled
// after it arrived.
TEST(PlayWait, StandsAtThePlayersNoteUntilItIsPlayed)
{
    for (const int kind : {playopt::kInterfaceKeyboard, playopt::kInterfaceMidi}) {
        SCOPED_TRACE(kind == playopt::kInterfaceMidi ? "MIDI" : "keyboard");
        PlayHarness h;
        h.load(waitSong());
        h.options.interfaceKind = kind;
        h.options.waitForNotes = 1;
        h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
            skipWait(w);
            tickUntil(w, [&] { return s.shownTime() >= 0.5; });
            const SteadyTime reached = s.transport.clock.momentOf(0.5);
            h.clearSent();
            standsAt(w, s, 0.5);
            EXPECT_TRUE(h.sent().empty()) << "nothing more is handed over while the song stands";
            EXPECT_TRUE(s.takesInput());

            const SteadyTime handled = h.window.clock.now();
            if (kind == playopt::kInterfaceMidi) {
                // Arrived 8 ms before the window handles it.
                const auto stampMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                    handled - std::chrono::milliseconds(8) - TestClock::at(0.0));
                h.midi.inputs->last->deliver(noteOnMsg(60, 100), static_cast<std::uint32_t>(stampMs.count()));
                w.pump();
            } else {
                w.keyDown(keyOf(60));
            }
            const SteadyTime played = s.transport.clock.startMoment();
            if (kind == playopt::kInterfaceMidi) {
                EXPECT_LT(handled - played, std::chrono::milliseconds(9));
                EXPECT_GT(handled - played, std::chrono::milliseconds(7)) << "on from the moment it arrived";
            } else {
                EXPECT_EQ(played, handled);
            }
            ASSERT_EQ(s.input.recordCount, 1);
            EXPECT_EQ(s.input.recording[0].start, 0.5);
            EXPECT_EQ(s.transport.clock.startTime(), 0.5) << "on from the held time: no jump";
            EXPECT_TRUE(goesOn(h, s, 0.5));
            const auto scheduled = h.midi.outputs->log->scheduled();
            const auto band = std::find_if(scheduled.begin(), scheduled.end(),
                                           [](const auto& m) { return m.packed == noteOnMsg(40, 90, 1); });
            ASSERT_NE(band, scheduled.end()) << "the band's note at the held time comes with the player's";
            EXPECT_EQ(band->at, played);
            EXPECT_EQ(s.wait.waits, 1);
            EXPECT_NEAR(s.wait.waited,
                        std::chrono::duration<double>(played - reached).count(), 1e-9);
        });
    }
}

// A chord (the part's notes that start within the re-strike window) goes on only
// once every note of it was played, in any order; a note not of it sounds and is
// recorded, and the song waits on. Notes further apart are waited for one by one.
TEST(PlayWait, EveryNoteOfAChordInAnyOrderAndAWrongNoteWaitsOn)
{
    const struct {
        const char* name;
        std::vector<int> notes; // the last of them completes the chord
    } cases[] = {
        {"in order", {62, 64}},
        {"the other order", {64, 62}},
        {"a wrong note between", {62, 67, 64}},
        {"the first note twice", {62, 62, 64}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PlayHarness h;
        h.load(waitSong());
        h.options.waitForNotes = 1;
        h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
            skipWait(w);
            standsAt(w, s, 0.5);
            w.keyDown(keyOf(60));
            standsAt(w, s, 1.0);
            for (std::size_t i = 0; i + 1 < c.notes.size(); ++i) {
                h.clearSent();
                w.keyDown(keyOf(c.notes[i]));
                w.keyUp(keyOf(c.notes[i]));
                EXPECT_TRUE(sentNoteOn(h.sent(), noteOnMsg(c.notes[i], 100))) << "it sounds";
                EXPECT_EQ(s.input.recording[s.input.recordCount - 1].onNote, c.notes[i]) << "it is recorded";
                w.ticks(30);
                EXPECT_EQ(s.shownTime(), 1.0) << "after " << c.notes[i];
                EXPECT_FALSE(sentNoteOn(h.sent(), noteOnMsg(43, 90, 1)));
            }
            w.keyDown(keyOf(c.notes.back()));
            EXPECT_TRUE(sentNoteOn(h.sent(), noteOnMsg(43, 90, 1)));
            EXPECT_TRUE(goesOn(h, s, 1.0));
            // 65 and 67 are 6 ms apart: two stands.
            standsAt(w, s, 1.5);
            w.keyDown(keyOf(65));
            standsAt(w, s, 1.506);
            w.keyDown(keyOf(67));
            EXPECT_TRUE(goesOn(h, s, 1.506));
            EXPECT_EQ(s.wait.waits, 4);
        });
    }
}

// A note struck a little before its time (within the window that pairs a player's
// note with a song note) is played: the song does not stand for it. One struck
// earlier than that is an extra note, and the song stands as it would.
TEST(PlayWait, ANoteStruckALittleEarlyIsNotWaitedFor)
{
    const struct {
        double struckAt;
        bool stands;
    } cases[] = {{0.4, false}, {0.2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.struckAt);
        PlayHarness h;
        h.load(waitSong());
        h.options.waitForNotes = 1;
        h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
            skipWait(w);
            tickUntil(w, [&] { return s.shownTime() >= c.struckAt; });
            w.keyDown(keyOf(60));
            tickUntil(w, [&] { return s.shownTime() >= 0.5; });
            w.ticks(30);
            EXPECT_EQ(s.shownTime() == 0.5, c.stands);
            EXPECT_EQ(s.wait.waits, 0);
        });
    }
}

// While the song stands the practice keys and Escape do as in any play: P pauses
// and resumes at the same note, which is still wanted and counts as one stand; the
// bar step while paused moves the wanted note with it; Escape closes at once.
TEST(PlayWait, PauseBarStepAndEscapeWhileStanding)
{
    PlayHarness h;
    h.load(waitSong());
    h.options.waitForNotes = 1;
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        standsAt(w, s, 0.5);
        w.keyDown('P');
        ASSERT_TRUE(s.transport.paused);
        w.ticks(30);
        EXPECT_EQ(s.shownTime(), 0.5);
        w.keyDown('P');
        EXPECT_FALSE(s.transport.paused);
        standsAt(w, s, 0.5);
        w.keyDown(keyOf(60));
        EXPECT_TRUE(goesOn(h, s, 0.5));
        EXPECT_EQ(s.wait.waits, 1);
        EXPECT_NEAR(s.wait.waited, 120 * h.window.tickSeconds, 0.05);

        // Paused at the chord, a bar back: the note wanted is 60 again.
        standsAt(w, s, 1.0);
        w.keyDown('P');
        w.keyDown(0x25);
        EXPECT_EQ(h.song.songTime, 0.0);
        w.keyDown('P');
        standsAt(w, s, 0.5);

        h.clearSent();
        w.keyDown(vk::kEscape);
        EXPECT_FALSE(w.alive);
        EXPECT_FALSE(sentNoteOn(h.sent(), noteOnMsg(40, 90, 1)));
    });
}

// The loop goes round as in any play: a wanted note at or past the loop's end is the
// next pass's, so the jump comes first and the song stands at the loop's first note.
// A loop end set where the song stands lets it go on from there (no jump forward)
// into the jump back.
TEST(PlayWait, TheLoopsEndComesBeforeANoteAtOrPastIt)
{
    PlayHarness h;
    h.load(waitSong());
    h.options.waitForNotes = 1;
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        standsAt(w, s, 0.5);
        w.keyDown(keyOf(60));
        standsAt(w, s, 1.0);
        w.keyDown(0xDB); // [ at 1.0 s
        w.keyDown(keyOf(62));
        w.keyDown(keyOf(64));
        standsAt(w, s, 1.5);
        w.keyDown(0xDD); // ] at 1.5 s, while standing
        ASSERT_TRUE(s.loop.loopSet());
        EXPECT_EQ(s.loop.loopEnd, 1.5);
        w.ticks(1);
        tickUntil(w, [&] { return !s.loop.passes.empty(); });
        ASSERT_EQ(s.loop.passes.size(), 1u);
        EXPECT_EQ(s.loop.passes[0].end, 1.5);
        standsAt(w, s, 1.0);

        // The chord again; 65 at the loop's end is not waited for.
        w.keyDown(keyOf(62));
        w.keyDown(keyOf(64));
        tickUntil(w, [&] { return s.loop.passes.size() == 2; });
        ASSERT_EQ(s.loop.passes.size(), 2u);
        standsAt(w, s, 1.0);
        EXPECT_EQ(s.wait.waits, 4) << "a stand in each pass counts";
    });
}

// The take keeps the song's times: a note played while the song stood is recorded
// at the note's time (less the input offset, as every note), so the waits leave no
// gaps; the replay plays it through without standing; a line under the take's says
// how long and how often the song stood. Space starts a new take that waits again.
TEST(PlayWait, TheTakeAndTheReplayHaveTheSongsTimes)
{
    PlayHarness h;
    h.load(waitSong());
    h.options.waitForNotes = 1;
    h.options.inputOffsetMs = 20;
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        const struct {
            double at;
            std::vector<int> notes;
        } stands[] = {{0.5, {60}}, {1.0, {62, 64}}, {1.5, {65}}, {1.506, {67}}};
        for (const auto& stand : stands) {
            standsAt(w, s, stand.at);
            for (int note : stand.notes)
                w.keyDown(keyOf(note));
            w.ticks(5);
            for (int note : stand.notes)
                w.keyUp(keyOf(note));
        }
        tickToEnd(w, s);
        ASSERT_EQ(s.input.recordCount, 5);
        const double starts[] = {0.48, 0.98, 0.98, 1.48, 1.486};
        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR(s.input.recording[i].start, starts[i], 1e-9) << i;
        EXPECT_NEAR(s.input.recording[0].end, 0.48 + 5 * h.window.tickSeconds, 1e-6);
        EXPECT_EQ(s.wait.waits, 4);
        EXPECT_GT(s.wait.waited, 4.0);
        const std::vector<std::wstring> lines = s.takeTimingLines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].find(L"Within 50 ms: 5 (median -20 ms)"), 0u);
        EXPECT_EQ(lines[1], formatText(L"Waited: %.1f s, 4 times", s.wait.waited));

        w.keyDown('R');
        ASSERT_TRUE(s.replaying);
        const SteadyTime replayStart = s.transport.clock.startMoment();
        tickUntil(w, [&] { return s.shownTime() >= 2.0; });
        EXPECT_NEAR(std::chrono::duration<double>(h.window.clock.now() - replayStart).count(), 4.0, 0.02)
            << "the replay does not stand";

        // A new take waits again from the start, its stands counted afresh.
        w.keyDown('R');
        ASSERT_TRUE(s.songOver);
        w.keyDown(vk::kSpace);
        standsAt(w, s, 0.5);
        w.keyDown(keyOf(60));
        EXPECT_EQ(s.wait.waits, 1);
    });
}
