/*
 * Loads small built songs and checks what their events put into a faked MIDI output's log, mostly
 * by calling send on the events directly instead of playing the song. The fake ports are set up
 * before an output is opened, and the song is prepared before its work buffer is used, because
 * system-exclusive data needs that buffer. One image with a sample of the different event kinds
 * serves three of the four tests.
 */
#include "FakeMidiPorts.h"
#include "MIDIFile.h"
#include "MessageRecorder.h"
#include "SongFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using Kind = FakeMidiOutputLog::Kind;
using Entry = FakeMidiOutputLog::Entry;

// The entry's due moment is left at its default, since these events are sent directly, with no
// song clock.
Entry shortMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    return {Kind::Short, packShort(status, data1, data2), {}};
}

Entry longMessage(std::vector<std::uint8_t> bytes)
{
    return {Kind::Long, 0, std::move(bytes)};
}

// All thirteen events lie at time 0. Eight give short messages, two give long ones, and the empty
// 0xF7 block, the name and the end of track give none.
SmfBytes everyKindOfEvent()
{
    SmfTrack t;
    t.noteOn(0, 2, 60, 100)
        .raw({0x00, 0x92, 60, 0})  // a silent note-on is a note-off
        .noteOff(0, 2, 61, 64)
        .program(0, 15, 0x21)
        .raw({0x00, 0xDA, 0x55})    // channel pressure
        .controller(0, 0, 7, 99)
        .pitchBend(0, 4, 0x01, 0x40)
        .raw({0x00, 0xA1, 60, 0x22}) // key pressure
        .sysex(0, 0xF0, {0x7E, 0x7F, 0x09, 0x01, 0xF7})
        .sysex(0, 0xF7, {0xF8})
        .sysex(0, 0xF7, {})
        .name(0, "meta")
        .end();
    return SmfBuilder(0, 96).track(t).build();
}

TEST(SongEvents, EachClassSendsItsMessage)
{
    FakeMidiSetup midi;
    MIDIDevices::instance()->openOutput(0);
    MIDIFile song;
    ASSERT_TRUE(loadImage(song, everyKindOfEvent()));
    song.prepareForPlay();

    // The silent note-on 0x92 comes out as the note-off 0x82. The 0xF0 block gets its leading byte
    // back, while the 0xF7 block sends its bytes as they are.
    const std::vector<Entry> expected = {
        shortMessage(0x92, 60, 100),
        shortMessage(0x82, 60, 0),
        shortMessage(0x82, 61, 64),
        shortMessage(0xCF, 0x21, 0),
        shortMessage(0xDA, 0x55, 0),
        shortMessage(0xB0, 7, 99),
        shortMessage(0xE4, 0x01, 0x40),
        shortMessage(0xA1, 60, 0x22),
        longMessage({0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}),
        longMessage({0xF8}),
        // the empty 0xF7 event has nothing to send
    };
    const MIDITrack& track = *song.tracks[0];
    ASSERT_EQ(track.eventCount(), 13);
    for (const MIDIEvent* e : track.events)
        e->send(song.workBuffer.get());
    EXPECT_EQ(midi.outputs->log->entries, expected);

    // 255 stands for no channel: the three system-exclusive blocks, the name and the end of track.
    const std::uint8_t channels[] = {2, 2, 2, 15, 10, 0, 4, 1, 255, 255, 255, 255, 255};
    for (int i = 0; i < track.eventCount(); ++i) {
        EXPECT_EQ(track.events[i]->getChannel(), channels[i]) << i;
        EXPECT_EQ(track.events[i]->isNote(), i < 3) << i;
    }
}

TEST(SongEvents, NothingIsSentOrReportedWithoutAnOutput)
{
    FakeMidiSetup midi;
    MessageRecorder recorder;
    MIDIFile song;
    ASSERT_TRUE(loadImage(song, everyKindOfEvent()));
    song.prepareForPlay();
    for (const MIDIEvent* e : song.tracks[0]->events)
        e->send(song.workBuffer.get());
    EXPECT_TRUE(midi.outputs->log->entries.empty());
    EXPECT_TRUE(recorder.messages.empty());
}

TEST(SongEvents, WorkBufferHoldsTheLongestSystemExclusiveOfAnyTrack)
{
    // The longest block is in the first track; a shorter one follows in the
    // second, so a buffer sized by the last track alone would be overrun.
    SmfTrack first;
    SmfBytes block(40, 0x11);
    block.back() = 0xF7;
    first.sysex(0, 0xF0, block).end();
    SmfTrack second;
    second.sysex(0, 0xF0, {0x22, 0xF7}).end();
    FakeMidiSetup midi;
    MIDIDevices::instance()->openOutput(0);
    MIDIFile song;
    ASSERT_TRUE(loadImage(song, SmfBuilder(1, 96).track(first).track(second).build()));
    EXPECT_EQ(song.longestSysEx, 40);
    song.prepareForPlay();
    song.advanceTo(1.0, 1.0, clockFromNow(), LaneTable().lanes);

    // One byte longer than the block, because the 0xF0 in front is not counted in the 40 bytes of
    // longestSysEx; the fill leaves it at index 0.
    SmfBytes whole(block.size() + 1, 0xF0);
    std::copy(block.begin(), block.end(), whole.begin() + 1);
    EXPECT_EQ(midi.outputs->log->longs(), (std::vector<SmfBytes>{whole, {0xF0, 0x22, 0xF7}}));
}

// A null buffer drops both non-empty blocks, the 0xF7 one included; the eight short messages do
// not need it.
TEST(SongEvents, SystemExclusiveWithoutWorkBufferIsSkipped)
{
    FakeMidiSetup midi;
    MIDIDevices::instance()->openOutput(0);
    MIDIFile song;
    ASSERT_TRUE(loadImage(song, everyKindOfEvent()));
    for (const MIDIEvent* e : song.tracks[0]->events)
        e->send(nullptr);
    EXPECT_TRUE(midi.outputs->log->longs().empty());
    EXPECT_EQ(midi.outputs->log->shorts().size(), 8u);
}

} // namespace
