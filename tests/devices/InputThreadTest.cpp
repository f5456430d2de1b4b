// The MIDI input's driver thread may be JACK's process thread: it must never wait
// nor allocate. This binary replaces the global operator new to count what the
// driver's thread allocates, so it is a test program of its own.

#include "FakeMidiPorts.h"
#include "MIDIDevices.h"

#include <gtest/gtest.h>

#include <atomic>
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

[[maybe_unused]] void* counted(std::size_t size)
{
    if (onDriverThread)
        driverAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

} // namespace

#if TONELANE_OWN_NEW
void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    if (onDriverThread)
        driverAllocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(size ? size : 1);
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
