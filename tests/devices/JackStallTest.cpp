// A JACK server that stalls mid-play: stopped by SIGSTOP, alive and running no
// cycles, on a server of this test's own. Nothing the play does with its
// devices may wait for it, and once the server runs again the output plays.

#include "OwnJackServer.h"
#include "RealDevices.h"
#include "RtMidiPorts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <string>
#include <thread>

namespace {

using namespace jacktest;

// Runs what the play does on a thread of its own; true when it came back while
// the server was still stopped. The server goes on before this returns, so a
// call that did wait for it is not left hanging.
bool returnsWhileStopped(pid_t server, const std::function<void()>& play)
{
    std::atomic<bool> returned{false};
    std::thread thread([&] {
        play();
        returned = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!returned && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    const bool inTime = returned;
    kill(server, SIGCONT);
    thread.join();
    return inTime;
}

bool eventually(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    return done();
}

class JackStall : public ::testing::Test {
protected:
    void SetUp() override
    {
        TONELANE_NEED_REAL(jackdInstalled(), "jackd is not installed");
        ASSERT_NO_FATAL_FAILURE(startWithDevices(server, client));
    }
    void TearDown() override
    {
        if (server.pid > 0)
            kill(server.pid, SIGCONT);
        releaseDevices();
    }

    bool outputStalled() { return MIDIDevices::instance()->midiOut->stalled(); }

    OwnJackServer server{uniqueName("stall")};
    const std::string client = "TonelaneStall-" + std::to_string(getpid());
    CountingNotifyTarget target;
};

// The play's sends, hand-overs, flushes and resets come back while the server
// is stopped (far more than RtMidi's buffer holds, from two threads, as the
// user interface and the MIDI input send); the output says it has stalled; once
// the server goes on, the loopback plays again. Then the play's end, closing
// both ports while the server is stopped again, comes back too.
TEST_F(JackStall, NothingWaitsForAStoppedServerAndThePortPlaysWhenItGoesOn)
{
    MIDIDevices* devices = MIDIDevices::instance();
    auto keyboard = openVirtualMidiSource(MidiSystemApi::Jack, "TonelaneStallKeys", "keys");
    ASSERT_TRUE(keyboard);
    ASSERT_NO_FATAL_FAILURE(openLoopback(devices, target, L":keys"));
    expectLoopbackWorks(devices, target, *keyboard);

    ASSERT_EQ(kill(server.pid, SIGSTOP), 0);
    EXPECT_TRUE(returnsWhileStopped(server.pid, [&] {
        std::thread input([&] {
            for (int i = 0; i < 10000; ++i)
                devices->sendShort(0x90, static_cast<std::uint8_t>(i & 0x7F), 1);
        });
        const std::uint8_t sysex[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
        for (int round = 0; round < 20; ++round) {
            const SteadyTime now = std::chrono::steady_clock::now();
            for (int i = 0; i < 1000; ++i)
                devices->sendShortAt(now + std::chrono::milliseconds(i % 50), 0x91, static_cast<std::uint8_t>(i & 0x7F), 2);
            devices->sendLong(sysex, sizeof sysex);
            devices->cancelScheduled();
            devices->resetOutput();
            std::this_thread::sleep_for(20ms);
        }
        input.join();
        EXPECT_TRUE(eventually([&] { return outputStalled(); }));
    }));

    // Going on: what is sent now arrives. What was sent before the watch saw
    // the cycles stop was already in RtMidi's buffer, and comes first.
    std::this_thread::sleep_for(200ms);
    drain(devices);
    expectLoopbackWorks(devices, target, *keyboard);
    EXPECT_FALSE(outputStalled());

    ASSERT_EQ(kill(server.pid, SIGSTOP), 0);
    std::this_thread::sleep_for(300ms); // the watch has seen the cycles stop
    EXPECT_TRUE(returnsWhileStopped(server.pid, [&] {
        devices->resetOutput();
        devices->closeInput();
        devices->closeOutput();
        keyboard.reset();
    }));
}

} // namespace
