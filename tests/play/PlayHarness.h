#pragma once

// A play-through as the Play command runs it, against fake devices and a fake window,
// with the test's checks running inside the play window's message loop.

#include "FakeGamepad.h"
#include "FakeMidiPorts.h"
#include "FakePlayWindow.h"
#include "MIDIFile.h"
#include "MessageRecorder.h"
#include "NoteMap.h"
#include "PlayOptions.h"
#include "PlayState.h"
#include "PlayWindow.h"
#include "SmfBuilder.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

// Division 1000 at one beat per second: one tick is one millisecond.
inline SmfTrack conductorTrack()
{
    SmfTrack t;
    t.name(0, "Conductor").tempo(0, 1000000).end();
    return t;
}

// The part (track 1, channel 0): 60, 64, 67 and 62, one after the other; the song
// ends at 2.0 s. The bass (track 2, channel 1) plays 36 from 0 to 1 s.
inline SmfBytes fixtureSong()
{
    SmfTrack melody;
    melody.name(0, "Melody")
        .noteOn(0, 0, 60, 100).noteOff(400, 0, 60)
        .noteOn(100, 0, 64, 80).noteOff(400, 0, 64)
        .noteOn(100, 0, 67, 60).noteOff(400, 0, 67)
        .noteOn(100, 0, 62, 90).noteOff(400, 0, 62)
        .end(100);
    SmfTrack bass;
    bass.name(0, "Bass").program(0, 1, 33).noteOn(0, 1, 36, 70).noteOff(1000, 1, 36).end();
    return SmfBuilder(1, 1000).track(conductorTrack()).track(melody).track(bass).build();
}

// The part on track 1, made of the given notes one after the other, each 100 ms
// long; the track ends endMs after the last note.
inline SmfBytes songOfNotes(const std::vector<int>& notes, int channel = 0, std::uint32_t endMs = 0)
{
    SmfTrack part;
    for (int note : notes)
        part.noteOn(0, channel, note, 100).noteOff(100, channel, note);
    part.end(endMs);
    return SmfBuilder(1, 1000).track(conductorTrack()).track(part).build();
}

inline std::uint32_t noteOnMsg(int note, int velocity, int channel = 0)
{
    return packShort(static_cast<std::uint8_t>(0x90 | channel), static_cast<std::uint8_t>(note),
                     static_cast<std::uint8_t>(velocity));
}
inline std::uint32_t noteOffMsg(int note, int velocity = 0, int channel = 0)
{
    return packShort(static_cast<std::uint8_t>(0x80 | channel), static_cast<std::uint8_t>(note),
                     static_cast<std::uint8_t>(velocity));
}

struct PlayHarness {
    MessageRecorder messages;
    FakeMidiSetup midi{{L"Synth"}, {L"Keys"}};
    FakeGamepadSetup gamepad;
    FakePlayWindowSetup window;
    MIDIFile song;
    PlayOptions options;
    int midiInDevice = 0;

    PlayHarness() { NoteMap::destroy(); }
    ~PlayHarness() { NoteMap::destroy(); }

    NoteMap& map() { return *NoteMap::instance(); }

    // Loads the image and chooses the part as the main dialog does.
    void load(const SmfBytes& image, int track = 1, int channel = 0)
    {
        ASSERT_TRUE(song.load(image.data(), image.size()));
        song.selectedTrack = track;
        song.selectedChannel = channel;
        int counts[128];
        song.tracks[static_cast<std::size_t>(track)]->countNoteOns(channel, counts);
        map().loadPart(counts);
    }

    // Runs the play with body inside its message loop, then afterPlay with the play
    // state still there, then tears down as the Play command does.
    void run(std::function<void(FakePlayWindowPlatform&, PlayState&)> body,
             std::function<void(PlayState&)> afterPlay = {})
    {
        window.body = [body](FakePlayWindowPlatform& w) {
            if (body)
                body(w, *PlayState::instance());
        };
        PlayState& state = *PlayState::instance();
        state.midiInDevice = midiInDevice;
        state.play(&song, options);
        if (afterPlay)
            afterPlay(state);
        PlayWindow::instance()->releaseDevice();
        PlayWindow::destroy();
        PlayState::finish();
    }

    std::vector<std::uint32_t> sent() const { return midi.outputs->log->shorts(); }
    std::size_t sentCount() const { return sent().size(); }
    void clearSent() { midi.outputs->log->clear(); }
};

// Ticks through the start-up wait; afterwards every tick moves the clock.
inline void skipWait(FakePlayWindowPlatform& w)
{
    w.ticks(175);
}

// Ticks until the song is over.
inline void tickToEnd(FakePlayWindowPlatform& w, PlayState& s)
{
    for (int i = 0; i < 100000 && !s.songOver && w.alive; ++i)
        w.ticks(1);
}
