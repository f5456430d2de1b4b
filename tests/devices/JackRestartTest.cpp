// The JACK server going away and coming back, on servers of these tests' own:
// the shared server of the other JACK tests is never stopped. Each server has a
// name of its own, and this process's clients find it through
// JACK_DEFAULT_SERVER, set before the first client is made.

#include "ChildProcess.h"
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

extern char** environ;

namespace {

using namespace std::chrono_literals;

pid_t spawn(std::vector<std::string> args)
{
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // A server left running must not hold a death test's pipe open.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    const DefaultSignalsSpawnAttr defaultSignals;
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, defaultSignals.get(), argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// A jackd with the dummy driver, started and reaped by this process, so that a
// server of the same name can start again as soon as the last one is gone.
// JACK keeps a machine-wide table of 8 servers, and a killed server's entry
// stays in it until a server of the same name starts: so a server that was
// killed is started once more at the end and stopped properly, or it would
// keep every other JACK server on the machine from starting.
class OwnJackServer {
public:
    explicit OwnJackServer(std::string name) : name(std::move(name)) {}
    ~OwnJackServer()
    {
        stop(SIGTERM);
        if (killed && start())
            stop(SIGTERM);
    }

    bool start()
    {
        pid = spawn({"jackd", "-n", name, "-d", "dummy", "-r", "48000", "-p", "64"});
        if (pid < 0)
            return false;
        const pid_t waiter = spawn({"jack_wait", "-s", name, "-w", "-t", "10"});
        int status = 0;
        return waiter > 0 && waitpid(waiter, &status, 0) == waiter && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }

    void stop(int signal)
    {
        if (pid <= 0)
            return;
        const bool ended = stopChild(pid, signal, 20s);
        pid = -1;
        killed = killed || signal != SIGTERM || !ended;
    }

    const std::string name;
    pid_t pid = -1;
    bool killed = false;
};

std::string uniqueName(const std::string& what)
{
    static int made = 0;
    return "tl-" + what + "-" + std::to_string(getpid()) + "-" + std::to_string(++made);
}

// Points every JACK client this process makes from now on at the server name.
void useServer(const std::string& name)
{
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
}

// For a process that is not this one's child: gone, or ended and not yet reaped.
void waitUntilEnded(pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string skip, state;
        if (!(stat >> skip >> skip >> state) || state == "Z")
            return;
        std::this_thread::sleep_for(20ms);
    }
}

bool jackdInstalled()
{
    const pid_t pid = spawn({"jackd", "--version"});
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Entry {
    std::uint8_t status, data1, data2;
    bool operator==(const Entry&) const = default;
};

std::vector<Entry> drain(MIDIDevices* devices)
{
    std::vector<Entry> out;
    while (auto e = devices->peekInput()) {
        out.push_back({e->status, e->data1, e->data2});
        devices->popInput();
    }
    return out;
}

bool endsWith(const std::wstring& s, const std::wstring& suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

int countEndingWith(const VectorDeviceList& list, const std::wstring& suffix)
{
    return static_cast<int>(
        std::count_if(list.items.begin(), list.items.end(), [&](const std::wstring& s) { return endsWith(s, suffix); }));
}

int findEndingWith(const VectorDeviceList& list, const std::wstring& suffix)
{
    const auto found =
        std::find_if(list.items.begin(), list.items.end(), [&](const std::wstring& s) { return endsWith(s, suffix); });
    return found == list.items.end() ? -1 : static_cast<int>(found - list.items.begin());
}

// JACK makes a new connection live a few cycles after it was asked for, and
// what is sent before that is lost; so send repeats until something arrives.
bool sendUntilHeard(MIDIDevices* devices, CountingNotifyTarget& target, const std::function<void()>& send)
{
    drain(devices);
    target.posts = 0;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (target.posts.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        send();
        std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(20ms);
    return target.posts.load() > 0;
}

// The play's devices: the input on the keyboard's port, the output on the
// holder's own input port, so that what is sent comes back in.
void openLoopback(MIDIDevices* devices, CountingNotifyTarget& target, const std::wstring& keyboardPort)
{
    VectorDeviceList inputs, outputs;
    ASSERT_TRUE(devices->fillInputList(inputs, true));
    ASSERT_EQ(countEndingWith(inputs, keyboardPort), 1);
    ASSERT_TRUE(devices->openInput(findEndingWith(inputs, keyboardPort), &target));
    devices->startInput();
    devices->fillOutputList(outputs);
    ASSERT_EQ(countEndingWith(outputs, L":Tonelane MIDI In"), 1) << "only this holder's input is listed";
    devices->openOutput(findEndingWith(outputs, L":Tonelane MIDI In"));
    ASSERT_TRUE(devices->outputOpen());
}

// The note sent to the output comes back through the input, and so does one
// played on the keyboard.
void expectLoopbackWorks(MIDIDevices* devices, CountingNotifyTarget& target, MidiOutputPort& keyboard)
{
    EXPECT_TRUE(sendUntilHeard(devices, target, [&] { devices->sendShort(0x91, 64, 90); }));
    for (const Entry& e : drain(devices))
        EXPECT_EQ(e, (Entry{0x91, 64, 90}));
    EXPECT_TRUE(sendUntilHeard(devices, target, [&] { keyboard.sendShort(0x92 | 65u << 8 | 91u << 16); }));
    for (const Entry& e : drain(devices))
        EXPECT_EQ(e, (Entry{0x92, 65, 91}));
}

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
        useServer(server.name);
        ASSERT_TRUE(server.start()) << "jackd " << server.name << " did not start";
        MIDIDevices::destroy();
        MIDIDevices::setBackends(makeRtMidiOutputBackend(MidiSystemApi::Jack, nullptr, client),
                                 makeRtMidiInputBackend(MidiSystemApi::Jack, client));
    }
    void TearDown() override
    {
        MIDIDevices::destroy();
        MIDIDevices::setBackends(nullptr, nullptr);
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
