// The play hands the song's events to the output with their moments
// (MIDIFile::advanceTo on the song clock). Some writers store data bytes of
// 0xCC or 0xFF; a byte with the top bit set would reach a device as a status,
// so what is handed is the low seven bits, on this path as on the one at once.

#include "../song/SongFixtures.h"
#include "FakeMidiPorts.h"
#include "SongClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace {

using namespace std::chrono_literals;

TEST(ScheduledSend, DataBytesWithTheTopBitSetAreHandedAsSevenBits)
{
    SmfTrack first;
    first.noteOn(0, 0, 60, 0xCC).controller(0, 0, 7, 0xFF).noteOff(100, 0, 60, 0xFF);
    first.program(0, 0, 0x85).noteOn(0, 0, 0xBC, 0x80).end();
    const SmfBytes image = millisecondSong(first);

    FakeMidiSetup midi;
    MIDIDevices::instance()->openOutput(0); // keeps time: what is handed is logged with its moment
    MIDIFile song;
    ASSERT_TRUE(loadImage(song, image));
    song.prepareForPlay();
    const LaneTable noLanes;
    const SteadyTime start = std::chrono::steady_clock::now();
    SongClock clock;
    clock.start(0.0, start, 1.0);
    song.advanceTo(0.0, 1.0, clock, noLanes.lanes);

    const std::vector<FakeMidiOutputLog::Scheduled> handed = midi.outputs->log->scheduled();
    const struct {
        std::uint32_t packed;
        std::chrono::milliseconds at;
    } expected[] = {
        {packShort(0x90, 60, 0x4C), 0ms},   {packShort(0xB0, 7, 0x7F), 0ms},   {packShort(0x80, 60, 0x7F), 100ms},
        {packShort(0xC0, 0x05, 0), 100ms}, {packShort(0x80, 0x3C, 0), 100ms}, // velocity 0x80 is 0: a note-off
    };
    ASSERT_EQ(handed.size(), std::size(expected));
    for (std::size_t i = 0; i < handed.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(handed[i].packed, expected[i].packed);
        EXPECT_NEAR(std::chrono::duration<double>(handed[i].at - (start + expected[i].at)).count(), 0.0, 1e-6);
    }
}

} // namespace
