/*
 * Checks how a loaded song is listed as parts, played into a faked MIDI output and turned into the
 * player's note records. Many songs use one tick per millisecond, so their deltas read as
 * milliseconds. To play, a test loads a song, calls prepareForPlay and hands times to advanceTo,
 * which moves the track cursors and sends what is due; a lane table decides which notes of the
 * selected part are left to the player. The record tests give buildTimedNotes the same kind of
 * table and compare with hand-made records or a plain second implementation.
 */
#include "FakeMidiPorts.h"
#include "MIDIFile.h"
#include "SongFixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace {

// A part's key is track * 16 + channel, with the channel counted from 0 while the label counts
// from 1: track 2, channel 2 gives 34 and "Channel 3". Parts come in channel order within a track,
// so channel 0 precedes channel 9 although its note comes later. The controller on channel 4 makes
// no part, but the lone note-off of the bass does.
TEST(SongParts, ListsEveryTrackAndChannelWithNotes)
{
    SmfTrack unnamed; // track 0: first and tenth channels
    unnamed.noteOn(0, 9, 36, 100).controller(0, 4, 7, 100).noteOn(0, 0, 60, 100).noteOff(10, 0, 60).end();
    SmfTrack conductor; // track 1: no notes
    conductor.name(0, "Conductor").tempo(0, 500000).end();
    SmfTrack bass; // track 2: third channel
    bass.name(0, "Bass").noteOff(0, 2, 40).end();

    MIDIFile song;
    ASSERT_TRUE(loadImage(song, SmfBuilder(1, 96).track(unnamed).track(conductor).track(bass).build()));
    const std::vector<SongPart> parts = song.listParts();
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].key, 0);
    EXPECT_EQ(parts[0].label, L"Track 0 Channel 1");
    EXPECT_EQ(parts[1].key, 9);
    EXPECT_EQ(parts[1].label, L"Track 0 Channel 10");
    EXPECT_EQ(parts[2].key, 34);
    EXPECT_EQ(parts[2].label, L"Bass Channel 3");
}

TEST(SongParts, NameWithPercentSignsIsNotAFormat)
{
    SmfTrack t;
    t.name(0, "100% %s %n").noteOn(0, 0, 60, 1).end();
    MIDIFile song;
    ASSERT_TRUE(loadImage(song, SmfBuilder(0, 96).track(t).build()));
    ASSERT_EQ(song.listParts().size(), 1u);
    EXPECT_EQ(song.listParts()[0].label, L"100% %s %n Channel 1");
}

// Counted are the note-ons of the asked channel that have a velocity: 60 twice and 127 once. The
// note-off of 61, the silent note-on of 62 and the note on channel 1 stay out.
TEST(SongParts, CountsNoteOnsOfOneChannel)
{
    SmfTrack t;
    t.noteOn(0, 0, 60, 100).noteOn(0, 0, 60, 90).noteOn(0, 0, 127, 1).noteOff(0, 0, 61, 50);
    t.raw({0x00, 0x90, 62, 0}).noteOn(0, 1, 60, 100).end();
    MIDIFile song;
    ASSERT_TRUE(loadImage(song, SmfBuilder(0, 96).track(t).build()));
    int counts[128];
    // The sevens would show in a slot the call failed to reset. The second call below reuses the
    // array for the same reason: it must give 1, not 3.
    std::fill(std::begin(counts), std::end(counts), 7);
    song.tracks[0]->countNoteOns(0, counts);
    for (int n = 0; n < 128; ++n) {
        const int expected = n == 60 ? 2 : n == 127 ? 1 : 0;
        EXPECT_EQ(counts[n], expected) << n;
    }
    song.tracks[0]->countNoteOns(1, counts);
    EXPECT_EQ(counts[60], 1);
}

TEST(SongCursor, SpeedFactorScalesTheClock)
{
    EXPECT_EQ(speedFactor(0), 1.0);
    EXPECT_EQ(speedFactor(1), 0.75);
    EXPECT_EQ(speedFactor(2), 0.5);
    EXPECT_EQ(speedFactor(3), 0.33);
    EXPECT_EQ(speedFactor(4), 1.0);
    EXPECT_EQ(speedFactor(-1), 1.0);

    FakeMidiSetup midi;
    MIDIFile song;
    ASSERT_TRUE(loadImage(song, millisecondSong(SmfTrack{})));
    song.prepareForPlay();
    song.tempoChoice = 2;
    const SongClock clock = clockFromNow(speedFactor(song.tempoChoice));
    const LaneTable lanes;
    for (int i = 1; i <= 10; ++i) {
        // Moments are computed from the clock's start and not waited for, so the result does not
        // depend on how fast the test runs: ten steps of 5 ms are 50 ms, at half speed 0.025 s of
        // song.
        const double now = clock.songTimeAt(clock.startMoment() + std::chrono::milliseconds(5 * i));
        song.advanceTo(now, now, clock, lanes.lanes);
    }
    EXPECT_NEAR(song.songTime, 0.025, 1e-9);
}

TEST(SongCursor, SendsEventsOneMillisecondAhead)
{
    // Division 10000 at 60 beats per minute: a tick is 0.1 ms.
    SmfTrack t;
    // The controllers fall at 1.0010 s and 1.0011 s. Advancing to 1.0 reaches the first, right at
    // the end of the one-millisecond lead, and leaves the second.
    t.tempo(0, 1000000).controller(10010, 0, 1, 1).controller(1, 0, 1, 2);
    FakeMidiSetup midi;
    MIDIDevices::instance()->openOutput(0);
    MIDIFile song;
    ASSERT_TRUE(loadImage(song, SmfBuilder(0, 10000).track(t).build()));
    song.prepareForPlay();
    const LaneTable lanes;
    song.advanceTo(1.0, 1.0, clockFromNow(), lanes.lanes);
    EXPECT_EQ(midi.outputs->log->shorts(), (std::vector<std::uint32_t>{packShort(0xB0, 1, 1)}));
    // The tempo event is not in the track's event list, so index 1 is already the second
    // controller.
    EXPECT_EQ(song.tracks[0]->playIndex, 1);
    EXPECT_NEAR(song.tracks[0]->nextEventTime(), 1.0011, 1e-12);
}

TEST(SongCursor, EndOfTrackAndRewind)
{
    FakeMidiSetup midi;
    MIDIDevices::instance()->openOutput(0);
    SmfTrack t;
    t.controller(500, 0, 1, 1);
    MIDIFile song;
    ASSERT_TRUE(loadImage(song, millisecondSong(t)));
    song.prepareForPlay();
    const SongClock clock = clockFromNow();
    const LaneTable lanes;
    // A clock far past the end-of-track time must not step beyond the events.
    song.advanceTo(2e6, 2e6, clock, lanes.lanes);
    song.advanceTo(2e6 + 1.0, 2e6 + 1.0, clock, lanes.lanes);
    EXPECT_EQ(song.tracks[0]->playIndex, 1);
    EXPECT_EQ(song.tracks[0]->nextEventTime(), kNoMoreEvents);
    EXPECT_EQ(midi.outputs->log->shorts().size(), 1u);

    song.rewind();
    EXPECT_EQ(song.songTime, 0.0);
    EXPECT_EQ(song.tracks[0]->playIndex, 0);
    EXPECT_DOUBLE_EQ(song.tracks[0]->nextEventTime(), 0.5);
    // The play engine starts with a lead-in before time 0.
    song.prepareForPlay();
    song.advanceTo(-1.0, -1.0, clock, lanes.lanes);
    EXPECT_EQ(song.tracks[0]->playIndex, 0);

    // A restart after the end rewinds the cursor by itself.
    song.advanceTo(9.0, 9.0, clock, lanes.lanes);
    ASSERT_EQ(song.tracks[0]->playIndex, 1);
    song.prepareForPlay();
    EXPECT_EQ(song.songTime, 0.0);
    EXPECT_EQ(song.tracks[0]->playIndex, 0);
}

// Two tracks: the player's part is track 0, channel 1 (index 0); track 0 also
// holds a note on channel 2, track 1 is accompaniment with a controller and a
// system-exclusive event.
SmfBytes duet()
{
    // In seconds, the part's notes 60 and 62 sound from 0.1 to 0.2 and 48 from 0.25 to 0.3; in the
    // band 36 sounds from 0.15 to 0.4, with the system-exclusive event at 0.15.
    SmfTrack lead;
    lead.program(0, 0, 5)
        .noteOn(100, 0, 60, 100)
        .noteOn(0, 0, 62, 90)
        .noteOff(100, 0, 60, 30)
        .noteOff(0, 0, 62)
        .noteOn(50, 1, 48, 70)
        .noteOff(50, 1, 48)
        .end();
    SmfTrack band;
    band.controller(0, 2, 7, 100).noteOn(150, 2, 36, 80).sysex(0, 0xF0, {0x43, 0x10, 0xF7}).noteOff(250, 2, 36).end();
    return millisecondSong(lead, {band});
}

TEST(SongCursor, PlaysAWholeSongIntoThePort)
{
    using Kind = FakeMidiOutputLog::Kind;
    using Entry = FakeMidiOutputLog::Entry;
    // One clock serves the cases and the expected entries alike, since entries are compared with
    // their moments; a clock started per case would give other moments.
    const SongClock clock = clockFromNow();
    // Each event handed over with the moment the clock reaches its time.
    const auto at = [&](double time, Kind kind, std::uint32_t packed, std::vector<std::uint8_t> bytes = {}) {
        return Entry{kind, packed, std::move(bytes), clock.momentOf(time)};
    };
    const Entry program = at(0.0, Kind::Short, packShort(0xC0, 5, 0));
    const Entry volume = at(0.0, Kind::Short, packShort(0xB2, 7, 100));
    const Entry on60 = at(0.1, Kind::Short, packShort(0x90, 60, 100));
    const Entry on62 = at(0.1, Kind::Short, packShort(0x90, 62, 90));
    const Entry off60 = at(0.2, Kind::Short, packShort(0x80, 60, 30));
    const Entry off62 = at(0.2, Kind::Short, packShort(0x80, 62, 0));
    const Entry on48 = at(0.25, Kind::Short, packShort(0x91, 48, 70));
    const Entry off48 = at(0.3, Kind::Short, packShort(0x81, 48, 0));
    const Entry on36 = at(0.15, Kind::Short, packShort(0x92, 36, 80));
    const Entry off36 = at(0.4, Kind::Short, packShort(0x82, 36, 0));
    const Entry sysex = at(0.15, Kind::Long, 0, {0xF0, 0x43, 0x10, 0xF7});

    struct Case {
        const char* name;
        std::vector<int> laneNotes;
        bool mute;
        std::vector<Entry> expected;
    };
    // A note with a lane is left to the player, its note-off included. Muting removes the notes
    // outside the selected part, 48 on the other channel and 36 on the other track, but keeps
    // program, controller and system-exclusive events, and keeps 62 while it has no lane.
    const Case cases[] = {
        {"NoLanes", {}, false,
         {program, volume, on60, on62, on36, sysex, off60, off62, on48, off48, off36}},
        {"LaneForSixty", {60}, false, {program, volume, on62, on36, sysex, off62, on48, off48, off36}},
        {"LaneForSixtyMuted", {60}, true, {program, volume, on62, sysex, off62}},
        {"AllLanesMuted", {60, 62}, true, {program, volume, sysex}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeMidiSetup midi;
        MIDIDevices::instance()->openOutput(0);
        MIDIFile song;
        ASSERT_TRUE(loadImage(song, duet()));
        song.selectedTrack = 0;
        song.selectedChannel = 0;
        song.muteAccompaniment = c.mute;
        song.prepareForPlay();
        LaneTable lanes{};
        for (std::size_t i = 0; i < c.laneNotes.size(); ++i)
            lanes.lanes[c.laneNotes[i]] = static_cast<std::uint8_t>(i);
        // Every note-on of a step reaches the port before the next step's.
        for (int step = 1; step <= 12; ++step)
            song.advanceTo(0.05 * step, 0.05 * step, clock, lanes.lanes);
        // The small steps interleave the tracks by time, and within a step the entries come track
        // by track, so at 0 s the lead's program precedes the band's volume.
        EXPECT_EQ(midi.outputs->log->entries, c.expected);
    }
}

TEST(SongCursor, TracksAreSentInHeaderOrderWithinACall)
{
    FakeMidiSetup midi;
    MIDIDevices::instance()->openOutput(0);
    MIDIFile song;
    ASSERT_TRUE(loadImage(song, duet()));
    song.prepareForPlay();
    const LaneTable lanes;
    // A single call past the end sends the whole of track 0 before track 1, so note 36, due at
    // 0.15 s, comes after 48 has ended at 0.3 s. The log's order is then not the order of time.
    song.advanceTo(1.0, 1.0, clockFromNow(), lanes.lanes);
    const std::vector<std::uint32_t> expected = {
        packShort(0xC0, 5, 0), packShort(0x90, 60, 100), packShort(0x90, 62, 90), packShort(0x80, 60, 30),
        packShort(0x80, 62, 0), packShort(0x91, 48, 70), packShort(0x81, 48, 0), packShort(0xB2, 7, 100),
        packShort(0x92, 36, 80), packShort(0x82, 36, 0),
    };
    EXPECT_EQ(midi.outputs->log->shorts(), expected);
}

struct TimedNoteCase {
    const char* name;
    SmfTrack track;
    std::vector<TimedNote> expected;
};

// An end of 0.0 stands for a note still open; its off fields keep their defaults, while a closed
// note gets the channel and number of its note-on.
TimedNote note(double start, double end, int number, int velocity = 100, int release = 0, int channel = 0)
{
    TimedNote n;
    n.start = start;
    n.end = end;
    n.onStatus = static_cast<std::uint8_t>(0x90 | channel);
    n.onNote = static_cast<std::uint8_t>(number);
    n.onVelocity = static_cast<std::uint8_t>(velocity);
    if (end != 0.0) {
        n.offStatus = static_cast<std::uint8_t>(0x80 | channel);
        n.offNote = static_cast<std::uint8_t>(number);
        n.offVelocity = static_cast<std::uint8_t>(release);
    }
    return n;
}

std::vector<TimedNoteCase> timedNoteCases()
{
    std::vector<TimedNoteCase> cases;
    {
        // The second strike comes 4 ms after the first, inside the 5 ms window, so the first note
        // ends halfway between them: (1.0 + 1.004) / 2 = 1.002. A later re-strike, as in the next
        // case, ends the note at the strike itself.
        TimedNoteCase c{"RestrikeWithinFiveMilliseconds", {}, {note(1.0, 1.002, 60), note(1.004, 2.0, 60, 90, 40)}};
        c.track.noteOn(1000, 0, 60, 100).noteOn(4, 0, 60, 90).noteOff(996, 0, 60, 40);
        cases.push_back(c);
    }
    {
        TimedNoteCase c{"RestrikeLater", {}, {note(1.0, 1.5, 60), note(1.5, 0.0, 60, 90)}};
        c.track.noteOn(1000, 0, 60, 100).noteOn(500, 0, 60, 90);
        cases.push_back(c);
    }
    {
        TimedNoteCase c{"NoteOnClosesThenNoteOffClosesTheNext", {}, {note(1.0, 2.0, 60), note(2.0, 3.0, 60, 100, 64)}};
        c.track.noteOn(1000, 0, 60, 100).noteOn(1000, 0, 60, 100).noteOff(1000, 0, 60, 64).noteOff(10, 0, 60);
        cases.push_back(c);
    }
    {
        TimedNoteCase c{"SilentNoteOnCloses", {}, {note(0.1, 0.3, 62)}};
        // The two-byte delta 0x81 0x48 is 1 * 128 + 72 = 200 ticks, which puts the close at 0.3 s.
        c.track.noteOn(100, 0, 62, 100).raw({0x81, 0x48, 0x90, 62, 0});
        cases.push_back(c);
    }
    {
        // Left out are the note-off before any strike, note 65 for want of a lane and the note on
        // channel 1. The last note-off, with release 9, no longer finds an open record.
        TimedNoteCase c{"StrayNoteOffAndOtherNotes", {}, {note(0.2, 0.3, 64, 80, 5)}};
        c.track.noteOff(100, 0, 64).noteOn(100, 0, 64, 80).noteOn(0, 0, 65, 80).noteOn(0, 1, 64, 80);
        c.track.noteOff(100, 0, 64, 5).noteOff(0, 0, 64, 9);
        cases.push_back(c);
    }
    {
        // A record closed at time 0 still counts as open, so two records are
        // open together and a note-off closes only the earlier one.
        TimedNoteCase c{"ClosedAtZeroStaysOpen", {}, {note(0.0, 0.5, 60, 100, 7), note(0.0, 0.0, 60, 90)}};
        // Two strikes at 0 give the first record an end of (0 + 0) / 2 = 0, the very value that
        // means open.
        c.track.noteOn(0, 0, 60, 100).noteOn(0, 0, 60, 90).noteOff(500, 0, 60, 7);
        cases.push_back(c);
    }
    return cases;
}

TEST(SongTimedNotes, ClosingRules)
{
    const LaneTable lanes{60, 62, 64};
    for (TimedNoteCase& c : timedNoteCases()) {
        SCOPED_TRACE(c.name);
        MIDIFile song;
        ASSERT_TRUE(loadImage(song, millisecondSong(c.track)));
        song.selectedTrack = 0;
        song.selectedChannel = 0;
        int count = -1;
        double length = -1.0;
        std::unique_ptr<TimedNote[]> notes = song.buildTimedNotes(lanes.lanes, count, length);
        ASSERT_NE(notes, nullptr);
        ASSERT_EQ(count, static_cast<int>(c.expected.size()));
        for (int i = 0; i < count; ++i) {
            SCOPED_TRACE(i);
            const TimedNote& got = notes[i];
            const TimedNote& want = c.expected[i];
            EXPECT_NEAR(got.start, want.start, 1e-12);
            EXPECT_NEAR(got.end, want.end, 1e-12);
            EXPECT_EQ(got.onStatus, want.onStatus);
            EXPECT_EQ(got.onNote, want.onNote);
            EXPECT_EQ(got.onVelocity, want.onVelocity);
            if (want.end != 0.0) {
                EXPECT_EQ(got.offStatus, want.offStatus);
                EXPECT_EQ(got.offNote, want.offNote);
                EXPECT_EQ(got.offVelocity, want.offVelocity);
            }
        }
    }
}

// Some writers store velocities of 0xCC or 0xFF and controller values of 0xFF.
// Every such event is kept; what is sent and what the play's records carry are the
// low seven bits (0xCC plays as 76), and a note number of 0x80 or more is sent the
// same way but has no lane and is not counted.
TEST(SongTimedNotes, DataBytesWithTheTopBitSetAreKeptAndSentAsSevenBits)
{
    // Masked with 0x7F, 0xCC gives 76, 0xFF gives 127, 0x85 gives 5 and 0xBC gives 60. Lanes and
    // counts go by the unmasked note number, so 0xBC is not taken for the real 60 although it is
    // sent as 60.
    SmfTrack t;
    t.noteOn(0, 0, 60, 0xCC).controller(0, 0, 7, 0xFF).noteOff(100, 0, 60, 0xFF);
    t.noteOn(0, 0, 62, 0xFF).noteOff(100, 0, 62, 0x40);
    t.noteOn(0, 0, 0xBC, 0x40).program(0, 0, 0x85).noteOff(100, 0, 0xBC);
    t.noteOn(0, 0, 64, 100).noteOn(100, 0, 64, 0x80).end(); // 0x80 is velocity 0: a note-off
    const SmfBytes image = millisecondSong(t);

    FakeMidiSetup midi;
    MIDIDevices::instance()->openOutput(0);
    MIDIFile song;
    ASSERT_TRUE(loadImage(song, image));
    const MIDITrack& track = *song.tracks[0];
    // Eight of the eleven listed events are notes; the others are the controller, the program
    // change and the end of track. The tempo event put in front is not listed.
    EXPECT_EQ(track.noteEventCount, 8);
    EXPECT_EQ(track.eventCount(), 11);
    ASSERT_EQ(song.listParts().size(), 1u);
    EXPECT_EQ(song.listParts()[0].label, L"Track 0 Channel 1");

    int counts[128];
    track.countNoteOns(0, counts);
    for (int n = 0; n < 128; ++n)
        EXPECT_EQ(counts[n], (n == 60 || n == 62 || n == 64) ? 1 : 0) << n; // 0xBC is not a second 60

    song.selectedTrack = 0;
    song.selectedChannel = 0;
    const LaneTable lanes{60, 62, 64};
    int count = 0;
    double length = 0.0;
    std::unique_ptr<TimedNote[]> notes = song.buildTimedNotes(lanes.lanes, count, length);
    ASSERT_EQ(count, 3);
    // The columns are note, on velocity, off status and off velocity. The row of 64 ends in 0
    // because a note-on with masked velocity 0 closed it.
    const int expected[3][4] = {{60, 76, 0x80, 127}, {62, 127, 0x80, 64}, {64, 100, 0x80, 0}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(notes[i].onStatus, 0x90);
        EXPECT_EQ(notes[i].onNote, expected[i][0]);
        EXPECT_EQ(notes[i].onVelocity, expected[i][1]);
        EXPECT_EQ(notes[i].offStatus, expected[i][2]);
        EXPECT_EQ(notes[i].offNote, expected[i][0]);
        EXPECT_EQ(notes[i].offVelocity, expected[i][3]);
        EXPECT_NEAR(notes[i].end - notes[i].start, 0.1, 1e-12);
    }

    const std::vector<std::uint32_t> everything = {
        packShort(0x90, 60, 76),   packShort(0xB0, 7, 127), packShort(0x80, 60, 127), packShort(0x90, 62, 127),
        packShort(0x80, 62, 64),   packShort(0x90, 60, 64), packShort(0xC0, 5, 0),    packShort(0x80, 60, 0),
        packShort(0x90, 64, 100),  packShort(0x80, 64, 0),
    };
    song.prepareForPlay();
    song.advanceTo(1.0, 1.0, clockFromNow(), LaneTable().lanes);
    EXPECT_EQ(midi.outputs->log->shorts(), everything);

    // With lanes the part's notes are the player's, but note 0xBC has none and plays.
    midi.outputs->log->clear();
    // Takes the cursor back to the start; without it the second pass would have nothing left to
    // send.
    song.prepareForPlay();
    song.advanceTo(1.0, 1.0, clockFromNow(), lanes.lanes);
    const std::vector<std::uint32_t> accompaniment = {packShort(0xB0, 7, 127), packShort(0x90, 60, 64),
                                                      packShort(0xC0, 5, 0), packShort(0x80, 60, 0)};
    EXPECT_EQ(midi.outputs->log->shorts(), accompaniment);
}

// The closing rules applied literally: every note-on walks every earlier record of
// its note. The song's own list must give exactly these records.
std::vector<TimedNote> closeLiterally(const MIDITrack& track, const std::uint8_t (&laneOfNote)[128], int channel)
{
    std::vector<TimedNote> records;
    for (const MIDIEvent* event : track.events) {
        if (!event->isNote())
            continue;
        const auto* n = static_cast<const MIDINote*>(event);
        // The range test comes before the lookup, since the table has 128 slots and a stored note
        // number can be larger.
        if (n->channel != channel || n->data1 > 127 || laneOfNote[n->data1] == 255)
            continue;
        const auto off = static_cast<std::uint8_t>(0x80 | channel);
        // Here status is the upper half of the status byte. No velocity is tested: the code relies
        // on silent note-ons having become note-offs when the song was loaded.
        if (n->status == 9) {
            // A note-on closes all open records of its note, so this loop has no break, unlike the
            // one for note-offs.
            for (TimedNote& r : records) {
                if (r.onNote != n->data1 || r.end != 0.0)
                    continue;
                r.end = (n->time - 0.005 > r.start) ? n->time : (r.start + n->time) / 2.0;
                r.offStatus = off;
                r.offNote = n->data1;
                r.offVelocity = 0;
            }
            TimedNote added;
            added.start = n->time;
            added.onStatus = static_cast<std::uint8_t>(0x90 | channel);
            added.onNote = n->data1;
            added.onVelocity = n->data2 & 0x7F;
            records.push_back(added);
        } else {
            for (TimedNote& r : records) {
                if (r.onNote != n->data1 || r.end != 0.0)
                    continue;
                r.end = n->time;
                r.offStatus = off;
                r.offNote = n->data1;
                r.offVelocity = n->data2 & 0x7F;
                // Stops at the earliest open record; later ones wait for a note-off of their own.
                break;
            }
        }
    }
    return records;
}

// Songs full of strikes at one time, strikes inside the re-strike window, note-offs
// at time 0 and stray note-offs, of a few notes on two channels.
TEST(SongTimedNotes, SameRecordsAsTheClosingRulesLiterally)
{
    // A fixed seed gives the same 200 songs on each run, so the song number of a failure can be
    // used to find it again.
    std::uint32_t seed = 12345;
    auto next = [&seed](std::uint32_t range) {
        // Unsigned arithmetic wraps at 32 bits by definition. The shift drops the lowest bits,
        // whose pattern repeats soonest in a generator of this kind.
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    };
    // Four zeros in ten pile strikes onto one moment; 1 to 6 ms lie around the 5 ms window, and
    // 250 lies far outside it.
    const std::uint32_t deltas[] = {0, 0, 0, 0, 1, 2, 4, 5, 6, 250};
    const LaneTable lanes{60, 61, 62};
    for (int song = 0; song < 200; ++song) {
        SCOPED_TRACE(song);
        SmfTrack t;
        const int events = 1 + static_cast<int>(next(300));
        // A third of the songs stay at tick 0 throughout, a third for their first half.
        const int atZero = song % 3 == 0 ? events : song % 3 == 1 ? events / 2 : 0;
        for (int i = 0; i < events; ++i) {
            const std::uint32_t delta = i < atZero ? 0 : deltas[next(10)];
            const int channel = next(5) == 0 ? 1 : 0;
            const int number = 60 + static_cast<int>(next(4)); // 63 has no lane
            // About one velocity in three is 0. The others run from 1 to 255 and so include bytes
            // with the top bit set, such as 0x80, which is velocity 0 once masked.
            const int velocity = static_cast<int>(next(3)) == 0 ? 0 : 1 + static_cast<int>(next(255));
            if (next(2) == 0)
                t.noteOn(delta, channel, number, velocity);
            else
                t.noteOff(delta, channel, number, velocity);
        }
        MIDIFile file;
        ASSERT_TRUE(loadImage(file, millisecondSong(t)));
        file.selectedTrack = 0;
        file.selectedChannel = 0;
        int count = 0;
        double length = 0.0;
        std::unique_ptr<TimedNote[]> got = file.buildTimedNotes(lanes.lanes, count, length);
        const std::vector<TimedNote> want = closeLiterally(*file.tracks[0], lanes.lanes, 0);
        ASSERT_EQ(count, static_cast<int>(want.size()));
        for (int i = 0; i < count; ++i) {
            const TimedNote& g = got[i];
            const TimedNote& w = want[static_cast<std::size_t>(i)];
            // Comparing the bits asks for the identical value. A tolerance would hide a different
            // order of arithmetic, and a plain == would take 0.0 and -0.0 as equal.
            ASSERT_EQ(std::bit_cast<std::uint64_t>(g.start), std::bit_cast<std::uint64_t>(w.start)) << i;
            ASSERT_EQ(std::bit_cast<std::uint64_t>(g.end), std::bit_cast<std::uint64_t>(w.end)) << i;
            ASSERT_EQ((std::array<int, 6>{g.onStatus, g.onNote, g.onVelocity, g.offStatus, g.offNote, g.offVelocity}),
                      (std::array<int, 6>{w.onStatus, w.onNote, w.onVelocity, w.offStatus, w.offNote, w.offVelocity}))
                << i;
        }
    }
}

TEST(SongTimedNotes, PartOfAFormatZeroSongAndItsLength)
{
    SmfTrack both;
    // Note 36 sounds from 0.1 to 0.2 s, the last notes end at 0.3 s and the end of track follows
    // 300 ticks later, at 0.6 s, which is the length. Note 60 has a lane below but lies on channel
    // 0, outside the chosen part.
    both.noteOn(100, 0, 60, 100).noteOn(0, 9, 36, 110).noteOff(100, 9, 36).noteOn(0, 9, 38, 90).noteOff(100, 0, 60);
    both.noteOff(0, 9, 38).end(300);
    MIDIFile song;
    ASSERT_TRUE(loadImage(song, millisecondSong(both, {}, 0)));
    song.selectedTrack = 0;
    song.selectedChannel = 9;
    // The clock and the cursor are moved off their start on purpose, to show that buildTimedNotes
    // brings both back.
    song.songTime = 5.0;
    song.tracks[0]->playIndex = 3;

    // Note 38 has no lane: it stays out of the list (the cursor plays it).
    const LaneTable lanes{36, 60};
    int count = 0;
    double length = 0.0;
    std::unique_ptr<TimedNote[]> notes = song.buildTimedNotes(lanes.lanes, count, length);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(notes[0].onStatus, 0x99);
    EXPECT_EQ(notes[0].onNote, 36);
    EXPECT_EQ(notes[0].offStatus, 0x89);
    EXPECT_NEAR(notes[0].end, 0.2, 1e-12);
    EXPECT_NEAR(length, 0.6, 1e-12);
    EXPECT_EQ(song.songTime, 0.0);
    EXPECT_EQ(song.tracks[0]->playIndex, 0);

}

TEST(SongTimedNotes, SongLengthIsTheLatestTrackEnd)
{
    MIDIFile song;
    ASSERT_TRUE(loadImage(song, duet()));
    const LaneTable lanes{60};
    int count = 0;
    double length = 0.0;
    song.selectedTrack = 0;
    song.selectedChannel = 0;
    // The returned records are dropped at once, as count and length are what matters here. The
    // length of 0.4 s comes from the band's last note-off, although the selected part is in track
    // 0.
    song.buildTimedNotes(lanes.lanes, count, length);
    EXPECT_EQ(count, 1);
    EXPECT_NEAR(length, 0.4, 1e-12);

    // A part outside the song gives no notes but still the length.
    song.selectedTrack = 7;
    std::unique_ptr<TimedNote[]> notes = song.buildTimedNotes(lanes.lanes, count, length);
    // No notes still means a non-null array, so emptiness is told by the count.
    EXPECT_NE(notes, nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_NEAR(length, 0.4, 1e-12);

    // The longest track need not be the last one.
    SmfTrack longer;
    // This track ends at 0.9 s and the second at 0.1 s. The second is selected, so a length taken
    // from the last track or from the chosen one would come out as 0.1.
    longer.noteOn(0, 0, 60, 100).end(900);
    SmfTrack shorter;
    shorter.noteOn(100, 1, 60, 100).end();
    ASSERT_TRUE(loadImage(song, millisecondSong(longer, {shorter})));
    song.selectedTrack = 1;
    song.buildTimedNotes(lanes.lanes, count, length);
    EXPECT_NEAR(length, 0.9, 1e-12);
}

} // namespace
