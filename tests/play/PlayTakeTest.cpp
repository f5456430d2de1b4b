/*
 * Checks what becomes of a take: saving it as a MIDI file, shifting it by the input offset,
 * judging its timing and estimating that offset from taps. The tests that play drive a PlayHarness
 * with keys and ticks and look at the PlayState inside the run() callback, copying out what they
 * need later. Saved files are loaded again through MIDIFile and compared with the recording. The
 * measuring functions are also called directly on tables of notes or taps, where the expected
 * milliseconds can be worked out by hand.
 */
#include "PlayHarness.h"
#include "PlayTake.h"
#include "TakeFile.h"
#include "WindowsCodes.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The name and the process id keep apart the folders of different tests and of test processes
// running side by side. What an earlier run left under the same name is removed first, so a check
// for a saved file cannot pass on old output.
fs::path freshFolder(const char* name)
{
    const fs::path folder =
        fs::temp_directory_path() / (std::string("tonelane-playtake-") + name + "-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// Control is held around the whole press of S, since a save needs both at once; afterwards neither
// key is left down.
void ctrlS(FakePlayWindowPlatform& w)
{
    w.keyDown(vk::kControl);
    w.keyDown('S');
    w.keyUp('S');
    w.keyUp(vk::kControl);
}

// The player's notes: 60 a little late, 64 on time, 67 held to the end; one tick is
// one millisecond in the fixture song.
void playSome(FakePlayWindowPlatform& w, PlayState& s)
{
    skipWait(w);
    // Waiting on song time rather than a number of ticks puts the strike on the first tick at or
    // after 0.03 s.
    while (s.song->songTime < 0.03)
        w.ticks(1);
    w.keyDown('A');
    w.ticks(20);
    w.keyUp('A');
    while (s.song->songTime < 0.5)
        w.ticks(1);
    w.keyDown('D');
    w.ticks(10);
    w.keyUp('D');
    while (s.song->songTime < 1.0)
        w.ticks(1);
    // No key-up follows, so the note stays open in the recording with an end of 0.0.
    w.keyDown(static_cast<int>(NoteMap::instance()->keyBinding[67]));
}

// A note of 0.1 s on channel 0 with velocity 100, for the timing tables, whose rows vary only
// start and key.
TimedNote note(double start, int key)
{
    return TimedNote{start, start + 0.1, 0x90, static_cast<std::uint8_t>(key), 100, 0x80,
                     static_cast<std::uint8_t>(key), 0};
}

} // namespace

TEST(PlayTake, CtrlSAtSongOverSavesTheTakeThatReadsBackAsRecorded)
{
    PlayHarness h;
    h.load(fixtureSong());
    const fs::path folder = freshFolder("save");
    std::vector<TimedNote> recorded;
    double recordingEnd = 0.0;
    int asked = 0;
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        // Answers in place of the file dialog. The name has no extension, and the file is expected
        // with .mid added. False asks for the take without the song's own tracks.
        s.chooseTakeFile = [&]() -> std::optional<TakeTarget> {
            ++asked;
            return TakeTarget{folder / "my take", false};
        };
        playSome(w, s);
        tickToEnd(w, s);
        // Copied because the recording belongs to the play's state and is compared after run() has
        // returned.
        recorded.assign(s.input.recording.get(), s.input.recording.get() + s.input.recordCount);
        recordingEnd = s.recordingEnd();
        // S alone, or Control released before S, saves nothing.
        w.keyDown('S');
        w.keyDown(vk::kControl);
        w.keyUp(vk::kControl);
        w.keyDown('S');
        EXPECT_EQ(asked, 0);
        ctrlS(w);
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(s.takeNotice, L"Take saved: my take.mid");
        EXPECT_FALSE(s.input.controlDown);
    });
    EXPECT_TRUE(h.messages.messages.empty());
    ASSERT_EQ(recorded.size(), 3u);

    const fs::path saved = folder / "my take.mid";
    ASSERT_TRUE(fs::exists(saved));
    std::ifstream in(saved, std::ios::binary);
    // The extra parentheses keep this from being parsed as the declaration of a function.
    const SmfBytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    MIDIFile back;
    ASSERT_TRUE(back.load(image.data(), image.size()));
    ASSERT_EQ(back.trackCount, 2);
    EXPECT_EQ(back.division, 1000u);
    EXPECT_EQ(back.tracks[1]->name, L"Melody Channel 1 (take)");
    ASSERT_EQ(back.tempoMap.size(), h.song.tempoMap.size());
    EXPECT_EQ(back.tempoMap.back().microsPerQuarter, 1000000u);
    back.selectedTrack = 1;
    back.selectedChannel = 0;
    std::uint8_t lanes[128];
    // No entry is 255, the value laneOfNote has for a note without a lane, and all three notes are
    // expected back.
    std::fill(std::begin(lanes), std::end(lanes), 0);
    int count = 0;
    double length = 0.0;
    auto notes = back.buildTimedNotes(lanes, count, length);
    ASSERT_EQ(count, 3);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        // An end of 0.0 means the key was still down when the recording stopped, so the file must
        // hold the recording's end instead.
        const double end = recorded[static_cast<std::size_t>(i)].end != 0.0 ? recorded[static_cast<std::size_t>(i)].end
                                                                              : recordingEnd;
        EXPECT_EQ(notes[i].onNote, recorded[static_cast<std::size_t>(i)].onNote);
        EXPECT_EQ(notes[i].onVelocity, recorded[static_cast<std::size_t>(i)].onVelocity);
        // With 1000 ticks to a beat of 1000000 microseconds a tick is 1 ms, so rounding to whole
        // ticks stays within the tolerance.
        EXPECT_NEAR(notes[i].start, recorded[static_cast<std::size_t>(i)].start, 0.001);
        EXPECT_NEAR(notes[i].end, end, 0.001);
    }
    EXPECT_EQ(notes[2].onNote, 67);
    // The held note must last through the margin that the play adds after the track's end, less
    // one tick for rounding.
    EXPECT_GE(notes[2].end, h.song.tracks[1]->endTime + PlayState::kEndMargin - 0.001);
    fs::remove_all(folder);
}

TEST(PlayTake, SaveChoicesAndFailuresInTheReplay)
{
    PlayHarness h;
    h.load(fixtureSong());
    const fs::path folder = freshFolder("choices");
    // Read by the lambda at each call, so the test can change the answer between saves. Empty
    // means the dialog was cancelled.
    std::optional<TakeTarget> answer;
    int asked = 0;
    int recorded = 0;
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        s.chooseTakeFile = [&] {
            ++asked;
            return answer;
        };
        playSome(w, s);
        ctrlS(w); // while playing S is only a note
        EXPECT_EQ(asked, 0);
        tickToEnd(w, s);
        // Read only after the song is over, since the S pressed during the play may have added a
        // note of its own.
        recorded = s.input.recordCount;
        w.keyDown('R');
        ASSERT_TRUE(s.replaying);
        ctrlS(w); // cancelled: nothing written, nothing shown
        EXPECT_TRUE(s.takeNotice.empty());
        // This folder is not created, so the file cannot be opened: an error message appears and
        // the notice stays empty.
        answer = TakeTarget{folder / "missing" / "take.mid", false};
        ctrlS(w);
        EXPECT_TRUE(s.takeNotice.empty());
        answer = TakeTarget{folder / "whole.MID", true}; // an extension of its own stays
        ctrlS(w);
        EXPECT_EQ(s.takeNotice, L"Take saved: whole.MID");
        EXPECT_TRUE(s.replaying);
        w.keyDown('R');
        w.keyDown(vk::kSpace); // a new take starts without the old notice
        EXPECT_TRUE(s.takeNotice.empty());
    });
    // Of the four Ctrl+S presses only the one into the missing folder may raise a message.
    ASSERT_EQ(h.messages.messages.size(), 1u);
    EXPECT_EQ(h.messages.messages[0].caption, L"Error");
    EXPECT_EQ(h.messages.messages[0].text,
              L"Unable to create file " + (folder / "missing" / "take.mid").wstring() + L": No such file or directory");
    std::ifstream in(folder / "whole.MID", std::ios::binary);
    const SmfBytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    MIDIFile back;
    ASSERT_TRUE(back.load(image.data(), image.size()));
    // With the flag set, the song's tracks follow the two that a plain take has, so the song's
    // track 1 is looked for at index 3 below.
    EXPECT_EQ(back.trackCount, 2 + h.song.trackCount);
    // The melody's own notes are left out of its copied track: heard once, as played.
    int melodyNotes = 0;
    for (const auto& track : back.tracks)
        for (const MIDIEvent* event : track->events)
            melodyNotes += event->isNote() && event->status == 9 && event->getChannel() == 0 ? 1 : 0;
    // Status 9 is a note-on and channel 0 the melody's. The count runs over all tracks, so melody
    // notes left in the copied track would come on top of the recorded ones.
    EXPECT_EQ(melodyNotes, recorded);
    EXPECT_EQ(back.tracks[3]->name, L"Melody");
    fs::remove_all(folder);
}

TEST(PlayTake, InputOffsetMovesTheRecordNotTheSound)
{
    // With 40 a key pressed at song time t is recorded at t - 0.04, with -25 at t + 0.025. 500
    // lies beyond the limit and counts as 200.
    for (int offsetMs : {0, 40, -25, 500}) {
        SCOPED_TRACE(offsetMs);
        PlayHarness h;
        h.load(fixtureSong());
        h.options.inputOffsetMs = offsetMs;
        const double applied = std::clamp(offsetMs, -200, 200) / 1000.0;
        h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
            skipWait(w);
            w.ticks(30);
            // Cleared so that the check after the key press sees that key's message alone.
            h.clearSent();
            const double pressed = h.song.songTime;
            w.keyDown('A');
            EXPECT_EQ(h.sent(), std::vector<std::uint32_t>{noteOnMsg(60, 100)}); // sounds at once
            w.ticks(5);
            const double released = h.song.songTime;
            w.keyUp('A');
            ASSERT_EQ(s.input.recordCount, 1);
            EXPECT_DOUBLE_EQ(s.input.recording[0].start, pressed - applied);
            // Start and end move by the same amount, so the note keeps its length.
            EXPECT_DOUBLE_EQ(s.input.recording[0].end, released - applied);
        });
    }
}

// The offset and the player's lateness are real time; song time runs at the speed.
// So where the player's notes are recorded, drawn and judged must read the same in
// real milliseconds at every speed.
TEST(PlayTake, OffsetAndTimingAreRealTimeAtEverySpeed)
{
    // expectedMs is lateMs less offsetMs: 40 - 44 = -4, 80 - 0 = 80 and 100 - 44 = 56. The last
    // two lie beyond 50 ms and so count as late.
    struct Case {
        const char* name;
        int offsetMs;
        double lateMs;     // the player, steadily, in real time
        double expectedMs; // where the take's notes land against the song's, real time
        const wchar_t* line;
    };
    const Case cases[] = {
        {"OffsetTakesTheLatencyOff", 44, 40, -4, L"Within 50 ms: 4 (median -4 ms)   Early: 0   Late: 0   Missed: 0   Extra: 0"},
        {"LateReadsInRealMs", 0, 80, 80, L"Within 50 ms: 0   Early: 0   Late: 4 (median 80 ms)   Missed: 0   Extra: 0"},
        {"LateBeyondTheOffset", 44, 100, 56, L"Within 50 ms: 0   Early: 0   Late: 4 (median 56 ms)   Missed: 0   Extra: 0"},
    };
    for (const int tempoChoice : {0, 2, 3}) { // Hard, Easy, Super Easy
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at tempo choice " + std::to_string(tempoChoice));
            PlayHarness h;
            h.load(fixtureSong());
            h.options.tempoChoice = tempoChoice;
            h.options.inputOffsetMs = c.offsetMs;
            // Dividing a difference in song time by this gives real time: at a speed of 0.5, 20 ms
            // of the song are 40 ms for the player.
            const double speed = speedFactor(tempoChoice);
            std::vector<double> drawnStartMs, drawnOpenEndMs;
            std::wstring line;
            h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
                skipWait(w);
                SceneVertex songQuad{}, playerQuad[2]{};
                // Draws one note alone and copies its first corners; the test reads corner 0 as
                // the note's start and corner 1 as its end. The uploads are cleared first so that
                // the single one counted belongs to this note.
                const auto drawOne = [&](float xOffset, const TimedNote& n, SceneVertex* out, int corners) {
                    h.window.scene->uploads.clear();
                    s.drawNoteQuads(xOffset, &n, 1);
                    ASSERT_EQ(h.window.scene->uploads.size(), 1u);
                    std::copy_n(h.window.scene->uploads[0].begin(), corners, out);
                };
                for (int i = 0; i < s.noteCount; ++i) {
                    const TimedNote& wanted = s.songNotes[i];
                    const int key = static_cast<int>(h.map().keyBinding[wanted.onNote]);
                    // momentOf() already allows for the speed. The lateness is added after it, in
                    // real time, and so is not scaled.
                    const SteadyTime pressed =
                        s.transport.clock.momentOf(wanted.start) +
                        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(c.lateMs / 1000.0));
                    // The loop may end a little past the wanted moment; keyTime then gives the
                    // press its exact time.
                    while (h.window.clock.now() < pressed)
                        w.ticks(1);
                    h.window.keyTime = pressed;
                    w.keyDown(key);
                    ASSERT_EQ(s.input.recordCount, i + 1);
                    EXPECT_NEAR((s.input.recording[i].start - wanted.start) / speed * 1000.0, c.expectedMs, 0.01);

                    // The quads of both notes on the lanes' timeline, the span of song
                    // time the lanes show being two seconds of real time.
                    drawOne(0.0f, wanted, &songQuad, 1);
                    drawOne(0.25f, s.input.recording[i], playerQuad, 2);
                    const double depth = s.lanes.farDepth - s.lanes.nearDepth;
                    // The distance from near to far depth stands for 2000 ms, so a quarter of it
                    // reads as 500 ms.
                    const auto realMsAfterWanted = [&](float z) { return (z - songQuad.z) / depth * 2000.0; };
                    drawnStartMs.push_back(realMsAfterWanted(playerQuad[0].z));
                    // A held note reaches the present the player means, not the one heard.
                    const double shownMs = (s.shownTime() - wanted.start) / speed * 1000.0;
                    drawnOpenEndMs.push_back(realMsAfterWanted(playerQuad[1].z) - shownMs);

                    // The release is dated 100 ms after the press without ticking up to that
                    // moment.
                    h.window.keyTime = pressed + std::chrono::milliseconds(100);
                    w.keyUp(key);
                }
                tickToEnd(w, s);
                h.window.scene->texts.clear();
                w.deliver(msg::kPaint);
                for (const FakeSceneLog::Text& text : h.window.scene->texts)
                    if (text.text.rfind(L"Within", 0) == 0)
                        line = text.text;
            });
            // A failed ASSERT inside the callback leaves only the callback, so the four
            // measurements are counted here before they are judged.
            ASSERT_EQ(drawnStartMs.size(), 4u);
            for (std::size_t i = 0; i < drawnStartMs.size(); ++i) {
                EXPECT_NEAR(drawnStartMs[i], c.expectedMs, 0.05);
                // The offset also shifts the open end: with 44 ms it lies 44 ms before the time
                // shown, whatever the speed.
                EXPECT_NEAR(drawnOpenEndMs[i], -c.offsetMs, 0.05);
            }
            EXPECT_EQ(line, c.line);
        }
    }
}

TEST(PlayTake, TimingCountsEachSongNoteOnceAgainstTheNearestPlayedNote)
{
    struct Case {
        const char* name;
        std::vector<TimedNote> song, played;
        TakeTiming expected; // onTime, early, late, missed, extra, its median, early's, late's
        double speed = 1.0;
    };
    // 50 ms either way is still on time, 200 ms still counts as late, and 300 ms no longer
    // matches, which leaves one missed and one extra. Early and late medians are distances without
    // a sign, while the on-time median is signed. An even count averages the middle two: 70 and
    // 100 early give 85, 80 and 200 late give 140, and -50 and +50 on time give 0.
    const Case cases[] = {
        {"NothingPlayed", {note(1.0, 60), note(2.0, 62)}, {}, {0, 0, 0, 2, 0, 0, 0, 0}},
        {"EdgesOfOnTime", {note(1.0, 60), note(2.0, 60)}, {note(1.05, 60), note(1.95, 60)}, {2, 0, 0, 0, 0, 0, 0, 0}},
        {"EarlyAndLateMedians",
         {note(1.0, 60), note(2.0, 60), note(3.0, 60), note(4.0, 60), note(5.0, 60)},
         {note(0.9, 60), note(1.93, 60), note(3.08, 60), note(4.2, 60), note(5.0, 60)},
         {1, 2, 2, 0, 0, 0, 85, 140}},
        {"OnTimeMedianIsSigned",
         {note(1.0, 60), note(2.0, 60), note(3.0, 60)},
         {note(0.99, 60), note(1.97, 60), note(3.01, 60)},
         {3, 0, 0, 0, 0, -10, 0, 0}},
        {"OnTimeMedianOfAnEvenCount", {note(1.0, 60), note(2.0, 60)}, {note(1.004, 60), note(2.012, 60)},
         {2, 0, 0, 0, 0, 8, 0, 0}},
        {"WrongKeyOrTooFarIsMissedAndExtra", {note(1.0, 60), note(2.0, 62)}, {note(1.0, 61), note(2.3, 62)},
         {0, 0, 0, 2, 2, 0, 0, 0}},
        {"OnePlayedNoteServesOneSongNote", {note(1.0, 60), note(1.1, 60)}, {note(1.05, 60)}, {1, 0, 0, 1, 0, 50, 0, 0}},
        {"TheNearestIsTakenTheOthersAreExtra", {note(1.0, 60)}, {note(0.8, 60), note(1.01, 60), note(1.2, 60)},
         {1, 0, 0, 0, 2, 10, 0, 0}},
        {"AStrikeTwiceAndAStrayAreExtra", {note(1.0, 60)}, {note(1.0, 60), note(1.03, 60), note(1.5, 64)},
         {1, 0, 0, 0, 2, 0, 0, 0}},
        // At half speed 30 ms of the song are 60 ms of the player's, 20 are 40, and 130
        // are 260: too far, so both missed and extra.
        {"HalfSpeedJudgesInRealTime",
         {note(1.0, 60), note(2.0, 60), note(3.0, 60)},
         {note(0.97, 60), note(2.02, 60), note(3.13, 60)},
         {1, 1, 0, 1, 1, 40, 60, 0},
         0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TakeTiming t = measureTakeTiming(c.song.data(), static_cast<int>(c.song.size()), c.played.data(),
                                               static_cast<int>(c.played.size()), c.speed);
        EXPECT_EQ(t.onTime, c.expected.onTime);
        EXPECT_EQ(t.early, c.expected.early);
        EXPECT_EQ(t.late, c.expected.late);
        EXPECT_EQ(t.missed, c.expected.missed);
        EXPECT_EQ(t.extra, c.expected.extra);
        EXPECT_EQ(t.onTimeMedianMs, c.expected.onTimeMedianMs);
        EXPECT_EQ(t.earlyMedianMs, c.expected.earlyMedianMs);
        EXPECT_EQ(t.lateMedianMs, c.expected.lateMedianMs);
    }
}

TEST(PlayTake, TimingLineWordsEveryFigure)
{
    // A median is worded only beside a count above zero. The on-time one carries its sign, with no
    // sign at 0; early and late need none, since the word gives the direction.
    const struct Case {
        TakeTiming timing;
        const wchar_t* line;
    } cases[] = {
        {{12, 3, 0, 1, 3, 4, 72, 0}, L"Within 50 ms: 12 (median +4 ms)   Early: 3 (median 72 ms)   Late: 0   Missed: 1   Extra: 3"},
        {{2, 0, 1, 0, 0, -7, 0, 90}, L"Within 50 ms: 2 (median -7 ms)   Early: 0   Late: 1 (median 90 ms)   Missed: 0   Extra: 0"},
        {{5, 0, 0, 0, 1, 0, 0, 0}, L"Within 50 ms: 5 (median 0 ms)   Early: 0   Late: 0   Missed: 0   Extra: 1"},
        {{0, 0, 0, 4, 0, 0, 0, 0}, L"Within 50 ms: 0   Early: 0   Late: 0   Missed: 4   Extra: 0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(takeTimingLine(c.timing), c.line);
    EXPECT_EQ(lastPassTimingLine(cases[3].timing), std::wstring(L"Last pass: ") + cases[3].line);
}

// After a loop the take is the passes merged; the second line is the pass it ended
// with, from the loop's start on.
TEST(PlayTake, AfterALoopTheTimingLinesGiveTheLastPassToo)
{
    PlayHarness h;
    h.load(fixtureSong());
    // Ticks of 1 ms let waitFor() stop close to the time it is given.
    h.window.tickSeconds = 0.001;
    std::vector<std::wstring> drawn;
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        const auto waitFor = [&](double at) {
            while (s.shownTime() < at && w.alive)
                w.ticks(1);
        };
        // The press is dated to the exact song time rather than to the tick that reached it.
        // keyTime is reset before the release, so that date does not carry over to the key-up.
        const auto strike = [&](int note, double at) {
            const int key = static_cast<int>(h.map().keyBinding[note]);
            waitFor(at);
            h.window.keyTime = s.transport.clock.momentOf(at);
            w.keyDown(key);
            h.window.keyTime.reset();
            w.ticks(20);
            w.keyUp(key);
        };
        skipWait(w);
        strike(60, 0.010);
        waitFor(0.4);
        // This key at 0.4 s and 0xDD at 1.2 s set the ends of the loop, and 0xDC in the second
        // pass drops it again. The passes list gets its first entry once a pass is complete.
        w.keyDown(0xDB);
        strike(64, 0.580);
        strike(67, 1.000);
        waitFor(1.2);
        w.keyDown(0xDD);
        while (s.loop.passes.empty() && w.alive)
            w.ticks(1);
        // The second pass: the loop again, then on to the end without it.
        strike(64, 0.520);
        strike(67, 0.930);
        waitFor(1.05); // before the jump back is handed over
        w.keyDown(0xDC);
        // The song has no 60 near 1.25 s, so this strike is the extra one in both lines.
        strike(60, 1.250);
        strike(62, 1.530);
        tickToEnd(w, s);
        EXPECT_EQ(s.takeTimingLines().size(), 2u);
        h.window.scene->texts.clear();
        w.deliver(msg::kPaint);
        for (const FakeSceneLog::Text& text : h.window.scene->texts)
            if (text.text.find(L"Within") != std::wstring::npos)
                drawn.push_back(text.text);
        // A new take of one pass has one line again.
        w.keyDown(vk::kSpace);
        tickToEnd(w, s);
        EXPECT_EQ(s.takeTimingLines().size(), 1u);
    });
    // The second pass's 64 and 67 replace those of the first. On time are then 60 at +10, 64 at
    // +20 and 62 at +30 ms, median +20, with 67 at 70 ms early. The last pass does not include the
    // opening 60, so +20 and +30 give +25.
    const std::vector<std::wstring> expected = {
        L"Within 50 ms: 3 (median +20 ms)   Early: 1 (median 70 ms)   Late: 0   Missed: 0   Extra: 1",
        L"Last pass: Within 50 ms: 2 (median +25 ms)   Early: 1 (median 70 ms)   Late: 0   Missed: 0   Extra: 1"};
    EXPECT_EQ(drawn, expected);
}

TEST(PlayTake, TapOffsetIsTheMedianOfTheTapsThatCount)
{
    // Clicks every half second from 0 to 7.5 s.
    std::vector<double> clicks;
    for (int beat = 0; beat < 16; ++beat)
        clicks.push_back(0.5 * beat);
    // Places tap i at click i plus its offset in seconds, so a list may hold at most 16 offsets.
    const auto taps = [&](std::vector<double> offsets) {
        std::vector<double> out;
        for (std::size_t i = 0; i < offsets.size(); ++i)
            out.push_back(clicks[i] + offsets[i]);
        return out;
    };
    struct Case {
        const char* name;
        std::vector<double> taps;
        bool found;
        int offsetMs;
    };
    // The first four taps are a warm-up and do not count, so four taps alone are too few. Each
    // later tap is measured from its nearest click: 2.45, 2.96 and 3.44 give -50, -40 and -60,
    // median -50. A tap 100 ms off still counts, one 151 ms off does not. With 10, 20, 30 and 100
    // the middle pair gives 25.
    const Case cases[] = {
        {"SteadyLate", taps(std::vector<double>(16, 0.040)), true, 40},
        {"WarmUpTapsLeftOut", taps({0.3, 0.3, -0.2, 0.2, 0.01, 0.02, 0.03}), true, 20},
        {"FarTapsLeftOut", taps({0, 0, 0, 0, -0.02, 0.151, -0.03, 0.2, -0.04}), true, -30},
        {"EvenCountTakesTheMiddlePair", taps({0, 0, 0, 0, 0.010, 0.020, 0.030, 0.100}), true, 25},
        {"NearestClickEitherSide", {0, 0.5, 1.0, 1.5, 2.45, 2.96, 3.44}, true, -50},
        {"TooFewTaps", taps({0.01, 0.01, 0.01, 0.01}), false, 0},
        {"NoTapNearAClick", taps({0, 0, 0, 0, 0.2, 0.25, -0.2}), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No row expects this value, so a match proves that the function wrote its result.
        int offset = 12345;
        EXPECT_EQ(estimateTapOffset(clicks, c.taps, offset), c.found);
        // Without a result the test makes no demand on what offset holds.
        if (c.found) {
            EXPECT_EQ(offset, c.offsetMs);
        }
    }
}
