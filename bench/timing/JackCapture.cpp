/*
 * Runs two JACK clients: one logs incoming MIDI, optional stereo audio and the clock time of each
 * process cycle, the other sends queued notes. open() sizes the logs before it activates the
 * clients, so the callbacks only fill slots that already exist. Each log has an atomic count that
 * its callback raises after writing, and the copying readers stop at that count. close() ends the
 * callbacks but keeps the logs for reading.
 */
#include "JackCapture.h"

#include <jack/midiport.h>

#include <ctime>

namespace {

double monotonicNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// 48000 / 64 gives 750 cycles a second, so the log holds 540000 of them.
constexpr std::size_t kMaxCycles = 750 * 60 * 12; // twelve minutes at 64 frames, 48 kHz
constexpr std::size_t kMaxMidi = 200000;
constexpr std::size_t kMaxNotes = 20000;

} // namespace

JackCapture::~JackCapture()
{
    close();
}

bool JackCapture::open(const std::string& server, const std::string& prefix, double audioSeconds)
{
    cycleLog.assign(kMaxCycles, {});
    midiLog.assign(kMaxMidi, {});
    notes.assign(kMaxNotes, {});
    // Without JackUseExactName the server could rename a client whose name is taken, and the port
    // names built from captureName and keysName would no longer fit.
    const auto options = static_cast<jack_options_t>(JackServerName | JackNoStartServer | JackUseExactName);
    jack_status_t status{};
    captureName = prefix + "-capture";
    keysName = prefix + "-keys";
    capture = jack_client_open(captureName.c_str(), options, &status, server.c_str());
    keys = jack_client_open(keysName.c_str(), options, &status, server.c_str());
    // After a failure here, a client that did open stays open until close() or the destructor
    // runs.
    if (!capture || !keys)
        return false;
    rate = jack_get_sample_rate(capture);
    if (audioSeconds > 0) {
        const auto frames = static_cast<std::size_t>(audioSeconds * rate);
        leftAudio.assign(frames, 0.0f);
        rightAudio.assign(frames, 0.0f);
    }
    midiIn = jack_port_register(capture, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    audioIn[0] = jack_port_register(capture, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    audioIn[1] = jack_port_register(capture, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    midiOut = jack_port_register(keys, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    if (!midiIn || !audioIn[0] || !audioIn[1] || !midiOut)
        return false;
    jack_set_process_callback(capture, &JackCapture::processCapture, this);
    jack_set_process_callback(keys, &JackCapture::processKeys, this);
    return jack_activate(capture) == 0 && jack_activate(keys) == 0;
}

void JackCapture::close()
{
    // The pointers are cleared, so the destructor does nothing after an explicit close().
    for (jack_client_t** client : {&capture, &keys}) {
        if (*client) {
            jack_deactivate(*client);
            jack_client_close(*client);
            *client = nullptr;
        }
    }
}

void JackCapture::connectAudioFrom(const std::string& name)
{
    if (!capture)
        return;
    // JACK reads the name as a regular expression, anchored here at the start, so longer client
    // names match too.
    const char** ports = jack_get_ports(capture, ("^" + name).c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
    if (!ports)
        return;
    for (int i = 0; ports[i] && i < 2; ++i) {
        const std::string to = captureName + (i == 0 ? ":left" : ":right");
        // Callers may repeat the call while they wait for ports to appear; a link already made is
        // left alone.
        if (!jack_port_connected_to(jack_port_by_name(capture, ports[i]), to.c_str()))
            jack_connect(capture, ports[i], to.c_str());
    }
    jack_free(ports);
}

// Only one thread may call this, since the load and the later store are not one atomic step. The
// slot is filled before requested moves past it, so processKeys finds whole notes. With all slots
// used, the note is dropped.
void JackCapture::sendNote(std::uint8_t status, std::uint8_t note, std::uint8_t velocity)
{
    const std::size_t slot = requested.load();
    if (slot >= notes.size())
        return;
    notes[slot] = {{status, note, velocity}, 0.0, 0};
    requested.store(slot + 1);
}

int JackCapture::processCapture(jack_nframes_t frames, void* raw)
{
    auto& self = *static_cast<JackCapture*>(raw);
    const double now = monotonicNow();
    const std::size_t cycle = self.cyclesWritten.load(std::memory_order_relaxed);
    // MIDI events name their cycle by its index in this log, so once it is full nothing more is
    // recorded and only the lost count grows.
    if (cycle >= self.cycleLog.size()) {
        self.lost.fetch_add(1);
        return 0;
    }
    self.cycleLog[cycle] = {jack_last_frame_time(self.capture), now};

    void* midi = jack_port_get_buffer(self.midiIn, frames);
    const std::uint32_t count = jack_midi_get_event_count(midi);
    std::size_t written = self.midiWritten.load(std::memory_order_relaxed);
    for (std::uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event{};
        if (jack_midi_event_get(&event, midi, i) != 0 || event.size == 0 || written >= self.midiLog.size())
            continue;
        MidiEvent& logged = self.midiLog[written++];
        logged.cycle = cycle;
        logged.offset = event.time;
        // Shorter messages are padded with zeros and longer ones cut: C0 05 is logged as C0 05 00.
        for (std::size_t b = 0; b < 3; ++b)
            logged.bytes[b] = b < event.size ? event.buffer[b] : 0;
    }
    self.midiWritten.store(written, std::memory_order_release);

    if (!self.leftAudio.empty()) {
        const std::size_t at = self.audioWritten.load(std::memory_order_relaxed);
        // A block that does not fit whole is dropped. Blocks lie without gaps from the first
        // cycle, so with 64-frame cycles sample 130 belongs to cycle 2.
        if (at + frames <= self.leftAudio.size()) {
            const auto* l = static_cast<const float*>(jack_port_get_buffer(self.audioIn[0], frames));
            const auto* r = static_cast<const float*>(jack_port_get_buffer(self.audioIn[1], frames));
            std::copy(l, l + frames, self.leftAudio.begin() + static_cast<std::ptrdiff_t>(at));
            std::copy(r, r + frames, self.rightAudio.begin() + static_cast<std::ptrdiff_t>(at));
            self.audioWritten.store(at + frames, std::memory_order_release);
        }
    }
    self.cyclesWritten.store(cycle + 1, std::memory_order_release);
    return 0;
}

int JackCapture::processKeys(jack_nframes_t frames, void* raw)
{
    auto& self = *static_cast<JackCapture*>(raw);
    const double now = monotonicNow();
    const jack_nframes_t cycleFrame = jack_last_frame_time(self.keys);
    void* out = jack_port_get_buffer(self.midiOut, frames);
    jack_midi_clear_buffer(out);
    const std::size_t upTo = self.requested.load();
    std::size_t next = self.sent.load(std::memory_order_relaxed);
    // With sent at 3 and requested at 5, slots 3 and 4 go out now. If the port buffer has no room,
    // the loop stops and the next cycle tries the same note again.
    for (; next < upTo; ++next) {
        Note& note = self.notes[next];
        // At the cycle's first frame: the moment of that frame is the callback's.
        if (jack_midi_event_write(out, 0, note.bytes, 3) != 0)
            break;
        note.sentAt = now;
        note.sentFrame = cycleFrame;
    }
    self.sent.store(next, std::memory_order_release);
    return 0;
}

std::vector<JackCapture::Cycle> JackCapture::cycles() const
{
    const std::size_t n = cyclesWritten.load(std::memory_order_acquire);
    return {cycleLog.begin(), cycleLog.begin() + static_cast<std::ptrdiff_t>(n)};
}

std::vector<JackCapture::MidiEvent> JackCapture::midiEvents() const
{
    const std::size_t n = midiWritten.load(std::memory_order_acquire);
    return {midiLog.begin(), midiLog.begin() + static_cast<std::ptrdiff_t>(n)};
}

// The whole status byte must match, channel included: 0x90 finds note-ons of the first channel
// only.
std::vector<JackCapture::SentNote> JackCapture::sentNotes(std::uint8_t status) const
{
    const std::size_t n = sent.load(std::memory_order_acquire);
    std::vector<SentNote> found;
    for (std::size_t i = 0; i < n; ++i)
        if (notes[i].bytes[0] == status)
            found.push_back({notes[i].sentAt, notes[i].sentFrame});
    return found;
}
