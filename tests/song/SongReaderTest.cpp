#include "MIDIFile.h"
#include "MessageRecorder.h"
#include "SongFixtures.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

const std::wstring kNotMidiFile = L"This is not a MIDI file.";
const std::wstring kNotFormat01 = L"This is not MIDI specification 0 or 1.";
const std::wstring kNotMidiTrack = L"This is not a MIDI track.";

SmfTrack oneNote()
{
    SmfTrack t;
    t.noteOn(0, 0, 60, 100).noteOff(96, 0, 60).end();
    return t;
}

SmfBytes withDivision(int division)
{
    return SmfBuilder(0, division).track(oneNote()).build();
}

struct RefusalCase {
    const char* name;
    SmfBytes image;
    std::vector<std::wstring> messages;
};

std::vector<RefusalCase> refusalCases()
{
    std::vector<RefusalCase> cases;
    cases.push_back({"HeaderLengthSeven", SmfBuilder().headerLength(7).track(oneNote()).build(), {kNotMidiFile}});
    {
        SmfBytes image = withDivision(96);
        image[3] = 'x';
        cases.push_back({"HeaderTagWrong", image, {kNotMidiFile}});
    }
    cases.push_back({"ImageShorterThanHeader", SmfBytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0}, {kNotMidiFile}});
    cases.push_back({"FormatTwo", SmfBuilder(2, 96).track(oneNote()).build(), {kNotFormat01}});
    cases.push_back({"DivisionZero", withDivision(0), {kNotMidiFile}});
    cases.push_back({"SmpteUnknownFrameRate", withDivision(0xE9 << 8 | 40), {kNotMidiFile}}); // -23
    cases.push_back({"SmpteNoTicksPerFrame", withDivision(0xE7 << 8), {kNotMidiFile}});     // -25, 0
    {
        // A track count the few bytes that follow could never hold.
        cases.push_back({"TrackCountBeyondImage", SmfBuilder(1, 96).declaredTracks(1000).track(oneNote()).build(),
                         {kNotMidiFile}});
    }
    {
        // The position stays at the strange chunk, so the third track fails too,
        // but one load says so once.
        SmfBytes image =
            SmfBuilder(1, 96).track(oneNote()).chunk("XTrk", oneNote().bytes).track(oneNote()).build();
        cases.push_back({"SecondChunkNotATrack", image, {kNotMidiTrack}});
    }
    {
        SmfTrack t;
        t.raw({0x00, 0x40, 0x7F});
        cases.push_back({"DataWithoutStatus", SmfBuilder(0, 96).track(t).build(), {L"Unknown Status Event: 0\n"}});
    }
    {
        SmfTrack t;
        t.noteOn(0, 0, 60, 1).raw({0x00, 0xF8});
        cases.push_back({"SystemRealTime", SmfBuilder(0, 96).track(t).build(), {L"Unknown System Event: 8\n"}});
    }
    {
        // A failed track does not stop the scan of the ones after it; only the
        // first failure is shown.
        SmfTrack bad1;
        bad1.raw({0x00, 0x40, 0x7F});
        SmfTrack bad2;
        bad2.raw({0x00, 0xF3, 0x01});
        SmfBytes image = SmfBuilder(1, 96).track(bad1).track(oneNote()).track(bad2).build();
        cases.push_back({"EveryTrackScanned", image, {L"Unknown Status Event: 0\n"}});
    }
    {
        SmfBytes image = SmfBuilder(0, 96).chunk("MTrk", oneNote().bytes, 1000).build();
        cases.push_back({"ChunkPastImageEnd", image, {kNotMidiTrack}});
    }
    {
        SmfBytes image = SmfBuilder(1, 96).chunk("MTrk", oneNote().bytes, 1000).track(oneNote()).build();
        cases.push_back({"ChunkPastImageEndFailsLaterTracks", image, {kNotMidiTrack}});
    }
    {
        SmfTrack t;
        t.noteOn(0, 0, 60, 100).raw({0x00, 0x90, 0x3C});
        cases.push_back({"NoteCutByChunkEnd", SmfBuilder(0, 96).track(t).build(), {kNotMidiTrack}});
    }
    {
        SmfTrack t;
        t.raw({0x00, 0xFF, 0x01, 0x10, 'a', 'b'});
        cases.push_back({"MetaLongerThanChunk", SmfBuilder(0, 96).track(t).build(), {kNotMidiTrack}});
    }
    {
        SmfTrack t;
        t.raw({0x00, 0xF0, 0x85}); // length quantity never ends
        cases.push_back({"QuantityCutByChunkEnd", SmfBuilder(0, 96).track(t).build(), {kNotMidiTrack}});
    }
    {
        // Nine deltas of 0x0FFFFFFF pass the largest 32-bit signed tick.
        SmfTrack t;
        for (int i = 0; i < 9; ++i)
            t.controller(0x0FFFFFFF, 0, 7, 100);
        cases.push_back({"TickOverflow", SmfBuilder(0, 96).track(t).build(), {kNotMidiTrack}});
    }
    return cases;
}

TEST(SongReader, RefusesDamagedFilesWithTheirMessage)
{
    for (const RefusalCase& c : refusalCases()) {
        SCOPED_TRACE(c.name);
        MessageRecorder recorder;
        MIDIFile song;
        EXPECT_FALSE(loadImage(song, c.image));
        EXPECT_FALSE(song.valid);
        EXPECT_EQ(recorder.texts(), c.messages);
        for (const auto& m : recorder.messages)
            EXPECT_EQ(m.caption, L"Error");
    }
}

// However many tracks fail, one load shows one box: the first failure's. Every
// declared track is still created and scanned, so a good track after a bad one is
// read, and the song stays refused.
TEST(SongReader, OneLoadShowsOnlyItsFirstRefusal)
{
    SmfTrack bad1;
    bad1.raw({0x00, 0x40, 0x7F});
    SmfTrack bad2;
    bad2.raw({0x00, 0xF3, 0x01});
    SmfTrack good;
    good.name(0, "Kept").noteOn(0, 0, 60, 100).noteOff(96, 0, 60).end();
    {
        MessageRecorder recorder;
        MIDIFile song;
        EXPECT_FALSE(loadImage(song, SmfBuilder(1, 96).track(bad1).track(good).track(bad2).build()));
        EXPECT_EQ(recorder.texts(), std::vector<std::wstring>{L"Unknown Status Event: 0\n"});
        EXPECT_FALSE(song.valid);
        ASSERT_EQ(song.tracks.size(), 3u);
        EXPECT_EQ(song.tracks[1]->name, L"Kept");
        EXPECT_EQ(song.tracks[1]->noteEventCount, 2);
        EXPECT_EQ(song.tracks[2]->chunkLength, 3);

        // The next load has its own first message.
        EXPECT_FALSE(loadImage(song, SmfBuilder(1, 96).track(good).track(bad2).build()));
        EXPECT_EQ(recorder.texts(),
                  (std::vector<std::wstring>{L"Unknown Status Event: 0\n", L"Unknown System Event: 3\n"}));
    }
    {
        // 65,535 declared tracks over bytes that hold none: once "not a track".
        MessageRecorder recorder;
        MIDIFile song;
        SmfBytes image = SmfBuilder(1, 96).declaredTracks(65535).build();
        image.resize(image.size() + 65535 * 8, 'x');
        EXPECT_FALSE(loadImage(song, image));
        EXPECT_EQ(recorder.texts(), std::vector<std::wstring>{kNotMidiTrack});
        EXPECT_EQ(song.tracks.size(), 65535u);
    }
}

TEST(SongReader, AbsurdTrackCountCreatesNoTracks)
{
    MessageRecorder recorder;
    MIDIFile song;
    SmfBytes image = SmfBuilder(1, 96).declaredTracks(65535).build();
    EXPECT_FALSE(loadImage(song, image));
    EXPECT_EQ(song.trackCount, 0);
    EXPECT_TRUE(song.tracks.empty());
    EXPECT_EQ(recorder.messages.size(), 1u);
}

TEST(SongReader, FailedLoadKeepsItsTracksUntilTheNextLoad)
{
    MessageRecorder recorder;
    SmfTrack bad;
    bad.raw({0x00, 0x40, 0x7F});
    MIDIFile song;
    song.tempoChoice = 2;
    EXPECT_FALSE(loadImage(song, SmfBuilder(1, 96).track(oneNote()).track(bad).build()));
    EXPECT_EQ(song.trackCount, 2);
    ASSERT_EQ(song.tracks.size(), 2u);
    EXPECT_EQ(song.tempoChoice, 0);

    EXPECT_TRUE(loadImage(song, withDivision(96)));
    EXPECT_TRUE(song.valid);
    EXPECT_EQ(song.trackCount, 1);
    ASSERT_EQ(song.tracks.size(), 1u);
    EXPECT_EQ(song.tracks[0]->eventCount(), 3);

    song.clear();
    EXPECT_FALSE(song.valid);
    EXPECT_TRUE(song.tracks.empty());
}

TEST(SongReader, RunningStatusAndSilentNoteOnBecomeNotes)
{
    // The silent note-on turns into a note-off, but the running status stays a
    // note-on: the third event is a sounding note.
    SmfTrack t;
    t.raw({0x00, 0x90, 0x3C, 0x40, 0x00, 0x3C, 0x00, 0x00, 0x3E, 0x50});
    MIDIFile song;
    ASSERT_TRUE(loadImage(song, SmfBuilder(0, 96).track(t).build()));
    const MIDITrack& track = *song.tracks[0];
    EXPECT_EQ(track.noteEventCount, 3);
    EXPECT_EQ(track.otherEventCount, 0);
    EXPECT_TRUE(track.channelUsed[0]);
    EXPECT_FALSE(track.channelUsed[1]);
    ASSERT_EQ(track.eventCount(), 3);
    for (const MIDIEvent* e : track.events)
        ASSERT_TRUE(e->isNote());
    const auto* on = static_cast<const MIDINote*>(track.events[0]);
    const auto* off = static_cast<const MIDINote*>(track.events[1]);
    const auto* again = static_cast<const MIDINote*>(track.events[2]);
    EXPECT_EQ(on->status, 9);
    EXPECT_EQ(on->data2, 0x40);
    EXPECT_EQ(off->status, 8);
    EXPECT_EQ(off->data1, 0x3C);
    EXPECT_EQ(off->data2, 0);
    EXPECT_EQ(again->status, 9);
    EXPECT_EQ(again->data1, 0x3E);
    EXPECT_EQ(again->data2, 0x50);
}

TEST(SongReader, EventClassesAndTheirMembers)
{
    SmfTrack t;
    t.controller(0, 3, 7, 90)
        .program(10, 15, 42)
        .raw({0x00, 0xD2, 0x30})  // channel pressure
        .pitchBend(0, 1, 0x00, 0x40)
        .sysex(5, 0xF0, {0x7E, 0x7F, 0x09, 0x01, 0xF7})
        .sysex(0, 0xF7, {0xF8})
        .meta(0, 0x01, {'h', 'i'})
        .end(1);
    MIDIFile song;
    ASSERT_TRUE(loadImage(song, SmfBuilder(0, 96).track(t).build()));
    const MIDITrack& track = *song.tracks[0];
    ASSERT_EQ(track.eventCount(), 8);
    EXPECT_EQ(track.noteEventCount, 0);
    EXPECT_EQ(track.otherEventCount, 8);
    EXPECT_EQ(song.longestSysEx, 5);

    const auto* cc = dynamic_cast<const MIDIChanDouble*>(track.events[0]);
    ASSERT_NE(cc, nullptr);
    EXPECT_EQ(cc->status, 0xB);
    EXPECT_EQ(cc->channel, 3);
    EXPECT_EQ(cc->data1, 7);
    EXPECT_EQ(cc->data2, 90);
    const auto* pc = dynamic_cast<const MIDIChanSingle*>(track.events[1]);
    ASSERT_NE(pc, nullptr);
    EXPECT_EQ(pc->status, 0xC);
    EXPECT_EQ(pc->getChannel(), 15);
    EXPECT_EQ(pc->data1, 42);
    EXPECT_NE(dynamic_cast<const MIDIChanSingle*>(track.events[2]), nullptr);
    EXPECT_NE(dynamic_cast<const MIDIChanDouble*>(track.events[3]), nullptr);
    const auto* sx = dynamic_cast<const MIDISystem*>(track.events[4]);
    ASSERT_NE(sx, nullptr);
    EXPECT_EQ(sx->status, 0xF0);
    EXPECT_EQ(sx->length, 5);
    EXPECT_EQ(std::vector<std::uint8_t>(sx->data, sx->data + sx->length),
              (std::vector<std::uint8_t>{0x7E, 0x7F, 0x09, 0x01, 0xF7}));
    const auto* f7 = dynamic_cast<const MIDISystem*>(track.events[5]);
    ASSERT_NE(f7, nullptr);
    EXPECT_EQ(f7->status, 0xF7);
    const auto* text = dynamic_cast<const MIDIMeta*>(track.events[6]);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->status, 0x01);
    EXPECT_EQ(std::string(text->data, text->data + text->length), "hi");
    const auto* eot = dynamic_cast<const MIDIMeta*>(track.events[7]);
    ASSERT_NE(eot, nullptr);
    EXPECT_EQ(eot->status, 0x2F);
    EXPECT_EQ(eot->length, 0);

    for (int i : {4, 5, 6, 7}) {
        EXPECT_EQ(track.events[i]->getChannel(), 255);
        EXPECT_FALSE(track.events[i]->isNote());
    }
    // Ticks 0, 10, 10, 10, 15, ..., 16 at 120 beats per minute and division 96.
    EXPECT_DOUBLE_EQ(track.events[1]->time, 10.0 / 192.0);
    EXPECT_DOUBLE_EQ(track.events[4]->time, 15.0 / 192.0);
    EXPECT_DOUBLE_EQ(track.endTime, 16.0 / 192.0);
}

TEST(SongReader, LongQuantitiesAreReadWhole)
{
    // A 200-byte track name whose length takes two bytes (81 48); the note
    // after it must start right after its last data byte.
    std::string longName(200, 'n');
    SmfTrack t;
    t.name(0, longName);
    // The same delta of 96 written in four bytes.
    t.raw(smfQuantity(96, 4)).raw({0x90, 60, 100}).end();
    SmfBytes image = SmfBuilder(0, 96).track(t).build();
    ASSERT_EQ(image[14 + 8 + 3], 0x81);
    ASSERT_EQ(image[14 + 8 + 4], 0x48);

    MIDIFile song;
    ASSERT_TRUE(loadImage(song, image));
    const MIDITrack& track = *song.tracks[0];
    EXPECT_EQ(track.name, std::wstring(200, L'n'));
    ASSERT_EQ(track.eventCount(), 3);
    ASSERT_TRUE(track.events[1]->isNote());
    EXPECT_EQ(static_cast<const MIDINote*>(track.events[1])->data1, 60);
    EXPECT_DOUBLE_EQ(track.events[1]->time, 0.5);
}

TEST(SongReader, TrackNames)
{
    struct Case {
        const char* name;
        std::vector<std::string> metaTexts;
        std::wstring expected;
    };
    const Case cases[] = {
        {"Plain", {"Piano"}, L"Piano"},
        {"CutAt255", {std::string(300, 'x')}, std::wstring(255, L'x')},
        {"EndsAtNul", {std::string("Bass\0junk", 9)}, L"Bass"},
        {"BytesWidenToTheSameCode", {"Caf\xE9"}, L"Caf\u00E9"},
        {"LaterNameReplaces", {"First", "Second"}, L"Second"},
        {"EmptyName", {""}, L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmfTrack t;
        for (const auto& text : c.metaTexts)
            t.name(0, text);
        t.noteOn(5, 0, 60, 1).end();
        MIDIFile song;
        ASSERT_TRUE(loadImage(song, SmfBuilder(0, 96).track(t).build()));
        EXPECT_EQ(song.tracks[0]->name, c.expected);
    }
}

TEST(SongReader, EmptyTrackChunkLoads)
{
    MIDIFile song;
    ASSERT_TRUE(loadImage(song, SmfBuilder(1, 96).track(SmfTrack{}).track(oneNote()).build()));
    EXPECT_EQ(song.tracks[0]->eventCount(), 0);
    EXPECT_EQ(song.tracks[0]->endTime, 0.0);
    EXPECT_EQ(song.tracks[1]->eventCount(), 3);
}

TEST(SongReader, ZeroTrackFileLoadsEmpty)
{
    MIDIFile song;
    EXPECT_TRUE(loadImage(song, SmfBuilder(0, 96).build()));
    EXPECT_EQ(song.trackCount, 0);
    EXPECT_TRUE(song.listParts().empty());
}

// Time of the first note of each track, through the whole load; into a song that
// held `before` first when that is given.
std::vector<double> noteTimes(const SmfBytes& image, const SmfBytes& before = {})
{
    MIDIFile song;
    if (!before.empty()) {
        EXPECT_TRUE(loadImage(song, before));
    }
    EXPECT_TRUE(loadImage(song, image));
    std::vector<double> times;
    for (const auto& track : song.tracks)
        for (const MIDIEvent* e : track->events)
            if (e->isNote())
                times.push_back(e->time);
    return times;
}

TEST(SongReader, TempoMapGivesSeconds)
{
    struct Case {
        const char* name;
        SmfBytes image;
        std::vector<double> expected;
        SmfBytes before = {}; // a song loaded into the same object first
    };
    std::vector<Case> cases;
    {
        SmfTrack t;
        t.noteOn(96, 0, 60, 1);
        cases.push_back({"DefaultTempo", SmfBuilder(0, 96).track(t).build(), {0.5}});
    }
    {
        SmfTrack t;
        t.tempo(0, 500000).noteOn(960, 0, 60, 1).tempo(0, 1000000).noteOn(480, 0, 60, 1);
        cases.push_back({"TwoTempos", SmfBuilder(0, 480).track(t).build(), {1.0, 2.0}});
    }
    {
        // The tempo of the conductor track times the notes of the others, and
        // a Set Tempo at tick 0 replaces the initial 120.
        SmfTrack conductor;
        conductor.tempo(0, 1000000).tempo(960, 500000).end();
        SmfTrack notes;
        notes.noteOn(480, 0, 60, 1).noteOn(960, 0, 62, 1);
        cases.push_back({"AcrossTracks", SmfBuilder(1, 480).track(conductor).track(notes).build(), {1.0, 2.5}});
    }
    {
        SmfTrack t;
        t.meta(0, 0x51, {0, 0, 0}).meta(0, 0x51, {0x07, 0xA1}).noteOn(96, 0, 60, 1);
        cases.push_back({"ZeroAndShortTemposIgnored", SmfBuilder(0, 96).track(t).build(), {0.5}});
    }
    {
        // 500,001 microseconds is 119.99976 beats per minute, a whole 119:
        // the time is that of the microseconds as written.
        SmfTrack t;
        t.tempo(0, 500001).noteOn(96, 0, 60, 1);
        cases.push_back({"MicrosecondsAsWritten", SmfBuilder(0, 96).track(t).build(), {0.500001}});
    }
    {
        SmfTrack t;
        t.meta(0, 0x51, {0x0F, 0x42, 0x40, 0x99}).noteOn(96, 0, 60, 1);
        cases.push_back({"LongTempoUsesItsFirstThreeBytes", SmfBuilder(0, 96).track(t).build(), {1.0}});
    }
    {
        // Frame time: ticks / (ticks per frame * frames per second); tempo
        // changes do not apply.
        for (auto [code, fps] : {std::pair{0xE8, 24.0}, {0xE7, 25.0}, {0xE3, 29.97}, {0xE2, 30.0}}) {
            SmfTrack t;
            t.tempo(0, 250000).noteOn(80, 0, 60, 1).noteOn(80, 0, 62, 1);
            cases.push_back({"Smpte", SmfBuilder(0, code << 8 | 40).track(t).build(),
                             {80.0 / (40 * fps), 160.0 / (40 * fps)}});
        }
    }
    {
        // A second song keeps nothing of the first one's tempo map: neither its slower
        // tempo from tick 48 nor its changes at other ticks.
        SmfTrack slowing;
        slowing.tempo(48, 1000000).noteOn(48, 0, 60, 1);
        const SmfBytes first = SmfBuilder(0, 96).track(slowing).build();
        SmfTrack plain;
        plain.noteOn(96, 0, 60, 1);
        cases.push_back({"DefaultTempoAfterATempoChange", SmfBuilder(0, 96).track(plain).build(), {0.5}, first});
        SmfTrack t;
        t.tempo(0, 500000).noteOn(960, 0, 60, 1).tempo(0, 1000000).noteOn(480, 0, 60, 1);
        cases.push_back({"OtherTemposAfterATempoChange", SmfBuilder(0, 480).track(t).build(), {1.0, 2.0}, first});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> times = noteTimes(c.image, c.before);
        ASSERT_EQ(times.size(), c.expected.size());
        for (std::size_t i = 0; i < times.size(); ++i)
            EXPECT_NEAR(times[i], c.expected[i], 1e-12);
    }
}

TEST(SongReader, TempoMapEntries)
{
    SmfTrack a;
    a.tempo(100, 461538).end();
    SmfTrack b;
    b.tempo(0, 500000).tempo(50, 600000).meta(0, 0x51, {0, 0, 0}).end();
    MIDIFile song;
    ASSERT_TRUE(loadImage(song, SmfBuilder(1, 100).track(a).track(b).build()));
    EXPECT_EQ(song.tempoCount, 3);
    ASSERT_EQ(song.tempoMap.size(), 4u);
    // Sorted by tick, the initial entry ahead of the Set Tempo at tick 0.
    const int ticks[] = {0, 0, 50, 100};
    const unsigned bpms[] = {120, 120, 100, 130};
    const double seconds[] = {0.0, 0.0, 0.25, 0.55};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(song.tempoMap[i].tick, ticks[i]);
        EXPECT_EQ(song.tempoMap[i].bpm, bpms[i]);
        EXPECT_NEAR(song.tempoMap[i].seconds, seconds[i], 1e-12);
    }
    // Set Tempo events make no event object; the zero one stays a meta event.
    EXPECT_EQ(song.tracks[0]->eventCount(), 1);
    EXPECT_EQ(song.tracks[1]->eventCount(), 2);
    // 461,538 microseconds is 130.0001 beats per minute: whole for the bpm, as
    // written for the time.
    EXPECT_NEAR(song.ticksToSeconds(150), 0.55 + 50 * 0.461538 / 100, 1e-12);
    EXPECT_EQ(song.tempoMap[3].microsPerQuarter, 461538u);
}

TEST(SongReader, TempoThatIsNotAWholeBpmKeepsItsWrittenLength)
{
    // 92.5 and 137.5 beats per minute, then 120: the whole bpm would make the
    // first two stretches 0.54 % and 0.36 % too long.
    SmfTrack t;
    t.tempo(0, 648649).noteOn(0, 0, 60, 1).noteOff(96 * 200, 0, 60);
    t.tempo(0, 436364).noteOn(0, 0, 62, 1).noteOff(96 * 300, 0, 62);
    t.tempo(0, 500000).noteOn(0, 0, 64, 1).noteOff(96 * 10, 0, 64).end();
    MIDIFile song;
    ASSERT_TRUE(loadImage(song, SmfBuilder(0, 96).track(t).build()));
    ASSERT_EQ(song.tempoMap.size(), 4u);
    EXPECT_EQ(song.tempoMap[1].bpm, 92u);
    EXPECT_EQ(song.tempoMap[2].bpm, 137u);
    const double first = 200 * 0.648649;
    const double second = 300 * 0.436364;
    EXPECT_NEAR(song.tempoMap[2].seconds, first, 1e-9);
    EXPECT_NEAR(song.tempoMap[3].seconds, first + second, 1e-9);
    EXPECT_NEAR(song.tracks[0]->endTime, first + second + 10 * 0.5, 1e-9);
}

TEST(SongReader, FastTempoAtFineDivisionKeepsItsTimes)
{
    // 60 microseconds per quarter (1,000,000 bpm) at division 30000: the
    // per-minute tick count no longer fits 32 bits.
    SmfTrack t;
    t.tempo(0, 60).noteOn(30000, 0, 60, 1);
    std::vector<double> times = noteTimes(SmfBuilder(0, 30000).track(t).build());
    ASSERT_EQ(times.size(), 1u);
    EXPECT_NEAR(times[0], 60e-6, 1e-15);
}

TEST(SongReader, EveryCutOfAFileIsReadInsideItsBytes)
{
    // Every prefix of a file full of long events is refused with one of the
    // reader's messages or accepted; under the address sanitizer a read past
    // the end of the exact-size copy fails the test.
    SmfTrack a;
    a.name(0, std::string(150, 'a')).tempo(0, 500000).sysex(0, 0xF0, SmfBytes(140, 0x11)).noteOn(300, 1, 60, 90);
    a.raw({0x00, 0x3E, 0x50}).noteOff(96, 1, 60).end();
    SmfTrack b;
    b.program(0, 9, 3).raw(smfQuantity(5, 4)).raw({0x99, 36, 100}).meta(0, 0x7F, SmfBytes(130, 0x22)).end();
    const SmfBytes full = SmfBuilder(1, 96).track(a).track(b).build();

    const std::set<std::wstring> known = {kNotMidiFile, kNotFormat01, kNotMidiTrack};
    for (std::size_t length = 0; length <= full.size(); ++length) {
        SCOPED_TRACE(length);
        MessageRecorder recorder;
        MIDIFile song;
        const bool accepted = loadImage(song, SmfBytes(full.begin(), full.begin() + length));
        EXPECT_EQ(accepted, length == full.size());
        for (const auto& text : recorder.texts())
            EXPECT_TRUE(known.count(text)) << std::string(text.begin(), text.end());
        EXPECT_EQ(recorder.messages.empty(), accepted);
    }
}

} // namespace
