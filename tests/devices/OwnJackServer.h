#pragma once

// JACK servers of a test's own (the shared server of the other JACK tests is
// never stopped), and a play's loopback through them: the holder's output on
// its own input port, a virtual keyboard on the input. Each server has a name
// of its own, and the test process's clients find it through
// JACK_DEFAULT_SERVER.

#include "ChildProcess.h"
#include "FakeMidiPorts.h"
#include "MIDIDevices.h"
#include "RtMidiPorts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace jacktest {

using namespace std::chrono_literals;

inline pid_t spawn(std::vector<std::string> args)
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

inline std::string uniqueName(const std::string& what)
{
    static int made = 0; // one count for the whole test program
    return "tl-" + what + "-" + std::to_string(getpid()) + "-" + std::to_string(++made);
}

// Points every JACK client this process makes from now on at the server name.
inline void useServer(const std::string& name)
{
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
}

// For a process that is not this one's child: gone, or ended and not yet reaped.
inline void waitUntilEnded(pid_t pid)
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

inline bool jackdInstalled()
{
    const pid_t pid = spawn({"jackd", "--version"});
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Entry {
    std::uint8_t status, data1, data2;
    bool operator==(const Entry&) const = default;
};

inline std::vector<Entry> drain(MIDIDevices* devices)
{
    std::vector<Entry> out;
    while (auto e = devices->peekInput()) {
        out.push_back({e->status, e->data1, e->data2});
        devices->popInput();
    }
    return out;
}

inline bool endsWith(const std::wstring& s, const std::wstring& suffix)
{
    return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

inline int countEndingWith(const VectorDeviceList& list, const std::wstring& suffix)
{
    return static_cast<int>(
        std::count_if(list.items.begin(), list.items.end(), [&](const std::wstring& s) { return endsWith(s, suffix); }));
}

inline int findEndingWith(const VectorDeviceList& list, const std::wstring& suffix)
{
    const auto found =
        std::find_if(list.items.begin(), list.items.end(), [&](const std::wstring& s) { return endsWith(s, suffix); });
    return found == list.items.end() ? -1 : static_cast<int>(found - list.items.begin());
}

// JACK makes a new connection live a few cycles after it was asked for, and
// what is sent before that is lost; so send repeats until something arrives.
inline bool sendUntilHeard(MIDIDevices* devices, CountingNotifyTarget& target, const std::function<void()>& send)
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
inline void openLoopback(MIDIDevices* devices, CountingNotifyTarget& target, const std::wstring& keyboardPort)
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
inline void expectLoopbackWorks(MIDIDevices* devices, CountingNotifyTarget& target, MidiOutputPort& keyboard)
{
    EXPECT_TRUE(sendUntilHeard(devices, target, [&] { devices->sendShort(0x91, 64, 90); }));
    for (const Entry& e : drain(devices))
        EXPECT_EQ(e, (Entry{0x91, 64, 90}));
    EXPECT_TRUE(sendUntilHeard(devices, target, [&] { keyboard.sendShort(0x92 | 65u << 8 | 91u << 16); }));
    for (const Entry& e : drain(devices))
        EXPECT_EQ(e, (Entry{0x92, 65, 91}));
}

// Starts the server, points this process's clients at it and gives the device
// holder JACK backends that name their clients `client`.
inline void startWithDevices(OwnJackServer& server, const std::string& client)
{
    useServer(server.name);
    ASSERT_TRUE(server.start()) << "jackd " << server.name << " did not start";
    MIDIDevices::destroy();
    MIDIDevices::setBackends(makeRtMidiOutputBackend(MidiSystemApi::Jack, nullptr, client),
                             makeRtMidiInputBackend(MidiSystemApi::Jack, client));
}

inline void releaseDevices()
{
    MIDIDevices::destroy();
    MIDIDevices::setBackends(nullptr, nullptr);
}

} // namespace jacktest
