#include "FakeMidiPorts.h"
#include "MIDIDevices.h"
#include "StressCount.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

// Every entry carries its number in time and a checksum of it in the data
// bytes, so that a torn slot (half old, half new) shows. One in eight is a note-on
// and one in eight a note-off of the key struck 40 note-ons before, so some forty
// keys are held while pressure, controllers and bends flood the rest of the ring.
std::uint32_t packFor(std::uint32_t n)
{
    static constexpr std::uint8_t kinds[8] = {0x90, 0xD0, 0xA0, 0x80, 0xB0, 0xD0, 0xE0, 0xC0};
    const std::uint8_t kind = kinds[n % 8];
    const auto status = static_cast<std::uint8_t>(kind | ((n >> 3) & 0x0F));
    const std::uint32_t strike = n >> 3;
    const auto data1 = static_cast<std::uint8_t>((kind == 0x80 ? strike - 40 : strike) & 0x7F);
    auto data2 = static_cast<std::uint8_t>((n * 2654435761u >> 25) & 0x7F);
    if (kind == 0x90)
        data2 |= 1;
    return packShort(status, data1, data2);
}

bool isRelease(std::uint32_t packed)
{
    return (packed & 0xF0) == 0x80;
}

bool isStrike(std::uint32_t packed)
{
    return (packed & 0xF0) == 0x90;
}

std::uint32_t entryCount()
{
    return stressCount("TONELANE_RING_STRESS_ENTRIES", 3'000'000u);
}

} // namespace

TEST(RingStress, NothingDuplicatedOrTornNoHeldKeysReleaseLostAndEveryLossIsAFullRingDrop)
{
    FakeMidiSetup setup({}, {L"Stress"});
    CountingNotifyTarget target;
    MIDIDevices* devices = MIDIDevices::instance();
    ASSERT_TRUE(devices->openInput(0, &target));
    devices->startInput();
    FakeMidiInputPort* port = setup.inputs->last;

    const std::uint32_t total = entryCount();
    std::vector<std::uint32_t> dropped;
    std::uint64_t droppedStrikes = 0, lostReleases = 0;
    std::atomic<bool> done{false};
    std::thread producer([&] {
        // The keys whose last note message the ring took was a note-on.
        bool open[128] = {};
        for (std::uint32_t n = 0; n < total; ++n) {
            // Only the producer writes inWrite: if it did not move, the ring was full.
            const int before = devices->inWrite.load(std::memory_order_relaxed);
            const std::uint32_t packed = packFor(n);
            port->deliverKind(msg::kMidiData, packed, n);
            const bool taken = devices->inWrite.load(std::memory_order_relaxed) != before;
            const std::uint8_t key = (packed >> 8) & 0x7F;
            if (!taken) {
                dropped.push_back(n);
                droppedStrikes += isStrike(packed);
                lostReleases += isRelease(packed) && open[key];
            } else if (isStrike(packed) || isRelease(packed)) {
                open[key] = isStrike(packed);
            }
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
    EXPECT_EQ(lostReleases, 0u) << "a note-off of a key the ring holds struck was dropped";
    // Coalesced: at least one wake-up, never more than one per entry.
    devices->waitForWakeUp();
    EXPECT_GE(target.posts.load(), 1);
    EXPECT_LE(static_cast<std::size_t>(target.posts.load()), received.size());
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
    RecordProperty("droppedStrikes", static_cast<int>(droppedStrikes));
}
