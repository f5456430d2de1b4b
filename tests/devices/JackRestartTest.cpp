// The JACK server going away and coming back, on servers of these tests' own:
// the shared server of the other JACK tests is never stopped. Each server has a
// name of its own, and this process's clients find it through
// JACK_DEFAULT_SERVER, set before the first client is made.

#include "OwnJackServer.h"
#include "FakeMidiPorts.h"
#include "MIDIDevices.h"
#include "MessageRecorder.h"
#include "RealDevices.h"
#include "RtMidiPorts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

using namespace jacktest;

struct StopCase {
    const char* name;
    int signal;
};

void PrintTo(const StopCase& stop, std::ostream* out)
{
    *out << stop.name;
}

class JackRestart : public ::testing::TestWithParam<StopCase> {
protected:
    void SetUp() override
    {
        TONELANE_NEED_REAL(jackdInstalled(), "jackd is not installed");
        ASSERT_NO_FATAL_FAILURE(startWithDevices(server, client));
    }
    void TearDown() override
    {
        releaseDevices();
    }

    OwnJackServer server{uniqueName("restart")};
    const std::string client = "TonelaneRestart-" + std::to_string(getpid());
    CountingNotifyTarget target;
};

const StopCase kStops[] = {{"Killed", SIGKILL}, {"Stopped", SIGTERM}};

} // namespace

INSTANTIATE_TEST_SUITE_P(Stops, JackRestart, ::testing::ValuesIn(kStops),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// A play's devices lose their server; the play goes on in silence, the lists
// are empty while no server runs, and once one runs again a refresh lists its
// ports (and none of the dead one's), opens them and reaches them.
TEST_P(JackRestart, ARefreshListsTheNewServersPortsAndAPlayReachesThem)
{
    MIDIDevices* devices = MIDIDevices::instance();
    auto keyboard = openVirtualMidiSource(MidiSystemApi::Jack, "TonelaneRestartKeys", "keys-before");
    ASSERT_TRUE(keyboard);
    ASSERT_NO_FATAL_FAILURE(openLoopback(devices, target, L":keys-before"));
    expectLoopbackWorks(devices, target, *keyboard);

    server.stop(GetParam().signal);
    // The play goes on a while (the holder learns of the loss through JACK's
    // notification thread), then sends far more than the output's buffer
    // holds: with nothing draining it, a send must still return.
    std::this_thread::sleep_for(200ms);
    for (int i = 0; i < 20000; ++i)
        devices->sendShort(0x90, static_cast<std::uint8_t>(i & 0x7F), 1);
    const std::uint8_t sysex[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    devices->sendLong(sysex, sizeof sysex);
    devices->resetOutput();
    devices->closeInput();
    devices->closeOutput();
    keyboard.reset();

    {
        MessageRecorder recorder;
        VectorDeviceList inputs, outputs;
        EXPECT_FALSE(devices->fillInputList(inputs, true));
        EXPECT_TRUE(inputs.items.empty());
        EXPECT_TRUE(devices->fillOutputList(outputs));
        EXPECT_EQ(outputs.items, std::vector<std::wstring>{L"MIDI Mapper"});
        EXPECT_EQ(recorder.texts(), std::vector<std::wstring>{L"There are no MIDI devices"});
    }

    ASSERT_TRUE(server.start()) << "jackd " << server.name << " did not start again";
    keyboard = openVirtualMidiSource(MidiSystemApi::Jack, "TonelaneRestartKeys", "keys-after");
    ASSERT_TRUE(keyboard);
    MessageRecorder recorder;
    VectorDeviceList inputs;
    devices->fillInputList(inputs, true);
    EXPECT_EQ(countEndingWith(inputs, L":keys-before"), 0) << "a port of the dead server is listed";
    ASSERT_NO_FATAL_FAILURE(openLoopback(devices, target, L":keys-after"));
    expectLoopbackWorks(devices, target, *keyboard);
    EXPECT_TRUE(recorder.messages.empty());

    // Gone for good: nothing is listed and nothing opens.
    server.stop(GetParam().signal);
    devices->closeInput();
    devices->closeOutput();
    keyboard.reset();
    recorder.clear();
    VectorDeviceList outputs;
    EXPECT_FALSE(devices->fillInputList(inputs, false));
    EXPECT_TRUE(inputs.items.empty());
    devices->fillOutputList(outputs);
    EXPECT_EQ(outputs.items, std::vector<std::wstring>{L"MIDI Mapper"});
    EXPECT_FALSE(devices->openInput(0, &target));
    devices->openOutput(1);
    EXPECT_FALSE(devices->outputOpen());
    EXPECT_EQ(recorder.texts(), (std::vector<std::wstring>{L"Invalid MIDI selection", L"Invalid MIDI selection"}));
}

namespace {

// What the program does from start to quitting, in a process of its own that
// ends through exit, as the program does: the holder is destroyed by the close
// sequence and the device backends with the rest of the program's statics.
// The server is stopped during the play; restarted says whether it runs again
// before the refresh and the quitting.
[[noreturn]] void playThroughAServerStopAndQuit(bool restarted, const std::string& serverName,
                                               const std::string& pidFile)
{
    // Not stopped here: the test cleans up after this process.
    OwnJackServer* server = new OwnJackServer(serverName);
    useServer(server->name);
    if (!server->start())
        std::_Exit(3);
    MIDIDevices::setBackends(makeRtMidiOutputBackend(MidiSystemApi::Jack, nullptr),
                             makeRtMidiInputBackend(MidiSystemApi::Jack));
    MIDIDevices* devices = MIDIDevices::instance();
    CountingNotifyTarget target;
    auto keyboard = openVirtualMidiSource(MidiSystemApi::Jack, "TonelaneQuitKeys", "keys");
    VectorDeviceList inputs, outputs;
    devices->fillInputList(inputs, false);
    devices->openInput(findEndingWith(inputs, L":keys"), &target);
    devices->startInput();
    devices->fillOutputList(outputs);
    devices->openOutput(findEndingWith(outputs, L":Tonelane MIDI In"));
    if (!devices->inputOpen() || !devices->outputOpen())
        std::_Exit(4);

    server->stop(SIGKILL);
    if (restarted && !server->start())
        std::_Exit(5);
    // Left running past the exit; the test stops it afterwards.
    std::ofstream(pidFile) << server->pid;

    devices->closeInput();
    devices->closeOutput();
    keyboard.reset();
    // Refresh MIDI, Refresh MIDI In, Refresh MIDI Out, then the next play.
    devices->fillInputList(inputs, false);
    devices->fillOutputList(outputs);
    if (restarted) {
        devices->openOutput(findEndingWith(outputs, L":Tonelane MIDI In"));
        devices->sendShort(0x90, 60, 100);
        devices->closeOutput();
    }
    MIDIDevices::destroy();
    std::exit(0);
}

} // namespace

class JackQuit : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Server, JackQuit, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Restarted" : "GoneForGood");
                         });

TEST_P(JackQuit, QuittingAfterTheServerWentAwayExitsCleanly)
{
    TONELANE_NEED_REAL(jackdInstalled(), "jackd is not installed");
    // A fresh process for the child, which makes JACK clients of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // This body runs again in the child up to the death test: the server's
    // name and the file for its process id are handed down through the
    // environment.
    if (!std::getenv("TONELANE_TEST_JACK_SERVER"))
        setenv("TONELANE_TEST_JACK_SERVER", uniqueName("quit").c_str(), 1);
    const std::string serverName = std::getenv("TONELANE_TEST_JACK_SERVER");
    const std::string pidFile = ::testing::TempDir() + serverName + ".pid";
    std::remove(pidFile.c_str());

    EXPECT_EXIT(playThroughAServerStopAndQuit(GetParam(), serverName, pidFile), ::testing::ExitedWithCode(0), "");

    // The child's server, left running or killed; either way its name ends
    // with a server of it stopped properly (see OwnJackServer).
    int pid = 0;
    std::ifstream{pidFile} >> pid;
    std::remove(pidFile.c_str());
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitUntilEnded(pid);
    }
    OwnJackServer cleanup(serverName);
    cleanup.killed = true;
    unsetenv("TONELANE_TEST_JACK_SERVER");
}
