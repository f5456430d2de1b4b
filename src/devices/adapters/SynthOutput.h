#pragma once

// The built-in synthesiser on FluidSynth, the "MIDI Mapper" output (device -1).
// Implements: MidiOutputPort; every channel message, the sysex blocks FluidSynth
//   understands (GM and GS resets among them), reset as pedal up and all sounds off,
//   sound through one of FluidSynth's audio drivers, or offline rendering for tests.
// Leaves out: system common and real-time messages (dropped); restoring programs
//   and controllers on reset; MIDI input; choosing a SoundFont per song.

#include "MidiPorts.h"

#include <memory>
#include <string>

// How the built-in synthesiser ("MIDI Mapper", output device -1) is made.
struct SynthOptions {
    std::string soundFont;   // path of a General MIDI SoundFont
    std::string audioDriver; // FluidSynth's driver name; empty for its default
    bool offline = false;    // no audio driver: the owner pulls samples with render()
    bool effects = true;     // reverb and chorus
    double sampleRate = 48000.0;
    int periodSize = 64;     // frames per audio period; small for low latency

    // The product's settings: the SoundFont search and TONELANE_AUDIO_DRIVER.
    static SynthOptions fromEnvironment();
};

// FluidSynth as a MIDI output port. Short messages become the synth's channel
// calls, system-exclusive blocks its sysex call; reset silences every note at
// once and lifts the sustain pedal, while programs and controllers stay.
class SynthOutputPort : public MidiOutputPort {
public:
    // Loads the SoundFont and, unless offline, starts the audio driver. Null
    // when either fails; failure, when given, then says why and what the player
    // can do about it (a line each).
    static std::unique_ptr<SynthOutputPort> open(const SynthOptions& options, std::wstring* failure = nullptr);
    ~SynthOutputPort() override;

    void sendShort(std::uint32_t packed) override;
    // True when the synth understood the block (a GM or GS reset, for instance).
    bool sendLong(const std::uint8_t* bytes, std::size_t length) override;
    void reset() override;

    // Offline only: renders the next frames as two channels of floats. False
    // when the port plays through an audio driver.
    bool render(float* left, float* right, int frames);

    int sampleRate() const;

    SynthOutputPort(const SynthOutputPort&) = delete;
    SynthOutputPort& operator=(const SynthOutputPort&) = delete;

private:
    struct Impl;
    explicit SynthOutputPort(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl;
};
