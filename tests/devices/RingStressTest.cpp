#include "FakeMidiPorts.h"
#include "MIDIDevices.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

// Every entry carries its number in time and a checksum of it in the data
// bytes, so that a torn slot (half old, half new) shows.
std::uint32_t packFor(std::uint32_t n)
{
    const auto status = static_cast<std::uint8_t>(0x80 | (n & 0x6F));
    const auto data1 = static_cast<std::uint8_t>((n >> 7) & 0x7F);
    const auto data2 = static_cast<std::uint8_t>((n * 2654435761u >> 25) & 0x7F);
    return packShort(status, data1, data2);
}

std::uint32_t entryCount()
{
    const char* value = std::getenv("TONELANE_RING_STRESS_ENTRIES");
    const long n = value ? std::atol(value) : 0;
    return n > 0 ? static_cast<std::uint32_t>(n) : 3'000'000u;
}

} // namespace

TEST(RingStress, NothingDuplicatedOrTornAndEveryLossIsAFullRingDrop)
{
    FakeMidiSetup setup({}, {L"Stress"});
    CountingNotifyTarget target;
    MIDIDevices* devices = MIDIDevices::instance();
    ASSERT_TRUE(devices->openInput(0, &target));
    devices->startInput();
    FakeMidiInputPort* port = setup.inputs->last;

    const std::uint32_t total = entryCount();
    std::vector<std::uint32_t> dropped;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        for (std::uint32_t n = 0; n < total; ++n) {
            // Only the producer writes inWrite: if it did not move, the ring was full.
            const int before = devices->inWrite.load(std::memory_order_relaxed);
            port->deliver(packFor(n), n);
            if (devices->inWrite.load(std::memory_order_relaxed) == before)
                dropped.push_back(n);
        }
        done.store(true, std::memory_order_release);
    });

    std::vector<std::uint32_t> received;
    received.reserve(total);
    std::uint64_t torn = 0;
    auto consume = [&] {
        // Drain in small bites, so that the producer often finds the ring full.
        for (int bite = 0; bite < 16; ++bite) {
            const auto e = devices->peekInput();
            if (!e)
                return;
            if (packShort(e->status, e->data1, e->data2) != packFor(e->time))
                ++torn;
            received.push_back(e->time);
            devices->popInput();
            // Now and then the consumer falls behind, as a busy window would.
            if (received.size() % 65536 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    };
    while (!done.load(std::memory_order_acquire))
        consume();
    producer.join();
    while (devices->peekInput())
        consume();

    EXPECT_EQ(torn, 0u);
    EXPECT_EQ(static_cast<std::size_t>(target.posts.load()), received.size());
    // Received and dropped together are every number exactly once, in order.
    std::size_t r = 0, d = 0, mismatches = 0;
    for (std::uint32_t n = 0; n < total; ++n) {
        if (r < received.size() && received[r] == n)
            ++r;
        else if (d < dropped.size() && dropped[d] == n)
            ++d;
        else
            ++mismatches;
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(r, received.size());
    EXPECT_EQ(d, dropped.size());
    EXPECT_GT(dropped.size(), 0u) << "the ring never filled, so drops were not exercised";
    RecordProperty("dropped", static_cast<int>(dropped.size()));
}
