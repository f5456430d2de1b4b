#include "PlayHarness.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <string>
#include <vector>

namespace {

struct Occurrence {
    double start, end;
    int note, velocity;
};

struct VelocityCase {
    const char* name;
    double t;
    int note;
    std::vector<Occurrence> song;
    int expected;
};

class PlayVelocity : public ::testing::TestWithParam<VelocityCase> {};

TEST_P(PlayVelocity, NearestOccurrenceOfTheNoteGivesTheVelocity)
{
    const VelocityCase& c = GetParam();
    PlayHarness h;
    PlayState& s = *PlayState::instance();
    s.song = &h.song;
    s.lanes.laneOfNote[60] = 0;
    s.lanes.laneOfNote[64] = 1;
    s.noteCount = static_cast<int>(c.song.size());
    s.songNotes = std::make_unique<TimedNote[]>(c.song.size());
    for (std::size_t i = 0; i < c.song.size(); ++i) {
        const Occurrence& o = c.song[i];
        s.songNotes[i] = TimedNote{o.start, o.end, 0x90, static_cast<std::uint8_t>(o.note),
                                   static_cast<std::uint8_t>(o.velocity), 0x80,
                                   static_cast<std::uint8_t>(o.note), 0};
    }
    h.song.songTime = c.t;
    EXPECT_EQ(s.velocityFor(static_cast<std::uint8_t>(c.note)), c.expected);
    PlayState::finish();
}

INSTANTIATE_TEST_SUITE_P(
    Rules, PlayVelocity,
    ::testing::Values(
        VelocityCase{"NoLaneIsFull", 10.0, 61, {{11, 12, 61, 20}}, 127},
        VelocityCase{"NoOccurrenceIsFull", 10.0, 60, {{9, 11, 64, 20}}, 127},
        // The last of its pitch, the song's final note among them, is as loud as the one before.
        VelocityCase{"OnlyEarlierOccurrencesGiveThePrevious", 10.0, 60, {{1, 2, 60, 50}, {3, 4, 60, 40}}, 40},
        VelocityCase{"SoundingLastOccurrence", 10.0, 60, {{1, 2, 60, 50}, {9.5, 10.5, 60, 30}}, 30},
        VelocityCase{"OnlyALaterOccurrence", 10.0, 60, {{11, 12, 60, 90}}, 90},
        VelocityCase{"SoundingNow", 10.0, 60, {{9.5, 10.5, 60, 50}, {12, 13, 60, 90}}, 50},
        VelocityCase{"NextIsNearer", 10.0, 60, {{8, 9, 60, 50}, {10.5, 11, 60, 90}}, 90},
        VelocityCase{"PreviousIsNearer", 10.0, 60, {{8, 9, 60, 50}, {11.5, 12, 60, 90}}, 50},
        VelocityCase{"TieGoesToTheNext", 10.0, 60, {{8, 9, 60, 50}, {11, 12, 60, 90}}, 90},
        VelocityCase{"OtherNotesDoNotCount", 10.0, 60,
                     {{8, 9, 60, 50}, {9.8, 10.2, 64, 10}, {10.1, 10.3, 64, 11}, {11.5, 12, 60, 90}}, 50}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlayRecording, NoteOnsAndOffsBuildRecords)
{
    PlayHarness h;
    h.load(fixtureSong());
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        w.ticks(10);
        const double t1 = h.song.songTime;
        s.playerNote(0x90, 60, 100);
        EXPECT_TRUE(s.input.held[60]);
        w.ticks(5);
        const double t2 = h.song.songTime;
        s.playerNote(0x90, 60, 90); // again, without a note-off between
        ASSERT_EQ(s.input.recordCount, 2);
        EXPECT_EQ(s.input.recording[0].start, t1);
        EXPECT_DOUBLE_EQ(s.input.recording[0].end, t2 - 0.005);
        EXPECT_EQ(s.input.recording[0].offStatus, 0x80);
        EXPECT_EQ(s.input.recording[0].offNote, 60);
        EXPECT_EQ(s.input.recording[0].offVelocity, 0);
        EXPECT_EQ(s.input.recording[1].end, 0.0);

        w.ticks(3);
        const double t3 = h.song.songTime;
        s.playerNote(0x80, 60, 33);
        EXPECT_FALSE(s.input.held[60]);
        EXPECT_EQ(s.input.recording[1].end, t3);
        EXPECT_EQ(s.input.recording[1].offVelocity, 33);
        EXPECT_DOUBLE_EQ(s.input.recording[0].end, t2 - 0.005) << "only the latest record closes";

        // Struck twice within 5 ms: the first record ends between the strikes, never
        // before it began.
        s.playerNote(0x90, 64, 80);
        s.playerNote(0x90, 64, 80);
        ASSERT_EQ(s.input.recordCount, 4);
        EXPECT_EQ(s.input.recording[2].end, s.input.recording[2].start);

        // A note-off of a note without a record records nothing.
        s.playerNote(0x80, 67, 0);
        EXPECT_EQ(s.input.recordCount, 4);
        EXPECT_EQ(h.sent().back(), noteOffMsg(67));
    });
}

TEST(PlayRecording, NotesDuringTheWaitSoundButAreNotRecordedOrHeld)
{
    PlayHarness h;
    h.load(fixtureSong());
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        w.ticks(50);
        w.keyDown('A');
        EXPECT_EQ(h.sent(), std::vector<std::uint32_t>{noteOnMsg(60, 100)});
        EXPECT_FALSE(s.input.held[60]);
        w.keyUp('A');
        EXPECT_EQ(h.sent().back(), noteOffMsg(60));
        EXPECT_EQ(s.input.recordCount, 0);
    });
}

TEST(PlayRecording, FullRecordingStillSoundsAndClosesRecords)
{
    PlayHarness h;
    h.load(fixtureSong()); // four song notes: room for 32 records
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        for (int i = 0; i < 31; ++i) {
            w.keyDown('A');
            w.ticks(1);
            w.keyUp('A');
            w.ticks(1);
        }
        w.keyDown('A'); // the last record there is room for, still open
        w.ticks(1);
        ASSERT_EQ(s.input.recordCount, 32);
        h.clearSent();
        w.keyDown('S');
        EXPECT_EQ(s.input.recordCount, 32);
        EXPECT_TRUE(s.input.held[62]);
        EXPECT_EQ(h.sentCount(), 1u);
        w.ticks(1);
        w.keyUp('A');
        EXPECT_EQ(s.input.recording[31].end, h.song.songTime);
        EXPECT_EQ(h.sentCount(), 2u);
    });
}

struct KeyCase {
    const char* name;
    bool playUnmarked;
    int key;
    int expected; // the note, 255 for none
};

class PlayKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(PlayKeys, KeyFindsItsNote)
{
    const KeyCase& c = GetParam();
    PlayHarness h;
    h.load(fixtureSong()); // 60 A, 62 S, 64 D, 67 F
    h.map().setMark(1, false);
    h.map().keyBinding[90] = 'Z'; // a note the part does not use
    h.map().keyBinding[91] = 'Z';
    h.options.playUnmarked = c.playUnmarked;
    h.run([&](FakePlayWindowPlatform&, PlayState& s) {
        EXPECT_EQ(s.noteForKeyInput(c.key), c.expected);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Lookups, PlayKeys,
    ::testing::Values(KeyCase{"MarkedLane", false, 'A', 60},
                      KeyCase{"UnmarkedLaneIsSilent", false, 'S', 255},
                      KeyCase{"UnmarkedLaneWithUnmarkedPlay", true, 'S', 62},
                      KeyCase{"UnlistedNoteNeedsUnmarkedPlay", false, 'Z', 255},
                      KeyCase{"UnlistedNoteLowestFirst", true, 'Z', 90},
                      KeyCase{"UnboundKey", true, 'M', 255},
                      KeyCase{"NoKeyNeverMatchesUnboundNotes", true, 0, 255}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PlayKeyboard, RepeatsAreIgnoredAndUnlanedNotesSoundWithoutRecord)
{
    PlayHarness h;
    h.load(fixtureSong());
    h.map().setMark(1, false);
    h.options.playUnmarked = 1;
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        w.keyDown('A');
        w.keyDown('A', true);
        w.keyDown('A', true);
        w.keyUp('A');
        w.keyDown('S'); // unmarked 62: sounds, no lane
        EXPECT_EQ(s.input.recordCount, 1);
        EXPECT_FALSE(s.input.held[62]);
        EXPECT_EQ(h.sent(), (std::vector<std::uint32_t>{noteOnMsg(60, 100), noteOffMsg(60),
                                                        noteOnMsg(62, 127)}));
    });
}

// X under load passes a held key's repeat on as a plain press: the key is down,
// so the press is a repeat all the same, for the notes and for R alike.
TEST(PlayKeyboard, APressWhileTheKeyIsDownIsARepeatUntilItsRelease)
{
    PlayHarness h;
    h.load(fixtureSong());
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        w.keyDown('A');
        w.pressWhileDown('A');
        w.pressWhileDown('A');
        w.keyUp('A');
        w.keyDown('A');
        w.keyUp('A');
        EXPECT_EQ(s.input.recordCount, 2);
        EXPECT_EQ(h.sent(), (std::vector<std::uint32_t>{noteOnMsg(60, 100), noteOffMsg(60),
                                                        noteOnMsg(60, 100), noteOffMsg(60)}));
        tickToEnd(w, s);
        w.keyDown('R');
        w.pressWhileDown('R');
        EXPECT_TRUE(s.replaying) << "the held R stopped the replay it started";
    });
}

TEST(PlayKeyboard, NotesAreIgnoredWhileOverOrReplaying)
{
    PlayHarness h;
    h.load(fixtureSong());
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        tickToEnd(w, s);
        h.clearSent();
        w.keyDown('A');
        w.keyDown('R');
        w.keyDown('A');
        w.keyUp('A');
        EXPECT_EQ(s.input.recordCount, 0);
        EXPECT_TRUE(h.sent().empty());
    });
}

// MIDI input comes through the real device holder's ring, fed by a fake driver port;
// the part is on channel index 3 unless a test chooses another, so that the rebuilt
// status shows.
struct MidiHarness : PlayHarness {
    explicit MidiHarness(int channel = 3)
    {
        load(songOfNotes({60, 62, 64}, channel), 1, channel);
        options.interfaceKind = playopt::kInterfaceMidi;
    }
    void deliver(FakePlayWindowPlatform& w, std::initializer_list<std::uint32_t> packed)
    {
        for (std::uint32_t m : packed)
            midi.inputs->last->deliver(m, 0);
        w.pump(); // the posted 963 wake-ups
    }
};

struct PartChannelCase {
    const char* name;
    int channel; // index 0 to 15
};

class PlayMidiChannel : public ::testing::TestWithParam<PartChannelCase> {};

TEST_P(PlayMidiChannel, DrainRebuildsTheStatusOnThePartChannel)
{
    const int ch = GetParam().channel;
    MidiHarness h(ch);
    h.map().remapMidi(2, 72); // 64 answers to input note 72
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        h.deliver(w, {noteOnMsg(60, 40, 0), packShort(0xB0, 7, 100), noteOnMsg(60, 0, 9),
                      noteOnMsg(72, 55, 5), noteOffMsg(72, 20, 5), noteOnMsg(64, 30)});
        // Without "Use MIDI Velocity" the song's velocity (100) is used, for offs too.
        EXPECT_EQ(h.sent(), (std::vector<std::uint32_t>{noteOnMsg(60, 100, ch), noteOffMsg(60, 100, ch),
                                                        noteOnMsg(64, 100, ch), noteOffMsg(64, 100, ch)}));
        EXPECT_EQ(s.input.recordCount, 2);
        EXPECT_EQ(s.input.recording[0].onStatus, 0x90 | ch);
        EXPECT_FALSE(MIDIDevices::instance()->peekInput().has_value());
    });
}

// Channel indexes 9 and 15 need the status's whole low nibble: the drums' channel and
// the last one.
INSTANTIATE_TEST_SUITE_P(Parts, PlayMidiChannel,
                         ::testing::Values(PartChannelCase{"ChannelIndex3", 3},
                                           PartChannelCase{"DrumChannelIndex9", 9},
                                           PartChannelCase{"LastChannelIndex15", 15}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlayMidi, OneWakeUpDrainsAFullRing)
{
    MidiHarness h;
    h.options.useMidiVelocity = 1;
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        for (int i = 0; i < 70; ++i) // the ring keeps 63 of them
            h.midi.inputs->last->deliver(i % 2 ? noteOffMsg(60, i) : noteOnMsg(60, i + 1), 0);
        ASSERT_EQ(w.pendingPosts(), 1u) << "one wake-up for everything queued before the drain";
        // Each sounded as it arrived, on the input's side, ring room or not.
        EXPECT_EQ(h.sentCount(), 70u);
        EXPECT_EQ(h.sent().back(), noteOffMsg(60, 69, 3));
        EXPECT_EQ(s.input.recordCount, 0) << "recorded only when the window drains the ring";
        w.deliver(msg::kMidiData);
        EXPECT_EQ(s.input.recordCount, 24) << "three song notes leave room for 24 records";
        EXPECT_EQ(h.sentCount(), 70u) << "draining records without sounding again";
    });
}

// A keyboard's pressure streams while the player holds keys; with the window busy it
// outruns the ring. Every note the recording opens must still end, and so must its
// replay and the take.
TEST(PlayMidi, PressureFloodWhileTheWindowIsBusyLeavesNoNoteOpen)
{
    MidiHarness h;
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        w.ticks(150); // 5.59 s after the input started: the stamps below have passed
        FakeMidiInputPort& keys = *h.midi.inputs->last;
        std::uint32_t ms = 5000;
        auto pressure = [&](int count) {
            for (int i = 0; i < count; ++i)
                keys.deliver(packShort(0xD0, static_cast<std::uint8_t>(i % 128), 0), ms++);
        };
        keys.deliver(noteOnMsg(60, 90), ms++);
        keys.deliver(noteOnMsg(62, 90), ms++);
        pressure(150);
        keys.deliver(noteOffMsg(60), ms++);
        pressure(150);
        keys.deliver(noteOffMsg(62), ms++);
        keys.deliver(noteOnMsg(64, 90), ms++);
        pressure(150);
        keys.deliver(noteOffMsg(64), ms++);
        w.pump(); // the window gets to the ring only now

        EXPECT_EQ(s.input.recordCount, 3);
        for (int i = 0; i < s.input.recordCount; ++i)
            EXPECT_GT(s.input.recording[i].end, s.input.recording[i].start) << "record " << i << " left open";
        for (int note : {60, 62, 64})
            EXPECT_FALSE(s.input.held[note]) << note;

        tickToEnd(w, s);
        h.clearSent();
        w.keyDown('R');
        for (int i = 0; i < 2000 && s.replaying; ++i)
            w.ticks(1);
        int sounding[128] = {};
        for (std::uint32_t m : h.midi.outputs->log->heard()) {
            const int note = (m >> 8) & 0x7F;
            if ((m & 0xF0) == 0x90 && ((m >> 16) & 0x7F) != 0)
                ++sounding[note];
            else if ((m & 0xE0) == 0x80)
                sounding[note] = 0;
        }
        for (int note : {60, 62, 64})
            EXPECT_EQ(sounding[note], 0) << "the replay left " << note << " sounding";
    });
}

// The user-interface thread may be busy drawing a frame: a MIDI note sounds from
// the input's own thread all the same, and is recorded when the window gets to it.
TEST(PlayMidi, NoteSoundsFromTheInputsThreadWhileTheWindowIsBusy)
{
    MidiHarness h;
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        std::thread driver([&] { h.midi.inputs->last->deliver(noteOnMsg(62, 50), 3200); });
        driver.join();
        EXPECT_EQ(h.sent(), std::vector<std::uint32_t>{noteOnMsg(62, 100, 3)});
        EXPECT_EQ(s.input.recordCount, 0);
        w.pump();
        EXPECT_EQ(s.input.recordCount, 1);
        EXPECT_EQ(h.sentCount(), 1u);
    });
}

TEST(PlayMidi, OwnVelocityWithUseMidiVelocity)
{
    MidiHarness h;
    h.options.useMidiVelocity = 1;
    h.run([&](FakePlayWindowPlatform& w, PlayState&) {
        skipWait(w);
        h.deliver(w, {noteOnMsg(60, 40), noteOffMsg(60, 20), noteOnMsg(62, 0)});
        EXPECT_EQ(h.sent(), (std::vector<std::uint32_t>{noteOnMsg(60, 40, 3), noteOffMsg(60, 20, 3),
                                                        noteOffMsg(62, 0, 3)}));
    });
}

TEST(PlayMidi, UnmarkedPlayFindsTheFirstNoteBoundToTheInput)
{
    MidiHarness h;
    h.map().setMark(0, false);
    h.options.playUnmarked = 1;
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        h.deliver(w, {noteOnMsg(60, 40), noteOnMsg(100, 40)});
        EXPECT_EQ(h.sent(), (std::vector<std::uint32_t>{noteOnMsg(60, 127, 3), noteOnMsg(100, 127, 3)}));
        EXPECT_EQ(s.input.recordCount, 0);
    });
}

TEST(PlayMidi, InputWhileOverOrReplayingIsDiscarded)
{
    MidiHarness h;
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        tickToEnd(w, s);
        h.clearSent();
        h.deliver(w, {noteOnMsg(60, 40), noteOffMsg(60)});
        w.keyDown('R');
        h.deliver(w, {noteOnMsg(62, 40)});
        EXPECT_FALSE(MIDIDevices::instance()->peekInput().has_value());
        w.keyDown('R');
        w.keyDown(' ');
        w.deliver(msg::kMidiData); // a late wake-up finds nothing stale
        const std::vector<std::uint32_t> sent = h.sent();
        EXPECT_TRUE(std::none_of(sent.begin(), sent.end(), [](std::uint32_t m) { return (m & 0xE0) == 0x80; }));
        EXPECT_EQ(s.input.recordCount, 0);
    });
}

TEST(PlayMidi, NextPlayHearsNothingLeftInTheInputByTheLastOne)
{
    MidiHarness h;
    h.run(
        [&](FakePlayWindowPlatform& w, PlayState&) {
            skipWait(w);
            // Played just as the window closes: queued, their wake-ups never handled.
            h.midi.inputs->last->deliver(noteOnMsg(60, 40), 0);
            h.midi.inputs->last->deliver(noteOnMsg(62, 40), 0);
        },
        [&](PlayState& s) { ASSERT_EQ(s.input.recordCount, 0); });
    h.clearSent();
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        w.deliver(msg::kMidiData);
        EXPECT_TRUE(h.sent().empty()) << "notes of the last play";
        h.deliver(w, {noteOnMsg(64, 40)});
        EXPECT_EQ(h.sent(), std::vector<std::uint32_t>{noteOnMsg(64, 100, 3)});
        EXPECT_EQ(s.input.recordCount, 1);
    });
}

TEST(PlayMidi, InputIsDroppedWhenTheKeyboardIsTheInterface)
{
    MidiHarness h;
    h.options.interfaceKind = playopt::kInterfaceKeyboard;
    h.run([&](FakePlayWindowPlatform& w, PlayState&) {
        skipWait(w);
        // The input is not opened for keyboard play; a stray wake-up does nothing.
        EXPECT_EQ(w.deliver(msg::kMidiData), 0);
        EXPECT_TRUE(h.sent().empty());
    });
    EXPECT_TRUE(h.midi.inputs->steps.empty());
}

struct GamepadHarness : PlayHarness {
    std::shared_ptr<FakeController> pad;
    GamepadHarness()
    {
        pad = gamepad.backend->add(L"Pad");
        GamepadInput::instance()->enumerate();
        load(fixtureSong()); // lanes 60, 62, 64, 67
        map().bindButton(0, 3); // 60
        map().bindButton(3, 5); // 67
        options.interfaceKind = playopt::kInterfaceGamepad;
    }
};

TEST(PlayGamepad, ButtonChangesPlayTheirNotesOnlyWhilePlaying)
{
    GamepadHarness h;
    ASSERT_NE(GamepadInput::instance()->device, nullptr);
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        h.pad->down[3] = true;
        w.ticks(175);
        EXPECT_EQ(h.pad->polls, 0) << "not polled during the wait";
        EXPECT_TRUE(h.sent().empty());

        w.ticks(1); // the held button is a press now
        h.pad->down[7] = true; // no lane has button 7
        w.ticks(1);
        h.pad->down[3] = false;
        h.pad->down[5] = true;
        w.ticks(1);
        w.ticks(1);
        EXPECT_EQ(h.sent(), (std::vector<std::uint32_t>{noteOnMsg(60, 100), noteOffMsg(60),
                                                        noteOnMsg(67, 60)}));
        EXPECT_EQ(s.input.recordCount, 2);

        tickToEnd(w, s);
        const int polls = h.pad->polls;
        h.pad->down[5] = false;
        w.ticks(5);
        EXPECT_EQ(h.pad->polls, polls) << "not polled while over";

        // During the instant replay a press neither sounds nor joins the recording.
        w.keyDown('R');
        ASSERT_TRUE(s.replaying);
        w.ticks(20); // past the recorded notes, still before the song's first
        h.clearSent();
        h.pad->down[3] = true;
        w.ticks(5);
        h.pad->down[3] = false;
        w.ticks(5);
        ASSERT_TRUE(s.replaying);
        EXPECT_EQ(h.pad->polls, polls) << "not polled while replaying";
        EXPECT_EQ(s.input.recordCount, 2);
        EXPECT_TRUE(h.sent().empty());
    });
}

TEST(PlayGamepad, SharedButtonIsHandledOnceForEachLaneWithTheFirstLanesNote)
{
    GamepadHarness h;
    h.map().buttonBinding[64] = 3; // lanes 0 and 2 now share button 3
    h.run([&](FakePlayWindowPlatform& w, PlayState&) {
        skipWait(w);
        h.pad->down[3] = true;
        w.ticks(1);
        EXPECT_EQ(h.sent(), (std::vector<std::uint32_t>{noteOnMsg(60, 100), noteOnMsg(60, 100)}));
    });
}

TEST(PlayGamepad, FailedPollsDoNotPlayTheLastChangeAgain)
{
    GamepadHarness h;
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        h.pad->down[3] = true;
        w.ticks(1);
        h.pad->attached = false; // unplugged while the button is down
        w.ticks(3);
        EXPECT_EQ(h.sent(), std::vector<std::uint32_t>{noteOnMsg(60, 100)});
        EXPECT_EQ(s.input.recordCount, 1);

        h.pad->attached = true;
        h.pad->down[3] = false;
        w.ticks(1);
        EXPECT_EQ(h.sent().back(), noteOffMsg(60));
        EXPECT_EQ(h.sentCount(), 2u);
    });
}

TEST(PlayGamepad, NoDeviceNoPolls)
{
    PlayHarness h;
    h.load(fixtureSong());
    h.options.interfaceKind = playopt::kInterfaceGamepad;
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        w.ticks(10);
        EXPECT_EQ(s.input.recordCount, 0);
        EXPECT_TRUE(h.sent().empty());
    });
}

// The player's notes are recorded at the song time of the moment they arrived,
// between the steps: a key at its own time stamp, a MIDI note at the input's time
// stamp, a gamepad change at the poll that saw it. Each sounds at once.
TEST(PlayArrival, KeyIsRecordedAtItsOwnTimeStamp)
{
    PlayHarness h;
    h.load(fixtureSong());
    h.options.tempoChoice = 1; // Normal: 0.75
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        w.ticks(100);
        const SteadyTime pressed = h.window.clock.now() + std::chrono::microseconds(4321);
        h.window.clock.advance(0.0123); // delivered 8 ms after it arrived
        h.window.keyTime = pressed;
        const std::size_t before = h.midi.outputs->log->entries.size();
        w.keyDown('A');
        h.window.clock.advance(0.2);
        h.window.keyTime = h.window.clock.now();
        w.keyUp('A');
        ASSERT_EQ(s.input.recordCount, 1);
        EXPECT_NEAR(s.input.recording[0].start, s.transport.clock.songTimeAt(pressed), 1e-9);
        EXPECT_NEAR(s.input.recording[0].start, -2.0 + 0.75 * (h.window.clock.seconds() - 0.2 - 0.0123 + 0.004321 - 3.0),
                    1e-8);
        EXPECT_NEAR(s.input.recording[0].end, s.transport.clock.songTimeAt(*h.window.keyTime), 1e-9);
        const auto& sounded = h.midi.outputs->log->entries.at(before);
        EXPECT_FALSE(sounded.at.has_value()) << "the player's note sounds at once";
        EXPECT_EQ(sounded.packed, noteOnMsg(60, 100));
    });
}

TEST(PlayArrival, MidiNoteIsRecordedAtTheInputsTimeStamp)
{
    PlayHarness h;
    h.load(fixtureSong());
    h.options.interfaceKind = playopt::kInterfaceMidi;
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        MIDIDevices& devices = *MIDIDevices::instance();
        const SteadyTime inputStart = devices.inputStartedAt;
        EXPECT_EQ(inputStart, TestClock::at(0.0));
        skipWait(w);
        w.ticks(150); // 5.59 s after the input started
        // Stamped 5,571 ms and 5,580 ms after the start; handled together later.
        h.midi.inputs->last->deliver(noteOnMsg(60, 90), 5571);
        h.midi.inputs->last->deliver(noteOffMsg(60), 5580);
        h.window.clock.advance(0.010);
        w.pump();
        ASSERT_EQ(s.input.recordCount, 1);
        EXPECT_NEAR(s.input.recording[0].start, -2.0 + (5.5715 - 3.0), 1e-9);
        EXPECT_NEAR(s.input.recording[0].end, -2.0 + (5.5805 - 3.0), 1e-9);
        // A stamp that claims to be later than now counts as now.
        h.midi.inputs->last->deliver(noteOnMsg(62, 90), 60000);
        w.pump();
        ASSERT_EQ(s.input.recordCount, 2);
        EXPECT_NEAR(s.input.recording[1].start, s.transport.clock.songTimeAt(h.window.clock.now()), 1e-9);
    });
}

// In the last hand-ahead before a loop's jump back the song is still before the
// jump: a MIDI note played then sounds (on the input's thread) and is recorded (on
// the window's) at one song time, so with one velocity. The part's 60 is soft near
// the loop's start (0.5 s) and loud near its end (2.5 s).
TEST(PlayArrival, MidiNoteAroundALoopJumpSoundsAsLoudAsItIsRecorded)
{
    SmfTrack part;
    part.noteOn(0, 0, 60, 20).noteOff(100, 0, 60).noteOn(2900, 0, 60, 110).noteOff(100, 0, 60).end();
    PlayHarness h;
    h.load(SmfBuilder(1, 1000).track(conductorTrack()).track(part).build());
    h.options.interfaceKind = playopt::kInterfaceMidi;
    const struct {
        double fromJump; // real seconds from the jump's moment
        int velocity;
    } cases[] = {{-0.090, 110}, {-0.040, 110}, {-0.002, 110}, {0.001, 20}, {0.030, 20}};
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        s.loop.setLoopStart(0.5);
        s.loop.setLoopEnd(2.5);
        for (int i = 0; i < 1000 && !s.transport.jumpPending; ++i)
            w.ticks(1);
        ASSERT_TRUE(s.transport.jumpPending);
        const SteadyTime jump = s.transport.jumpMoment;
        const SteadyTime inputStart = MIDIDevices::instance()->inputStartedAt;
        const FakeMidiOutputLog& log = *h.midi.outputs->log;
        for (const auto& c : cases) {
            const auto stampMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                jump + std::chrono::duration_cast<SteadyTime::duration>(std::chrono::duration<double>(c.fromJump)) -
                inputStart);
            // The entry's arrival is the middle of its millisecond.
            const SteadyTime arrival = inputStart + stampMs + std::chrono::microseconds(500);
            if (h.window.clock.now() < arrival)
                h.window.clock.advance(std::chrono::duration<double>(arrival - h.window.clock.now()).count() + 1e-6);
            const std::size_t sentBefore = log.entries.size();
            const int recordsBefore = s.input.recordCount;
            h.midi.inputs->last->deliver(noteOnMsg(60, 64), static_cast<std::uint32_t>(stampMs.count()));
            w.pump();
            // The note sounds at once; one held at the jump also gets its note-off
            // handed for the jump's moment.
            ASSERT_GT(log.entries.size(), sentBefore) << c.fromJump;
            ASSERT_EQ(s.input.recordCount, recordsBefore + 1) << c.fromJump;
            const TimedNote& kept = s.input.recording[s.input.recordCount - 1];
            const double fromJump = s.transport.clock.factor() * std::chrono::duration<double>(arrival - jump).count();
            EXPECT_NEAR(kept.start, (c.fromJump < 0.0 ? 2.5 : 0.5) + fromJump, 1e-9) << c.fromJump;
            EXPECT_EQ(kept.onVelocity, c.velocity) << c.fromJump;
            EXPECT_EQ(log.entries[sentBefore].packed, noteOnMsg(60, kept.onVelocity)) << c.fromJump;
        }
    });
}

// An output that stops taking messages mid-play (a stalled server) is said once on
// the play's own line, and once when it moves again; the play goes on meanwhile.
TEST(PlayOutput, AStalledOutputIsSaidOnceAndItsReturnOnce)
{
    PlayHarness h;
    h.load(fixtureSong());
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        w.ticks(10);
        EXPECT_TRUE(s.notices.deviceNotices.empty());
        h.midi.outputs->log->stalled = true;
        w.ticks(10);
        ASSERT_EQ(s.notices.deviceNotices.size(), 1u);
        EXPECT_EQ(s.notices.deviceNotices[0].rfind(L"MIDI output not responding: ", 0), 0u) << s.notices.deviceNotices[0];
        EXPECT_EQ(s.notices.lineAt(h.window.clock.now()), s.notices.deviceNotices[0]);
        EXPECT_FALSE(s.songOver);
        h.midi.outputs->log->stalled = false;
        w.ticks(10);
        ASSERT_EQ(s.notices.deviceNotices.size(), 2u);
        EXPECT_EQ(s.notices.deviceNotices[1].rfind(L"MIDI output responding again: ", 0), 0u) << s.notices.deviceNotices[1];
    });
}

TEST(PlayArrival, GamepadChangeIsRecordedAtThePollThatSawIt)
{
    PlayHarness h;
    auto pad = h.gamepad.backend->add(L"Pad");
    GamepadInput::instance()->enumerate();
    h.load(fixtureSong());
    h.map().bindButton(0, 3); // 60
    h.options.interfaceKind = playopt::kInterfaceGamepad;
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        w.ticks(20);
        pad->down[3] = true;
        h.window.tickSeconds = 0.0031; // the next step comes early
        w.ticks(1);
        ASSERT_EQ(s.input.recordCount, 1);
        EXPECT_NEAR(s.input.recording[0].start, s.transport.clock.songTimeAt(h.window.clock.now()), 1e-9);
        EXPECT_NEAR(s.input.recording[0].start, h.song.songTime, 1e-9);
    });
}

// Between the steps the gamepad's own poll timer finds a change within a
// millisecond: sounded and recorded then, not at the next step. It keeps the
// step's rules: nothing during the wait, while over or while replaying.
TEST(PlayArrival, GamepadPollBetweenStepsPlaysAndRecordsTheChangeThen)
{
    GamepadHarness h;
    h.options.tempoChoice = 1; // Normal: 0.75, so song time is not real time
    constexpr unsigned poll = PlayState::kGamepadPollTimerId;
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        EXPECT_EQ(h.window.window->pollTimersStarted,
                  (std::vector<std::pair<unsigned, unsigned>>{{poll, PlayState::kGamepadPollPeriodMs}}));
        h.pad->down[3] = true;
        w.pollTimer(poll, 0.001);
        EXPECT_EQ(h.pad->polls, 0) << "not polled during the wait";

        skipWait(w);
        w.ticks(20);
        h.pad->down[3] = false;
        w.ticks(1); // the step's poll ends the note held through the wait
        h.clearSent();
        const int recorded = s.input.recordCount;
        const double lastStep = h.song.songTime;
        h.pad->down[5] = true;
        w.pollTimer(poll, 0.004);
        EXPECT_EQ(h.sent(), std::vector<std::uint32_t>{noteOnMsg(67, 60)});
        ASSERT_EQ(s.input.recordCount, recorded + 1);
        EXPECT_NEAR(s.input.recording[recorded].start, s.transport.clock.songTimeAt(h.window.clock.now()), 1e-9);
        EXPECT_NEAR(s.input.recording[recorded].start - lastStep, 0.004 * 0.75, 1e-9);
        w.ticks(1);
        EXPECT_EQ(h.sentCount(), 1u) << "the step after it finds no change";

        tickToEnd(w, s);
        const int polls = h.pad->polls;
        h.pad->down[5] = false;
        w.pollTimer(poll, 0.001);
        w.keyDown('R');
        ASSERT_TRUE(s.replaying);
        w.pollTimer(poll, 0.001);
        EXPECT_EQ(h.pad->polls, polls) << "not polled while over or replaying";
    });
    EXPECT_NE(std::find(h.window.window->timersStopped.begin(), h.window.window->timersStopped.end(), poll),
              h.window.window->timersStopped.end());
}

TEST(PlayArrival, OnlyAGamepadPlayWithAGamepadStartsThePollTimer)
{
    for (const int kind : {playopt::kInterfaceKeyboard, playopt::kInterfaceMidi, playopt::kInterfaceGamepad}) {
        PlayHarness h; // no gamepad attached
        h.load(fixtureSong());
        h.options.interfaceKind = kind;
        h.run([&](FakePlayWindowPlatform&, PlayState&) {});
        EXPECT_TRUE(h.window.window->pollTimersStarted.empty()) << "interface " << kind;
    }
}

TEST(PlayArrival, AStampOlderThanTheLastRecordKeepsTheRecordingInOrder)
{
    PlayHarness h;
    h.load(fixtureSong());
    h.run([&](FakePlayWindowPlatform& w, PlayState& s) {
        skipWait(w);
        w.ticks(100);
        w.keyDown('A');
        h.window.keyTime = h.window.clock.now() - std::chrono::milliseconds(30);
        w.keyDown('S');
        ASSERT_EQ(s.input.recordCount, 2);
        EXPECT_EQ(s.input.recording[1].start, s.input.recording[0].start);
    });
}

} // namespace
