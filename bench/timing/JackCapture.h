#pragma once

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// The benchmark's ears and hands on the JACK server. The capture client takes in
// the program's MIDI output and the synthesiser's audio; the keyboard client is a
// MIDI source for the program's MIDI input. They are two clients so that the
// path keyboard -> program -> capture is no cycle in JACK's graph.
//
// Every process cycle logs its first frame with CLOCK_MONOTONIC read in the
// callback: JACK's own clock runs on another clock here, and the dummy driver's
// frames can fall behind real time, so frames are turned into real time only
// through that log (the benchmark puts each cycle on the line of the least late
// callbacks around it, so the capture's own wake-up is not counted).
class JackCapture {
public:
    struct Cycle {
        jack_nframes_t frame;
        double monotonic; // seconds
    };
    struct MidiEvent {
        std::uint64_t cycle; // index into cycles()
        jack_nframes_t offset;
        std::uint8_t bytes[3];
    };

    JackCapture() = default;
    ~JackCapture();
    JackCapture(const JackCapture&) = delete;
    JackCapture& operator=(const JackCapture&) = delete;

    // Opens both clients on the named server. audioSeconds > 0 keeps that much audio.
    bool open(const std::string& server, const std::string& prefix, double audioSeconds);
    void close();

    // Connects any audio output ports of clients whose name starts with name to the
    // capture's inputs (left, right) that are not connected yet.
    void connectAudioFrom(const std::string& name);

    // A note the keyboard client sends at the start of its next cycle; the time of
    // that cycle is returned later by sentTimes().
    void sendNote(std::uint8_t status, std::uint8_t note, std::uint8_t velocity);

    std::string captureMidiPort() const { return captureName + ":midi_in"; }
    std::string keyboardMidiPort() const { return keysName + ":midi_out"; }
    std::string captureClient() const { return captureName; }
    std::string keyboardClient() const { return keysName; }

    std::uint32_t sampleRate() const { return rate; }
    // Safe to read after close().
    std::vector<Cycle> cycles() const;
    std::vector<MidiEvent> midiEvents() const;
    const std::vector<float>& left() const { return leftAudio; }
    const std::vector<float>& right() const { return rightAudio; }
    std::size_t audioFrames() const { return audioWritten.load(); }
    // The keyboard client's notes of a status, in order: when its callback sent each
    // (CLOCK_MONOTONIC) and the first frame of the cycle in which it went.
    struct SentNote {
        double at;
        jack_nframes_t frame;
    };
    std::vector<SentNote> sentNotes(std::uint8_t status) const;
    std::uint64_t overruns() const { return lost.load(); }

private:
    static int processCapture(jack_nframes_t frames, void* self);
    static int processKeys(jack_nframes_t frames, void* self);

    jack_client_t* capture = nullptr;
    jack_client_t* keys = nullptr;
    jack_port_t* midiIn = nullptr;
    jack_port_t* midiOut = nullptr;
    jack_port_t* audioIn[2] = {nullptr, nullptr};
    std::string captureName;
    std::string keysName;
    std::uint32_t rate = 48000;

    std::vector<Cycle> cycleLog;
    std::atomic<std::size_t> cyclesWritten{0};
    std::vector<MidiEvent> midiLog;
    std::atomic<std::size_t> midiWritten{0};
    std::vector<float> leftAudio;
    std::vector<float> rightAudio;
    std::atomic<std::size_t> audioWritten{0};
    std::atomic<std::uint64_t> lost{0};

    // Keyboard notes: the main thread writes a slot, then bumps requested; the
    // keyboard callback sends every slot up to requested and stamps it.
    struct Note {
        std::uint8_t bytes[3];
        double sentAt;
        jack_nframes_t sentFrame;
    };
    std::vector<Note> notes;
    std::atomic<std::size_t> requested{0};
    std::atomic<std::size_t> sent{0};
};
