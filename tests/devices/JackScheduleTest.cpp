// Scheduled sending over a real JACK server (dummy driver): messages handed to
// the device holder ahead of their moments arrive, frame-stamped by a capture
// client of the test's own, in the period their moment falls in.

#include "FakeMidiPorts.h"
#include "MIDIDevices.h"
#include "MessageRecorder.h"
#include "RealDevices.h"
#include "RtMidiPorts.h"
#include "TimedSenderPort.h"

#include <gtest/gtest.h>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;

std::string unique(const std::string& name)
{
    return name + "-" + std::to_string(getpid()) + "s";
}

// A JACK client with one MIDI input. Each process cycle logs its first frame and
// the steady-clock moment it ran at; each MIDI event is logged with its frame.
class CaptureClient {
public:
    struct Cycle {
        jack_nframes_t first;
        SteadyTime at;
    };
    struct Event {
        jack_nframes_t frame;
        std::uint8_t status, data1;
    };

    explicit CaptureClient(const std::string& name)
    {
        jack_status_t status;
        client = jack_client_open(name.c_str(), JackNoStartServer, &status);
        if (!client)
            return;
        port = jack_port_register(client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback(client, &CaptureClient::process, this);
        if (!port || jack_activate(client) != 0) {
            jack_client_close(client);
            client = nullptr;
        }
    }
    ~CaptureClient()
    {
        if (client)
            jack_client_close(client);
    }
    bool ready() const { return client != nullptr; }
    std::string portName() const { return jack_port_name(port); }
    jack_nframes_t rate() const { return jack_get_sample_rate(client); }

    std::vector<Event> events() const { return copy(eventLog, eventCount.load(std::memory_order_acquire)); }
    std::vector<Cycle> cycles() const { return copy(cycleLog, cycleCount.load(std::memory_order_acquire)); }

private:
    template <class T, std::size_t N>
    static std::vector<T> copy(const std::array<T, N>& log, std::size_t count)
    {
        std::vector<T> out;
        out.reserve(count);
        for (std::size_t i = 0; i < count && i < N; ++i)
            out.push_back(log[i]);
        return out;
    }

    static int process(jack_nframes_t frames, void* arg)
    {
        auto* self = static_cast<CaptureClient*>(arg);
        const SteadyTime now = std::chrono::steady_clock::now();
        const jack_nframes_t first = jack_last_frame_time(self->client);
        const std::size_t c = self->cycleCount.load(std::memory_order_relaxed);
        if (c < self->cycleLog.size()) {
            self->cycleLog[c] = {first, now};
            self->cycleCount.store(c + 1, std::memory_order_release);
        }
        void* buffer = jack_port_get_buffer(self->port, frames);
        const jack_nframes_t n = jack_midi_get_event_count(buffer);
        for (jack_nframes_t i = 0; i < n; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) != 0 || event.size < 2)
                continue;
            const std::size_t e = self->eventCount.load(std::memory_order_relaxed);
            if (e < self->eventLog.size()) {
                self->eventLog[e] = {first + event.time, event.buffer[0], event.buffer[1]};
                self->eventCount.store(e + 1, std::memory_order_release);
            }
        }
        return 0;
    }

    jack_client_t* client = nullptr;
    jack_port_t* port = nullptr;
    std::array<Cycle, 1 << 16> cycleLog{};
    std::atomic<std::size_t> cycleCount{0};
    std::array<Event, 1024> eventLog{};
    std::atomic<std::size_t> eventCount{0};
};

struct JackSchedule : ::testing::Test {
    void SetUp() override
    {
        MIDIDevices::destroy();
        MIDIDevices::setBackends(makeRtMidiOutputBackend(MidiSystemApi::Jack, nullptr, unique("TonelaneSched")),
                                 nullptr);
    }
    void TearDown() override
    {
        MIDIDevices::destroy();
        MIDIDevices::setBackends(nullptr, nullptr);
    }
};

} // namespace

TEST_F(JackSchedule, ScheduledMessagesArriveInThePeriodOfTheirMoment)
{
    TONELANE_NEED_REAL(midiApiAvailable(MidiSystemApi::Jack), "no JACK server running");
    CaptureClient capture(unique("TonelaneCapture"));
    ASSERT_TRUE(capture.ready());
    MessageRecorder recorder;
    MIDIDevices* devices = MIDIDevices::instance();
    VectorDeviceList outputs;
    devices->fillOutputList(outputs);
    const std::string portName = capture.portName();
    const std::wstring wanted(portName.begin(), portName.end());
    const auto found = std::find(outputs.items.begin(), outputs.items.end(), wanted);
    ASSERT_NE(found, outputs.items.end());
    devices->openOutput(static_cast<int>(found - outputs.items.begin()));
    ASSERT_TRUE(devices->outputOpen());
    EXPECT_NE(dynamic_cast<TimedSenderPort*>(devices->midiOut.get()), nullptr)
        << "a system port is given the holder's sender";

    // A new connection goes live a few cycles after it was made; until then
    // messages are lost. A controller is sent until one arrives.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (capture.events().empty() && std::chrono::steady_clock::now() < deadline) {
        devices->sendShort(0xBF, 0x66, 0);
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_FALSE(capture.events().empty()) << "the connection never went live";
    std::this_thread::sleep_for(20ms);
    const std::size_t before = capture.events().size();

    // Handed over all at once, well ahead, at uneven spacings: only a sender that
    // waits for each moment gets them out at their periods.
    const SteadyTime start = std::chrono::steady_clock::now() + 200ms;
    std::vector<SteadyTime> moments;
    for (int i = 0; i < 12; ++i)
        moments.push_back(start + std::chrono::microseconds(i * 23'417 + (i % 3) * 1'111));
    for (std::size_t i = moments.size(); i-- > 0;) // handed over latest first
        devices->sendShortAt(moments[i], 0x90, static_cast<std::uint8_t>(40 + i), 100);
    std::this_thread::sleep_until(moments.back() + 100ms);

    const std::vector<CaptureClient::Event> events = capture.events();
    const std::vector<CaptureClient::Cycle> cycles = capture.cycles();
    ASSERT_EQ(events.size() - before, moments.size());
    const double frameSeconds = 1.0 / capture.rate();
    std::vector<double> late;
    for (std::size_t i = 0; i < moments.size(); ++i) {
        SCOPED_TRACE(i);
        const CaptureClient::Event& e = events[before + i];
        EXPECT_EQ(e.data1, 40 + i) << "in the order of their moments";
        // The moment of the event's frame, from the cycle that holds it.
        const auto cycle = std::find_if(cycles.rbegin(), cycles.rend(),
                                        [&](const CaptureClient::Cycle& c) { return c.first <= e.frame; });
        ASSERT_NE(cycle, cycles.rend());
        const SteadyTime arrived = cycle->at + std::chrono::duration_cast<SteadyTime::duration>(
                                                   std::chrono::duration<double>((e.frame - cycle->first) * frameSeconds));
        const double lateBy = std::chrono::duration<double>(arrived - moments[i]).count();
        late.push_back(lateBy);
        // Never in a period before its moment's; the generous bound only catches a
        // sender that ignores moments (this machine is shared, so no tight figure).
        EXPECT_GE(lateBy, -0.0005);
        EXPECT_LE(lateBy, 0.050);
    }
    std::sort(late.begin(), late.end());
    std::printf("scheduled to arrival over JACK: median %.3f ms, max %.3f ms\n", 1000 * late[late.size() / 2],
                1000 * late.back());
    EXPECT_TRUE(recorder.messages.empty());
}
