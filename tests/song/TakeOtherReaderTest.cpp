// A saved take opened by another program's reader: FluidSynth's own MIDI file player
// (the Debian library the built-in synthesiser already uses), run faster than real
// time on its sample clock with no audio device.

#include "MIDIFile.h"
#include "SmfBuilder.h"
#include "TakeFile.h"

#include <fluidsynth.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

namespace {

struct Heard {
    int type, channel, key, velocity, tick;
};

struct Listener {
    fluid_player_t* player = nullptr;
    std::vector<Heard> heard;
    std::vector<Heard> setUp; // controllers (key = number) and programs (key = program)
};

int listen(void* data, fluid_midi_event_t* event)
{
    auto* listener = static_cast<Listener*>(data);
    const int type = fluid_midi_event_get_type(event);
    const int channel = fluid_midi_event_get_channel(event);
    const int tick = fluid_player_get_current_tick(listener->player);
    if (type == 0x90 || type == 0x80)
        listener->heard.push_back({type, channel, fluid_midi_event_get_key(event),
                                   fluid_midi_event_get_velocity(event), tick});
    else if (type == 0xB0)
        listener->setUp.push_back(
            {type, channel, fluid_midi_event_get_control(event), fluid_midi_event_get_value(event), tick});
    else if (type == 0xC0)
        listener->setUp.push_back({type, channel, fluid_midi_event_get_program(event), 0, tick});
    return FLUID_OK;
}

struct Played {
    bool accepted = false; // the player took the file and started it
    std::vector<Heard> heard;
    std::vector<Heard> setUp;
    int finalTempo = 0;
};

// Plays the image on FluidSynth's player until it ends, or for at most `seconds`
// of its sample clock.
Played playWithFluidSynth(const std::vector<std::uint8_t>& image, double seconds)
{
    Played played;
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setstr(settings, "player.timing-source", "sample");
    fluid_settings_setnum(settings, "synth.sample-rate", 48000.0);
    fluid_settings_setint(settings, "synth.reverb.active", 0);
    fluid_settings_setint(settings, "synth.chorus.active", 0);
    fluid_synth_t* synth = new_fluid_synth(settings);
    Listener listener;
    listener.player = synth ? new_fluid_player(synth) : nullptr;
    if (listener.player) {
        fluid_player_set_playback_callback(listener.player, listen, &listener);
        played.accepted = fluid_player_add_mem(listener.player, image.data(), image.size()) == FLUID_OK &&
                          fluid_player_play(listener.player) == FLUID_OK;
        std::vector<float> left(64), right(64);
        const int blocks = static_cast<int>(48000 * seconds / 64);
        for (int block = 0; block < blocks && fluid_player_get_status(listener.player) == FLUID_PLAYER_PLAYING; ++block)
            fluid_synth_write_float(synth, 64, left.data(), 0, 1, right.data(), 0, 1);
        played.finalTempo = fluid_player_get_midi_tempo(listener.player);
        delete_fluid_player(listener.player);
    }
    if (synth)
        delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    played.heard = std::move(listener.heard);
    played.setUp = std::move(listener.setUp);
    return played;
}

} // namespace

TEST(TakeOtherReader, FluidSynthsPlayerReadsTheTakesNotesAtTheirTicks)
{
    SmfTrack conductor;
    conductor.tempo(0, 500000).tempo(960, 750000).end();
    SmfTrack part;
    part.name(0, "Lead").noteOn(0, 3, 60, 90).noteOff(1920, 3, 60).end();
    const SmfBytes songImage = SmfBuilder(1, 480).track(conductor).track(part).build();
    MIDIFile song;
    ASSERT_TRUE(song.load(songImage.data(), songImage.size()));

    const std::vector<TimedNote> take = {
        {0.25, 0.75, 0x93, 60, 100, 0x83, 60, 0},
        {1.1, 1.6, 0x93, 64, 70, 0x83, 64, 0},
        {1.9, 0.0, 0x93, 67, 50, 0, 0, 0}}; // still held: closed at the recording's end
    const double recordingEnd = 2.4;
    const SmfBytes image = buildTakeImage(song, {take.data(), 3, recordingEnd, L"Lead Channel 4 (take)", false});

    const Played played = playWithFluidSynth(image, 10.0);
    ASSERT_TRUE(played.accepted);
    const std::vector<Heard>& heard = played.heard;
    const int finalTempo = played.finalTempo;

    ASSERT_EQ(heard.size(), 6u);
    // Every note-on and its note-off, on the part's channel, in time order, each at the
    // tick the game's own tempo map gives its time; the player works in blocks of 64
    // samples, so it may report an event up to a block late.
    struct Expected {
        int type, key, velocity;
        double seconds;
    };
    const Expected expected[] = {{0x90, 60, 100, 0.25}, {0x80, 60, 0, 0.75}, {0x90, 64, 70, 1.1},
                                 {0x80, 64, 0, 1.6},    {0x90, 67, 50, 1.9}, {0x80, 67, 0, recordingEnd}};
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(heard[i].type, expected[i].type);
        EXPECT_EQ(heard[i].channel, 3);
        EXPECT_EQ(heard[i].key, expected[i].key);
        EXPECT_EQ(heard[i].velocity, expected[i].velocity);
        const int tick = song.secondsToTicks(expected[i].seconds);
        EXPECT_GE(heard[i].tick, tick);
        EXPECT_LE(heard[i].tick, tick + 2);
    }
    EXPECT_EQ(finalTempo, 750000);
}

// A take with a wait longer than one delta can hold (a few seconds at 1 us per
// quarter note) is a file FluidSynth's player takes and plays to its last note.
TEST(TakeOtherReader, FluidSynthsPlayerPlaysATakeWithAVeryLongWait)
{
    SmfTrack conductor;
    conductor.tempo(0, 1).end();
    const SmfBytes songImage = SmfBuilder(1, 480).track(conductor).build();
    MIDIFile song;
    ASSERT_TRUE(song.load(songImage.data(), songImage.size()));
    const std::vector<TimedNote> take = {{0.1, 0.2, 0x90, 60, 100, 0x80, 60, 0},
                                         {1.0, 1.1, 0x90, 62, 100, 0x80, 62, 0}};
    ASSERT_GT(song.secondsToTicks(1.0) - song.secondsToTicks(0.2), 0x0FFFFFFF);
    const SmfBytes image = buildTakeImage(song, {take.data(), 2, 1.1, L"x (take)", false});

    const Played played = playWithFluidSynth(image, 3.0);
    ASSERT_TRUE(played.accepted);
    ASSERT_EQ(played.heard.size(), 4u);
    const int keys[] = {60, 60, 62, 62};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(played.heard[i].type, i % 2 == 0 ? 0x90 : 0x80);
        EXPECT_EQ(played.heard[i].key, keys[i]);
    }
}

// The take as a renderer plays it: the part's instrument is set before the take's
// first note, and with the song's tracks the part sounds once, from the take.
TEST(TakeOtherReader, FluidSynthsPlayerSetsThePartsInstrumentAndHearsThePartOnce)
{
    SmfTrack part;
    part.name(0, "Strings")
        .controller(0, 3, 0, 1)
        .program(0, 3, 48)
        .noteOn(0, 3, 60, 90)
        .noteOff(480, 3, 60)
        .noteOn(0, 3, 62, 90)
        .noteOff(480, 3, 62)
        .end();
    const SmfBytes songImage = SmfBuilder(1, 480).track(part).build();
    MIDIFile song;
    ASSERT_TRUE(song.load(songImage.data(), songImage.size()));
    const std::vector<TimedNote> take = {{0.1, 0.4, 0x93, 60, 100, 0x83, 60, 0}};
    for (bool withSongTracks : {false, true}) {
        SCOPED_TRACE(withSongTracks ? "with the song's tracks" : "alone");
        const SmfBytes image =
            buildTakeImage(song, {take.data(), 1, 1.5, L"Strings Channel 4 (take)", withSongTracks, 0, 3});
        const Played played = playWithFluidSynth(image, 3.0);
        ASSERT_TRUE(played.accepted);
        // The take's own set-up comes first (the song's track repeats it).
        ASSERT_EQ(played.setUp.size(), withSongTracks ? 4u : 2u);
        const Heard expected[] = {{0xB0, 3, 0, 1, 0}, {0xC0, 3, 48, 0, 0}};
        for (std::size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(played.setUp[i].type, expected[i].type);
            EXPECT_EQ(played.setUp[i].channel, expected[i].channel);
            EXPECT_EQ(played.setUp[i].key, expected[i].key);
            EXPECT_EQ(played.setUp[i].velocity, expected[i].velocity);
            EXPECT_EQ(played.setUp[i].tick, 0);
        }
        std::vector<int> keysOn;
        for (const Heard& note : played.heard)
            if (note.type == 0x90)
                keysOn.push_back(note.key);
        EXPECT_EQ(keysOn, std::vector<int>{60});
    }
}
