#include "FakeMidiPorts.h"
#include "MIDIDevices.h"
#include "MIDIFile.h"
#include "SongFixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

SmfBytes timeSignature(int beats, int unitPower)
{
    return {static_cast<std::uint8_t>(beats), static_cast<std::uint8_t>(unitPower), 24, 8};
}

// Division 480, the conductor's track and a part of one note.
bool loadWithConductor(MIDIFile& song, const SmfTrack& conductor)
{
    SmfTrack part;
    part.noteOn(0, 0, 60, 100).noteOff(480, 0, 60).end();
    return loadImage(song, SmfBuilder(1, 480).track(conductor).track(part).build());
}

struct BarCase {
    const char* name;
    std::function<SmfTrack()> conductor; // division 480
    double until;
    std::vector<double> bars;
};

class SongBars : public ::testing::TestWithParam<BarCase> {};

TEST_P(SongBars, BarLinesFollowTheMetreAndTheTempoMap)
{
    const BarCase& c = GetParam();
    MIDIFile song;
    ASSERT_TRUE(loadWithConductor(song, c.conductor()));
    const std::vector<double> bars = song.barTimes(c.until);
    ASSERT_EQ(bars.size(), c.bars.size());
    for (std::size_t i = 0; i < bars.size(); ++i)
        EXPECT_NEAR(bars[i], c.bars[i], 1e-9) << "bar " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Metres, SongBars,
    ::testing::Values(
        // No signature: 4/4 at 120 beats per minute, two seconds a bar.
        BarCase{"FourFourWithoutASignature", [] { return SmfTrack().tempo(0, 500000).end(); }, 7.0,
                {0.0, 2.0, 4.0, 6.0}},
        // 4/4 at 120, one bar of 3/4, then 4/4 at 60 from the same tick.
        BarCase{"ThreeFourBarAndATempoChange",
                [] {
                    SmfTrack t;
                    t.tempo(0, 500000).meta(0, 0x58, timeSignature(4, 2));
                    t.meta(1920, 0x58, timeSignature(3, 2));
                    t.meta(1440, 0x58, timeSignature(4, 2)).tempo(0, 1000000).end();
                    return t;
                },
                12.0, {0.0, 2.0, 3.5, 7.5, 11.5}},
        // 6/8 bars are three quarters long; a signature written mid-bar starts a bar.
        BarCase{"SixEightAndAMidBarChange",
                [] {
                    SmfTrack t;
                    t.tempo(0, 500000).meta(0, 0x58, timeSignature(6, 3));
                    t.meta(2160, 0x58, timeSignature(2, 2)).end();
                    return t;
                },
                5.0, {0.0, 1.5, 2.25, 3.25, 4.25}}),
    [](const auto& info) { return std::string(info.param.name); });

// 3/4 at 60 beats per minute, 4/4 from the second bar (3 s), and 120 from its second
// beat (4 s): the beats follow the tempo within a bar, and a count-in keeps the first
// bar's metre and tempo.
SmfTrack threeFourThenFourFour()
{
    SmfTrack t;
    t.tempo(0, 1000000).meta(0, 0x58, timeSignature(3, 2));
    t.meta(1440, 0x58, timeSignature(4, 2)).tempo(480, 500000).end();
    return t;
}

struct BeatCase {
    const char* name;
    std::function<SmfTrack()> conductor; // division 480
    double from, until;
    int barsBefore;
    std::vector<MIDIFile::Beat> beats;
};

class SongBeats : public ::testing::TestWithParam<BeatCase> {};

TEST_P(SongBeats, BeatsFollowTheMetreAndTheTempoMapAndCountInBeforeTheSong)
{
    const BeatCase& c = GetParam();
    MIDIFile song;
    ASSERT_TRUE(loadWithConductor(song, c.conductor()));
    const std::vector<MIDIFile::Beat> beats = song.beatTimes(c.from, c.until, c.barsBefore);
    ASSERT_EQ(beats.size(), c.beats.size());
    for (std::size_t i = 0; i < beats.size(); ++i) {
        EXPECT_NEAR(beats[i].time, c.beats[i].time, 1e-9) << "beat " << i;
        EXPECT_EQ(beats[i].number, c.beats[i].number) << "beat " << i;
        EXPECT_EQ(beats[i].barStart(), c.beats[i].number == 1) << "beat " << i;
    }
}

constexpr double kAll = -1.0e9;

INSTANTIATE_TEST_SUITE_P(
    Metres, SongBeats,
    ::testing::Values(
        BeatCase{"ThroughATempoAndMetreChange", threeFourThenFourFour, kAll, 6.0, 0,
                 {{0.0, 1}, {1.0, 2}, {2.0, 3}, {3.0, 1}, {4.0, 2}, {4.5, 3}, {5.0, 4}, {5.5, 1}}},
        BeatCase{"CountInOfOneBarOfTheFirstMetre", threeFourThenFourFour, kAll, 0.0, 1,
                 {{-3.0, 1}, {-2.0, 2}, {-1.0, 3}}},
        // From inclusive, until not: a span's end is the next span's start.
        BeatCase{"TwoBarsCountInAndASpan", threeFourThenFourFour, -4.0, 1.0, 2,
                 {{-4.0, 3}, {-3.0, 1}, {-2.0, 2}, {-1.0, 3}, {0.0, 1}}},
        BeatCase{"ASpanWithinTheSong", threeFourThenFourFour, 4.5, 5.5, 1, {{4.5, 3}, {5.0, 4}}},
        // 6/8 beats in eighths, the count-in too.
        BeatCase{"SixEightCountsEighths",
                 [] {
                     SmfTrack t;
                     t.tempo(0, 500000).meta(0, 0x58, timeSignature(6, 3)).end();
                     return t;
                 },
                 kAll, 0.5, 1,
                 {{-1.5, 1}, {-1.25, 2}, {-1.0, 3}, {-0.75, 4}, {-0.5, 5}, {-0.25, 6}, {0.0, 1}, {0.25, 2}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SongSeek, SendsTheStateBeforeTheTimeOnceAndMovesTheCursor)
{
    // One tick is one millisecond.
    SmfTrack t;
    t.controller(0, 1, 7, 100).program(0, 1, 10).controller(0, 1, 64, 127);
    t.controller(500, 1, 0, 1).program(0, 1, 11); // bank select, then the program it is for
    t.controller(500, 1, 7, 80).noteOn(0, 1, 36, 90); // 1.0 s
    t.pitchBend(500, 1, 0, 80).controller(0, 1, 64, 0); // 1.5 s
    t.controller(1000, 1, 7, 60).end(); // 2.5 s: after the seek
    FakeMidiSetup midi({L"Out"});
    MIDIDevices::instance()->openOutput(0);
    MIDIFile song;
    ASSERT_TRUE(loadImage(song, millisecondSong(t)));
    song.prepareForPlay();
    const SteadyTime when = SteadyTime{} + std::chrono::hours(5);
    song.seekTo(2.0, &when);

    const std::vector<std::uint32_t> expected = {
        packShort(0xB1, 123, 0), packShort(0xB1, 121, 0), // the notes end, the controllers reset
        packShort(0xB1, 0, 1),   packShort(0xC1, 11, 0),  // the bank and its program, in order
        packShort(0xB1, 7, 80),  packShort(0xE1, 0, 80),  packShort(0xB1, 64, 0),
    };
    const auto scheduled = midi.outputs->log->scheduled();
    ASSERT_EQ(scheduled.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(scheduled[i].packed, expected[i]) << i;
        EXPECT_EQ(scheduled[i].at, when);
    }
    EXPECT_DOUBLE_EQ(song.songTime, 2.0);
    EXPECT_NEAR(song.tracks[0]->nextEventTime(), 2.5, 1e-12) << "the next event is the first at or after the time";

    // Before the first event: nothing to bring back, the cursor at the start.
    midi.outputs->log->clear();
    song.seekTo(-2.0);
    EXPECT_EQ(midi.outputs->log->shorts(),
              (std::vector<std::uint32_t>{packShort(0xB1, 123, 0), packShort(0xB1, 121, 0)}));
    EXPECT_EQ(song.tracks[0]->playIndex, 0);
}

// A jump back in a practice loop keeps the notes the player holds on the part's
// channel: there only the notes the song itself sounded and left sounding end.
TEST(SongSeek, ThePlayersChannelEndsOnlyTheSongsOwnNotes)
{
    // Track 1, the part (channel 0): 60 has a lane, the player sounds it; 62 has none
    // and 64 ended before the seek. Track 2 plays 48 on the part's channel and 36 on
    // channel 1; all of them still sound at 1 s but 64.
    SmfTrack part;
    part.noteOn(0, 0, 60, 100).noteOn(0, 0, 62, 100).noteOn(0, 0, 64, 100).noteOff(500, 0, 64);
    part.noteOff(1500, 0, 60).noteOff(0, 0, 62).end();
    SmfTrack band;
    band.noteOn(0, 0, 48, 90).noteOn(0, 1, 36, 90).noteOff(2000, 0, 48).noteOff(0, 1, 36).end();
    FakeMidiSetup midi({L"Out"});
    MIDIDevices::instance()->openOutput(0);
    MIDIFile song;
    ASSERT_TRUE(loadImage(song, millisecondSong(part, {band})));
    song.selectedTrack = 0;
    song.selectedChannel = 0;
    const LaneTable table({60});
    song.prepareForPlay();
    const SongClock clock = clockFromNow();
    song.advanceTo(1.0, 1.0, clock, table.lanes);
    midi.outputs->log->clear();
    song.seekTo(0.5, nullptr, &table.lanes);
    EXPECT_EQ(midi.outputs->log->shorts(),
              (std::vector<std::uint32_t>{packShort(0x80, 48, 0), packShort(0x80, 62, 0), packShort(0xB0, 121, 0),
                                          packShort(0xB1, 123, 0), packShort(0xB1, 121, 0)}));
}

} // namespace
