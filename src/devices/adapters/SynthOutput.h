#pragma once

// The built-in synthesiser on FluidSynth, the "MIDI Mapper" output (device -1).
// Implements: MidiOutputPort; every channel message, the sysex blocks FluidSynth
//   understands (GM and GS resets among them), reset as pedal up and all sounds off,
//   sound through one of FluidSynth's audio drivers, or offline rendering for tests.
// Leaves out: system common and real-time messages (dropped); restoring programs
//   and controllers on reset; MIDI input; choosing a SoundFont per song;
//   a system-exclusive block over 8,192 bytes (FluidSynth understands none so
//   long), or more blocks waiting at once than its pool holds (1,040; 16 of them
//   over 256 bytes): sendLong and sendLongAt refuse them.

#include "MidiPorts.h"

#include <cstdint>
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
//
// Scheduled messages are played by the port's own audio path: the audio driver
// calls back for every period, and the period is rendered in pieces, each message
// applied between two pieces at the frame its moment falls on. FluidSynth starts a
// message's effect at the start of one of its internal blocks of kSynthBlockFrames
// frames, so a message is applied at the block edge nearest its frame: within half
// a block (0.67 ms at 48 kHz) of its moment, and with every block edge of the
// stream on the same grid, so the spacing of the messages is kept to that too.
// Messages of one moment are played in the order handed over.
//
// Messages for at once (sendShort, sendLong, and reset's silence) go with the
// port's own audio path through a ring of their own that any thread hands over
// to without a lock: a short message takes no lock, FluidSynth's neither, and
// allocates nothing, so the MIDI input's driver thread sounds the player's notes
// through it. The renderer applies them at the next block it renders, before
// anything scheduled still to come, those of one thread in the order handed. A
// full ring (8,192 waiting: a stalled driver) drops them. A driver that renders
// the synth by itself has no blocks of ours: there they are FluidSynth's calls,
// under its lock.
//
// cancelScheduled and reset are flushes: once one returns, no message handed
// before it is played, and every message handed after it is. The audio callback
// takes them in through a lock-free ring and never waits for a caller; a flush
// waits at most for the period being rendered (never while the driver is
// stopped), then reset silences what sounds, in turn with what was sent at once.
inline constexpr int kSynthBlockFrames = 64;

// The block edge nearest a frame of the stream, the one a message due at that
// frame is applied at.
inline constexpr std::int64_t nearestBlockEdge(std::int64_t frame)
{
    return (frame + kSynthBlockFrames / 2) / kSynthBlockFrames * kSynthBlockFrames;
}

class SynthOutputPort : public MidiOutputPort {
public:
    // Loads the SoundFont and, unless offline, starts the audio driver. Null
    // when either fails; failure, when given, then says why and what the player
    // can do about it (a line each).
    static std::unique_ptr<SynthOutputPort> open(const SynthOptions& options, std::wstring* failure = nullptr);
    ~SynthOutputPort() override;

    // Any thread, the MIDI input's among them.
    void sendShort(std::uint32_t packed) override;
    // True when the synth understands the block (a GM or GS reset, for instance)
    // and it found room; it is played in its turn among those sent at once.
    bool sendLong(const std::uint8_t* bytes, std::size_t length) override;
    void reset() override;

    // True with the port's own audio path (offline, or a driver that calls back);
    // a driver that renders by itself leaves the timing to the device holder.
    bool keepsTime() const override;
    void sendShortAt(SteadyTime when, std::uint32_t packed) override;
    bool sendLongAt(SteadyTime when, const std::uint8_t* bytes, std::size_t length) override;
    void cancelScheduled() override;

    // Offline only: renders the next frames as two channels of floats, playing the
    // scheduled messages at their frames. Frame 0 is the moment the port was opened
    // (or the one given to setOfflineStart). False when the port plays through an
    // audio driver.
    bool render(float* left, float* right, int frames);
    void setOfflineStart(SteadyTime moment);

    int sampleRate() const;

    SynthOutputPort(const SynthOutputPort&) = delete;
    SynthOutputPort& operator=(const SynthOutputPort&) = delete;

    struct Impl; // named by the audio driver's callback

private:
    explicit SynthOutputPort(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl;
};
