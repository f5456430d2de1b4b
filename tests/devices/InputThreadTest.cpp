// The MIDI input's driver thread may be JACK's process thread: it must never wait
// nor allocate. This binary replaces the global operator new to count what the
// driver's thread allocates, so it is a test program of its own.

#include "FakeMidiPorts.h"
#include "MIDIDevices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

// ThreadSanitizer brings its own operator new, which cannot be replaced; under it
// this program checks the threads only.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TONELANE_OWN_NEW 0
#endif
#endif
#ifndef TONELANE_OWN_NEW
#define TONELANE_OWN_NEW 1
#endif

namespace {

thread_local bool onDriverThread = false;
std::atomic<long> driverAllocations{0};

// A thread that sets this stops in its next allocation until the release: a
// hand-over caught inside a lock it holds.
thread_local bool holdNextAllocation = false;
std::atomic<bool> heldInAllocation{false};
std::atomic<bool> allocationReleased{false};

[[maybe_unused]] void* take(std::size_t size)
{
    if (onDriverThread)
        driverAllocations.fetch_add(1, std::memory_order_relaxed);
    if (holdNextAllocation) {
        holdNextAllocation = false;
        heldInAllocation.store(true);
        while (!allocationReleased.load())
            std::this_thread::yield();
    }
    return std::malloc(size ? size : 1);
}

[[maybe_unused]] void* counted(std::size_t size)
{
    if (void* p = take(size))
        return p;
    throw std::bad_alloc();
}

} // namespace

#if TONELANE_OWN_NEW
void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return take(size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace {

// Posts the way the play window does: under a lock, with an event made for it.
class PostingTarget : public MidiNotifyTarget {
public:
    void postMidiData() override
    {
        std::lock_guard<std::mutex> guard(queueLock);
        if (onDriverThread)
            postsFromDriver.fetch_add(1, std::memory_order_relaxed);
        delete new int(963);
        posts.fetch_add(1, std::memory_order_relaxed);
    }
    std::mutex queueLock;
    std::atomic<int> postsFromDriver{0};
    std::atomic<int> posts{0};
};

std::atomic<int> sounded{0};

void countSound(const MIDIInEntry&)
{
    sounded.fetch_add(1, std::memory_order_relaxed);
}

// As the play sounds the player's notes.
void soundOnOutput(const MIDIInEntry& entry)
{
    MIDIDevices::instance()->sendShort(entry.status, entry.data1, entry.data2);
}

// A system port as the sender thread meets it: it sends only at once. What it
// was sent is kept apart from the port, which the holder owns.
struct SystemPortLog {
    std::atomic<int> sent{0};
    std::atomic<std::uint32_t> last{0};
};

class SystemLikePort : public MidiOutputPort {
public:
    explicit SystemLikePort(SystemPortLog& log) : log(log) {}
    void sendShort(std::uint32_t packed) override
    {
        log.last.store(packed);
        log.sent.fetch_add(1);
    }
    bool sendLong(const std::uint8_t*, std::size_t) override { return true; }
    void reset() override {}

private:
    SystemPortLog& log;
};

class SystemLikeBackend : public MidiOutputBackend {
public:
    int deviceCount() override { return 1; }
    std::wstring deviceName(int) override { return L"Synth module"; }
    std::unique_ptr<MidiOutputPort> open(int) override { return std::make_unique<SystemLikePort>(log); }
    SystemPortLog log;
};

bool within(std::chrono::seconds limit, const std::atomic<bool>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    return done.load();
}

} // namespace

TEST(InputThread, DriverThreadNeitherPostsNorAllocatesWhateverTheRingHolds)
{
    FakeMidiSetup setup({}, {L"Keys"});
    PostingTarget window;
    MIDIDevices* devices = MIDIDevices::instance();
    devices->setInputSounder(&countSound);
    ASSERT_TRUE(devices->openInput(0, &window));
    devices->startInput();
    FakeMidiInputPort* port = setup.inputs->last;

    constexpr int kMessages = 20000;
    sounded = 0;
    std::atomic<bool> done{false};
    std::thread driver([&] {
        onDriverThread = true;
        for (int i = 0; i < kMessages; ++i) {
            // Now and then the window catches up, so the ring fills and empties many
            // times over.
            if (i % 1000 == 0)
                while (devices->inRead.load() != devices->inWrite.load())
                    std::this_thread::yield();
            const auto key = static_cast<std::uint8_t>(i / 4 % 128);
            static constexpr std::uint8_t kinds[4] = {0x90, 0xD0, 0xB0, 0x80};
            port->deliverKind(msg::kMidiData, packShort(kinds[i % 4], key, 64), static_cast<std::uint32_t>(i));
        }
        done.store(true, std::memory_order_release);
    });
    int drained = 0;
    while (!done.load(std::memory_order_acquire)) {
        while (devices->peekInput()) {
            devices->popInput();
            ++drained;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    driver.join();
    devices->waitForWakeUp();
    devices->closeInput();
    devices->setInputSounder(nullptr);

    EXPECT_EQ(sounded.load(), kMessages);
    EXPECT_GT(drained, 0);
    EXPECT_GT(window.posts.load(), 0) << "the window was woken";
    EXPECT_EQ(window.postsFromDriver.load(), 0) << "the driver's thread posted to the window";
    EXPECT_EQ(driverAllocations.load(), 0) << "the driver's thread allocated";
}

// The sender's lock is the user interface's too: it hands the song's messages
// over and cancels under it, and may be slow inside it (here: an allocation that
// does not come back). The player's note sounded from the driver's thread must
// neither wait for that nor allocate, and it goes out meanwhile.
TEST(InputThread, APlayersNoteGoesOutWhileTheUserInterfaceIsInsideAHandOver)
{
#if !TONELANE_OWN_NEW
    GTEST_SKIP() << "the hand-over is held inside operator new, which ThreadSanitizer keeps for itself";
#endif
    FakeMidiSetup setup({}, {L"Keys"});
    auto outputs = std::make_shared<SystemLikeBackend>();
    MIDIDevices::setBackends(outputs, setup.inputs);
    MIDIDevices* devices = MIDIDevices::instance();
    devices->openOutput(1);
    ASSERT_TRUE(devices->outputOpen());
    devices->setInputSounder(&soundOnOutput);
    PostingTarget window;
    ASSERT_TRUE(devices->openInput(0, &window));
    devices->startInput();
    FakeMidiInputPort* port = setup.inputs->last;

    // A first note, so that the sender thread has started and gone to sleep: one
    // that had not yet looked at its queue would wait for the lock like anyone.
    port->deliverKind(msg::kMidiData, packShort(0x90, 59, 100), 0);
    const auto started = std::chrono::steady_clock::now();
    while (outputs->log.sent.load() == 0 && std::chrono::steady_clock::now() - started < std::chrono::seconds(10))
        std::this_thread::yield();
    ASSERT_EQ(outputs->log.sent.load(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));

    // The scheduled queue grows under the lock: the first hand-over that makes
    // it grow stays inside.
    heldInAllocation = false;
    allocationReleased = false;
    std::thread interface([&] {
        holdNextAllocation = true;
        const SteadyTime later = std::chrono::steady_clock::now() + std::chrono::hours(1);
        for (int i = 0; i < 100000 && !heldInAllocation.load(); ++i)
            devices->sendShortAt(later, 0xB0, 7, 100);
        holdNextAllocation = false;
    });
    const bool held = within(std::chrono::seconds(10), heldInAllocation);

    const long allocationsBefore = driverAllocations.load();
    std::atomic<bool> returned{false};
    std::thread driver([&] {
        onDriverThread = true;
        port->deliverKind(msg::kMidiData, packShort(0x90, 60, 100), 0);
        onDriverThread = false;
        returned = true;
    });
    const bool returnedWhileHeld = within(std::chrono::seconds(5), returned);
    std::atomic<bool> sent{false};
    std::thread watch([&] {
        while (outputs->log.sent.load() == 1 && !allocationReleased.load())
            std::this_thread::yield();
        sent = outputs->log.sent.load() == 2;
    });
    const bool sentWhileHeld = within(std::chrono::seconds(5), sent);
    allocationReleased = true;
    watch.join();
    driver.join();
    interface.join();

    ASSERT_TRUE(held) << "no hand-over allocated";
    EXPECT_TRUE(returnedWhileHeld) << "the driver's thread waited for the user interface's hand-over";
    EXPECT_TRUE(sentWhileHeld) << "the note waited for the user interface's hand-over";
    EXPECT_EQ(outputs->log.last.load(), packShort(0x90, 60, 100));
    EXPECT_EQ(driverAllocations.load() - allocationsBefore, 0) << "the driver's thread allocated";
    devices->closeInput();
    devices->setInputSounder(nullptr);
    devices->closeOutput();
}
