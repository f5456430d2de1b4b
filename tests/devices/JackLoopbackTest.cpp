#include "ChildProcess.h"
#include "FakeMidiPorts.h"
#include "MIDIDevices.h"
#include "MessageRecorder.h"
#include "RealDevices.h"
#include "RtMidiPorts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Names carry the process id: ctest runs test processes side by side on the
// same JACK server.
std::string unique(const std::string& name)
{
    return name + "-" + std::to_string(getpid()) + "x";
}

std::wstring wide(const std::string& s)
{
    return std::wstring(s.begin(), s.end());
}

const std::string kClient = unique("TonelaneTest");
const std::string kSourceClient = unique("TonelaneTestSource");

struct Entry {
    std::uint8_t status, data1, data2;
    bool operator==(const Entry&) const = default;
};

std::vector<Entry> drain(MIDIDevices* devices, std::vector<std::uint32_t>* times = nullptr)
{
    std::vector<Entry> out;
    while (auto e = devices->peekInput()) {
        out.push_back({e->status, e->data1, e->data2});
        if (times)
            times->push_back(e->time);
        devices->popInput();
    }
    return out;
}

// JACK names ports "client:port"; the client names of this process all start
// with prefix (JACK appends "-01" and so on to repeated names).
bool matches(const std::wstring& item, const std::wstring& prefix, const std::wstring& port)
{
    return item.rfind(prefix, 0) == 0 && item.size() >= port.size() &&
           item.compare(item.size() - port.size(), port.size(), port) == 0;
}

int findEntry(const VectorDeviceList& list, const std::wstring& prefix, const std::wstring& port)
{
    int found = -1;
    for (std::size_t i = 0; i < list.items.size(); ++i)
        if (matches(list.items[i], prefix, port)) {
            EXPECT_EQ(found, -1) << "two entries hold the name";
            found = static_cast<int>(i);
        }
    return found;
}

int countEntries(const VectorDeviceList& list, const std::wstring& prefix, const std::wstring& port)
{
    return static_cast<int>(std::count_if(list.items.begin(), list.items.end(),
                                          [&](const std::wstring& s) { return matches(s, prefix, port); }));
}

int queuedEntries(const MIDIDevices* devices)
{
    return ((devices->inWrite.load() - devices->inRead.load()) & MIDIDevices::kRingMask) /
           MIDIDevices::kSlotBytes;
}

// Waits until the ring holds at least count entries, then a little longer so that
// anything that should not arrive would have. One wake-up stands for them all, so
// the posts do not count them.
bool waitForEntries(const MIDIDevices* devices, int count)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (queuedEntries(devices) < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(50ms);
    return queuedEntries(devices) >= count;
}

// JACK makes a new connection live a few cycles after it was asked for (longer
// on a busy machine), and what is sent before that is lost; so send repeats
// until the first post arrives. False if none came.
bool sendUntilHeard(const CountingNotifyTarget& target, const std::function<void()>& send)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (target.posts.load() == 0 && std::chrono::steady_clock::now() < deadline) {
        send();
        std::this_thread::sleep_for(5ms);
    }
    return target.posts.load() > 0;
}

// A JACK MIDI source the holder's input can listen to: a virtual port of a
// separate client, standing in for a keyboard.
struct VirtualSource {
    explicit VirtualSource(const std::string& name)
        : out(openVirtualMidiSource(MidiSystemApi::Jack, kSourceClient, unique(name)))
    {
    }
    void send(std::vector<std::uint8_t> bytes)
    {
        std::uint32_t packed = 0;
        for (std::size_t i = 0; i < bytes.size() && i < 3; ++i)
            packed |= std::uint32_t{bytes[i]} << (8 * i);
        out->sendShort(packed);
    }
    std::unique_ptr<MidiOutputPort> out;
};

struct JackLoopback : ::testing::Test {
    void SetUp() override
    {
        MIDIDevices::destroy();
        MIDIDevices::setBackends(makeRtMidiOutputBackend(MidiSystemApi::Jack, nullptr, kClient),
                                 makeRtMidiInputBackend(MidiSystemApi::Jack, kClient));
    }
    void TearDown() override
    {
        MIDIDevices::destroy();
        MIDIDevices::setBackends(nullptr, nullptr);
    }

    // Opens the holder's input on the source and its output on its own input
    // port, so that what goes out comes back in.
    void connect(const std::string& source)
    {
        MIDIDevices* devices = MIDIDevices::instance();
        VectorDeviceList inputs, outputs;
        ASSERT_TRUE(devices->fillInputList(inputs, false));
        const int in = findEntry(inputs, sourceClient, L":" + wide(unique(source)));
        ASSERT_GE(in, 0);
        ASSERT_TRUE(devices->openInput(in, &target));
        devices->startInput();
        devices->fillOutputList(outputs);
        const int out = findEntry(outputs, wide(kClient), ownInput);
        ASSERT_GE(out, 1);
        devices->openOutput(out);
        ASSERT_TRUE(devices->outputOpen());
        ASSERT_TRUE(waitUntilWired(devices));
    }

    // A harmless controller is sent until one comes back, and the ring is
    // emptied afterwards.
    bool waitUntilWired(MIDIDevices* devices)
    {
        const bool wired = sendUntilHeard(target, [&] { devices->sendShort(0xBF, 0x66, 0); });
        std::this_thread::sleep_for(20ms);
        drain(devices);
        target.posts = 0;
        return wired;
    }

    CountingNotifyTarget target;
    const std::wstring ownInput = L":Tonelane MIDI In";
    const std::wstring sourceClient = wide(kSourceClient);
};

} // namespace

TEST_F(JackLoopback, ChannelMessagesArriveInOrderAndSystemMessagesNever)
{
    TONELANE_NEED_REAL(midiApiAvailable(MidiSystemApi::Jack), "no JACK server running");
    VirtualSource source("loop-source");
    ASSERT_TRUE(source.out);
    MessageRecorder recorder;
    ASSERT_NO_FATAL_FAILURE(connect("loop-source"));
    MIDIDevices* devices = MIDIDevices::instance();

    const std::uint8_t sysex[] = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    const std::vector<Entry> expected = {
        {0x90, 60, 100}, {0x90, 60, 0}, {0x85, 61, 64}, {0xC9, 5, 0}, {0xE2, 0x00, 0x40}};
    std::vector<Entry> got;
    std::vector<std::uint32_t> times;
    // A JACK server that misses a cycle under load loses that cycle's MIDI; such
    // an attempt is repeated, since only the holder is under test here.
    for (int attempt = 0; attempt < 3 && got.size() != expected.size(); ++attempt) {
        drain(devices);
        target.posts = 0;
        times.clear();
        devices->sendShort(0x90, 60, 100);
        devices->sendShort(0xF8, 0, 0);
        devices->sendShort(0x90, 60, 0);
        devices->sendLong(sysex, sizeof sysex);
        devices->sendShort(0x85, 61, 64);
        devices->sendShort(0xFE, 0, 0);
        devices->sendShort(0xC9, 5, 0);
        devices->sendShort(0xE2, 0x00, 0x40);
        waitForEntries(devices, 5);
        got = drain(devices, &times);
    }
    EXPECT_EQ(got, expected);
    EXPECT_EQ(target.posts.load(), 1) << "one wake-up for everything queued before the drain";
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    // With nothing arrived this test fails; the others still run.
    ASSERT_FALSE(times.empty()) << "nothing arrived";
    EXPECT_LT(times.back(), 10000u);
    EXPECT_TRUE(recorder.messages.empty());

    // The source is a real device too.
    target.posts = 0;
    for (int attempt = 0; attempt < 3 && target.posts.load() == 0; ++attempt) {
        source.send({0x93, 70, 1});
        waitForEntries(devices, 1);
    }
    EXPECT_EQ(drain(devices).at(0), (Entry{0x93, 70, 1}));
}

TEST_F(JackLoopback, ResetLiftsThePedalAndEndsTheNotesOfEveryChannel)
{
    TONELANE_NEED_REAL(midiApiAvailable(MidiSystemApi::Jack), "no JACK server running");
    VirtualSource source("loop-source");
    ASSERT_TRUE(source.out);
    ASSERT_NO_FATAL_FAILURE(connect("loop-source"));
    MIDIDevices* devices = MIDIDevices::instance();

    std::vector<Entry> expected;
    for (std::uint8_t channel = 0; channel < 16; ++channel) {
        expected.push_back({static_cast<std::uint8_t>(0xB0 | channel), 64, 0});
        expected.push_back({static_cast<std::uint8_t>(0xB0 | channel), 123, 0});
    }
    std::vector<Entry> got;
    for (int attempt = 0; attempt < 3 && got != expected; ++attempt) {
        drain(devices);
        target.posts = 0;
        devices->resetOutput();
        waitForEntries(devices, static_cast<int>(expected.size()));
        got = drain(devices);
    }
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(devices->outputOpen());
}

TEST_F(JackLoopback, RingDeliversAtMost63EntriesBetweenDrains)
{
    TONELANE_NEED_REAL(midiApiAvailable(MidiSystemApi::Jack), "no JACK server running");
    VirtualSource source("loop-source");
    ASSERT_TRUE(source.out);
    ASSERT_NO_FATAL_FAILURE(connect("loop-source"));
    MIDIDevices* devices = MIDIDevices::instance();
    // One message at a time over the live connection, each awaited, so that
    // only the ring decides what is kept. Note-offs of keys not held: the ring
    // keeps no room back from them.
    for (int i = 0; i < 63; ++i) {
        devices->sendShort(0x80, static_cast<std::uint8_t>(i), 1);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (queuedEntries(devices) == i && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(100us);
        ASSERT_EQ(queuedEntries(devices), i + 1);
    }
    for (int i = 63; i < 80; ++i) {
        devices->sendShort(0x80, static_cast<std::uint8_t>(i), 1);
        std::this_thread::sleep_for(2ms);
    }
    // Long enough for the last of them to have arrived and been dropped.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(target.posts.load(), 1);
    const std::vector<Entry> got = drain(devices);
    ASSERT_EQ(got.size(), 63u);
    for (int i = 0; i < 63; ++i)
        EXPECT_EQ(got[static_cast<std::size_t>(i)], (Entry{0x80, static_cast<std::uint8_t>(i), 1}));
}

TEST_F(JackLoopback, OpeningASecondInputClosesTheFirst)
{
    TONELANE_NEED_REAL(midiApiAvailable(MidiSystemApi::Jack), "no JACK server running");
    VirtualSource first("loop-first"), second("loop-second");
    ASSERT_TRUE(first.out && second.out);
    ASSERT_NO_FATAL_FAILURE(connect("loop-first"));
    MIDIDevices* devices = MIDIDevices::instance();

    VectorDeviceList inputs, outputs;
    devices->fillInputList(inputs, false);
    ASSERT_TRUE(devices->openInput(findEntry(inputs, sourceClient, L":" + wide(unique("loop-second"))), &target));
    devices->startInput();
    devices->fillOutputList(outputs);
    EXPECT_EQ(countEntries(outputs, wide(kClient), ownInput), 1);

    first.send({0x90, 1, 1});
    devices->sendShort(0x90, 2, 2); // still wired to the first input, which is gone
    sendUntilHeard(target, [&] { second.send({0x90, 3, 3}); });
    std::this_thread::sleep_for(50ms);
    const std::vector<Entry> got = drain(devices);
    ASSERT_FALSE(got.empty());
    for (const Entry& e : got)
        EXPECT_EQ(e, (Entry{0x90, 3, 3}));
    EXPECT_EQ(target.posts.load(), 1);
}

TEST_F(JackLoopback, AListEntryStillMeansItsPortAfterAnEarlierPortCloses)
{
    TONELANE_NEED_REAL(midiApiAvailable(MidiSystemApi::Jack), "no JACK server running");
    auto earlier = std::make_unique<VirtualSource>("loop-earlier");
    VirtualSource keyboard("loop-later");
    ASSERT_TRUE(earlier->out && keyboard.out);
    MIDIDevices* devices = MIDIDevices::instance();
    VectorDeviceList inputs;
    devices->fillInputList(inputs, false);
    const int entry = findEntry(inputs, sourceClient, L":" + wide(unique("loop-later")));
    ASSERT_GE(findEntry(inputs, sourceClient, L":" + wide(unique("loop-earlier"))), 0);
    ASSERT_GE(entry, 0);

    earlier.reset(); // the ports after it move up by one
    MessageRecorder messages;
    ASSERT_TRUE(devices->openInput(entry, &target));
    devices->startInput();
    EXPECT_TRUE(sendUntilHeard(target, [&] { keyboard.send({0x90, 7, 7}); }))
        << "the input does not listen to the listed port";
    EXPECT_TRUE(messages.messages.empty());
}

// Other programs open and close ports all the time, and every change moves the
// port numbers. Listing and opening still find the port the list showed.
namespace {

// JACK's own MIDI dump client started and stopped over and over by a shell of its
// own: ports of other programs coming and going, each in a process of its own as
// they would be. (Clients churned from a thread of this process would test
// libjack's handling of one process's clients instead, which crashes now and then.)
class ChurningPrograms {
public:
    ChurningPrograms()
    {
        static const char* const argv[] = {
            "sh", "-c",
            "p=; trap 'kill $p 2>/dev/null; exit 0' TERM; "
            "while :; do jack_midi_dump >/dev/null 2>&1 & p=$!; sleep 0.1; kill $p 2>/dev/null; wait $p; done",
            nullptr};
        shell = fork();
        if (shell == 0) {
            setpgid(0, 0);
            restoreDefaultSignals();
            // A test that dies (libjack's churn can crash it) must not leave the
            // shell behind: it would go on churning, and with the runner's output
            // pipe open the runner would wait for it for good.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
            closeInheritedFiles(); // the test's JACK clients stay the test's
            execv("/bin/sh", const_cast<char* const*>(argv));
            _exit(127);
        }
        if (shell > 0)
            setpgid(shell, shell);
    }
    ~ChurningPrograms()
    {
        stopChild(shell, SIGTERM, std::chrono::seconds(5), true);
    }
    ChurningPrograms(const ChurningPrograms&) = delete;
    ChurningPrograms& operator=(const ChurningPrograms&) = delete;

private:
    pid_t shell = -1;
};

} // namespace

TEST_F(JackLoopback, PortsComingAndGoingElsewhereDisturbNeitherListingNorOpening)
{
    TONELANE_NEED_REAL(midiApiAvailable(MidiSystemApi::Jack), "no JACK server running");
    // Other programs whose clients come and go while this one lists and opens.
    const ChurningPrograms others;
    std::this_thread::sleep_for(300ms); // the first of them is up
    VirtualSource keyboard("loop-steady");
    ASSERT_TRUE(keyboard.out);

    MessageRecorder messages;
    MIDIDevices* devices = MIDIDevices::instance();
    const std::wstring port = L":" + wide(unique("loop-steady"));
    int opened = 0;
    for (int round = 0; round < 40; ++round) {
        VectorDeviceList inputs;
        devices->fillInputList(inputs, false);
        const int entry = findEntry(inputs, sourceClient, port);
        ASSERT_GE(entry, 0) << "round " << round;
        opened += devices->openInput(entry, &target) ? 1 : 0;
    }
    devices->startInput();

    EXPECT_EQ(opened, 40);
    EXPECT_TRUE(messages.messages.empty());
    // The last input listens to the steady source.
    EXPECT_TRUE(sendUntilHeard(target, [&] { keyboard.send({0x90, 5, 5}); }));
}

TEST(AlsaPorts, WithoutTheSequencerThereAreNoPortsAndNoFailure)
{
    if (std::filesystem::exists("/dev/snd/seq"))
        GTEST_SKIP() << "this machine has an ALSA sequencer";
    EXPECT_FALSE(midiApiAvailable(MidiSystemApi::Alsa));
    auto outputs = makeRtMidiOutputBackend(MidiSystemApi::Alsa, nullptr);
    auto inputs = makeRtMidiInputBackend(MidiSystemApi::Alsa);
    EXPECT_EQ(outputs->deviceCount(), 0);
    EXPECT_EQ(inputs->deviceCount(), 0);
    EXPECT_EQ(outputs->open(0), nullptr);
    EXPECT_EQ(outputs->open(-1), nullptr); // no synthesiser given
    EXPECT_EQ(inputs->open(0, &MIDIDevices::onInput), nullptr);

    MIDIDevices::destroy();
    MIDIDevices::setBackends(outputs, inputs);
    MessageRecorder recorder;
    VectorDeviceList outList, inList;
    EXPECT_TRUE(MIDIDevices::instance()->fillOutputList(outList));
    EXPECT_EQ(outList.items, std::vector<std::wstring>{L"MIDI Mapper"});
    EXPECT_FALSE(MIDIDevices::instance()->fillInputList(inList, false));
    EXPECT_TRUE(recorder.messages.empty());
    MIDIDevices::destroy();
    MIDIDevices::setBackends(nullptr, nullptr);
}
