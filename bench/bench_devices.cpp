// MIDI round trip through the adapters over JACK, and the built-in synth's delay
// from a note-on to its first sound. Run with a JACK server up (scripts/test.sh
// starts one with the dummy driver at -p 64) and JACK_NO_START_SERVER=1. The
// sender thread's wake-up needs no server.

#include <benchmark/benchmark.h>

#include "Figures.h"
#include "TimedSenderPort.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// The moment the sender thread hands a message to the port, as a system port
// would take it.
class StampingPort : public MidiOutputPort {
public:
    void sendShort(std::uint32_t) override
    {
        at.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        sent.fetch_add(1, std::memory_order_release);
    }
    bool sendLong(const std::uint8_t*, std::size_t) override { return true; }
    void reset() override {}
    std::atomic<std::uint64_t> sent{0};
    std::atomic<std::chrono::steady_clock::rep> at{0};
};

// From a send at once on the caller's thread to the sender thread's send into
// the port, with the sender asleep beforehand as it is between a player's notes.
void BM_TimedSenderWake(benchmark::State& state)
{
    auto owned = std::make_unique<StampingPort>();
    StampingPort& inner = *owned;
    TimedSenderPort port(std::move(owned));
    std::vector<double> micros;
    std::uint64_t handed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        port.sendShort(0x90 | 60u << 8 | 100u << 16);
        ++handed;
        while (inner.sent.load(std::memory_order_acquire) != handed) {
        }
        const auto at = std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(inner.at.load(std::memory_order_relaxed)));
        micros.push_back(std::chrono::duration<double, std::micro>(at - start).count());
    }
    const Figures f = figuresOf(micros);
    state.counters["median_us"] = f.median;
    state.counters["p99_us"] = f.p99;
    state.counters["max_us"] = f.max;
}
BENCHMARK(BM_TimedSenderWake)->Iterations(5000)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

#if __has_include("SystemDevices.h")

#include "MIDIDevices.h"
#include "MidiPorts.h"
#include "RtMidiPorts.h"
#include "SoundFontLocator.h"
#include "SynthOutput.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class NoNotify : public MidiNotifyTarget {
public:
    void postMidiData() override {}
};

struct ListNames : DeviceList {
    std::vector<std::wstring> items;
    void resetContent() override { items.clear(); }
    void addString(const std::wstring& text) override { items.push_back(text); }
    void setCurSel(int) override {}
    // JACK names ports "client:port" and appends "-01" and so on to a repeated
    // client name.
    int find(const std::wstring& client, const std::wstring& port) const
    {
        for (std::size_t i = 0; i < items.size(); ++i) {
            const std::wstring& item = items[i];
            if (item.rfind(client, 0) == 0 && item.size() >= port.size() &&
                item.compare(item.size() - port.size(), port.size(), port) == 0)
                return static_cast<int>(i);
        }
        return -1;
    }
};

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    const auto index = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
    return v[std::min(index, v.size() - 1)];
}

// MIDIDevices output -> JACK -> MIDIDevices input ring, one note at a time.
void BM_JackRoundTrip(benchmark::State& state)
{
    if (!midiApiAvailable(MidiSystemApi::Jack)) {
        state.SkipWithError("no JACK server running");
        return;
    }
    MIDIDevices::destroy();
    MIDIDevices::setBackends(makeRtMidiOutputBackend(MidiSystemApi::Jack, nullptr, "TonelaneBench"),
                             makeRtMidiInputBackend(MidiSystemApi::Jack, "TonelaneBench"));
    MIDIDevices* devices = MIDIDevices::instance();
    auto source = openVirtualMidiSource(MidiSystemApi::Jack, "TonelaneBenchSource", "bench-source");
    NoNotify notify;
    ListNames inputs, outputs;
    devices->fillInputList(inputs, false);
    if (!source || !devices->openInput(inputs.find(L"TonelaneBenchSource", L":bench-source"), &notify)) {
        state.SkipWithError("cannot open the loopback input");
        return;
    }
    devices->startInput();
    devices->fillOutputList(outputs);
    const int own = outputs.find(L"TonelaneBench", L":Tonelane MIDI In");
    if (own < 1) {
        state.SkipWithError("the holder's own input port is not listed");
        return;
    }
    devices->openOutput(own);
    // Wait until the connection carries messages.
    for (int i = 0; i < 600 && !devices->peekInput(); ++i) {
        devices->sendShort(0xBF, 0x66, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!devices->peekInput()) {
        state.SkipWithError("the loopback carries nothing");
        return;
    }
    while (devices->peekInput())
        devices->popInput();

    std::vector<double> micros;
    std::int64_t lost = 0;
    std::uint8_t note = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        devices->sendShort(0x90, note, 1);
        note = static_cast<std::uint8_t>((note + 1) & 0x7F);
        bool arrived = false;
        while (Clock::now() - start < std::chrono::milliseconds(100)) {
            if (devices->peekInput()) {
                arrived = true;
                break;
            }
        }
        const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        if (arrived)
            micros.push_back(us);
        else
            ++lost;
        while (devices->peekInput())
            devices->popInput();
    }
    if (!micros.empty()) {
        state.counters["median_us"] = percentile(micros, 0.5);
        state.counters["p99_us"] = percentile(micros, 0.99);
        state.counters["max_us"] = percentile(micros, 1.0);
    }
    state.counters["lost"] = static_cast<double>(lost);
    MIDIDevices::destroy();
    MIDIDevices::setBackends(nullptr, nullptr);
}
BENCHMARK(BM_JackRoundTrip)->Iterations(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Frames from a note-on to the first non-zero sample, rendered offline in
// blocks of one audio period.
void BM_SynthNoteOnToSound(benchmark::State& state)
{
    SynthOptions options;
    options.soundFont = findSoundFont();
    options.offline = true;
    options.effects = false;
    auto synth = SynthOutputPort::open(options);
    if (!synth) {
        state.SkipWithError("no SoundFont or the synth does not start");
        return;
    }
    const int period = options.periodSize;
    std::vector<float> left(static_cast<std::size_t>(period)), right(left.size());
    std::vector<double> delays;
    for (auto _ : state) {
        synth->reset();
        for (int i = 0; i < 20; ++i) // let the release end
            synth->render(left.data(), right.data(), period);
        synth->sendShort(0x90 | 60u << 8 | 100u << 16);
        int frames = 0;
        bool found = false;
        while (!found && frames < 48000) {
            synth->render(left.data(), right.data(), period);
            for (int i = 0; i < period && !found; ++i) {
                if (left[static_cast<std::size_t>(i)] != 0.0f || right[static_cast<std::size_t>(i)] != 0.0f) {
                    frames += i;
                    found = true;
                }
            }
            if (!found)
                frames += period;
        }
        synth->sendShort(0x80 | 60u << 8);
        delays.push_back(frames);
    }
    state.counters["frames_median"] = percentile(delays, 0.5);
    state.counters["frames_max"] = percentile(delays, 1.0);
    state.counters["period_frames"] = period;
}
BENCHMARK(BM_SynthNoteOnToSound)->Iterations(200)->Unit(benchmark::kMicrosecond);

} // namespace

#endif
