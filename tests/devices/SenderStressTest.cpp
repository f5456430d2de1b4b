// The sender's messages for at once under threads that hand them over together,
// while another hands scheduled ones and cancels them. scripts/test.sh also
// builds this program alone under ThreadSanitizer.

#include "StressCount.h"
#include "TimedSenderPort.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A message's thread in the top bits, its number on that thread below.
constexpr int kAtOnceThreads = 2;
constexpr int kScheduledThread = kAtOnceThreads;
constexpr std::uint32_t kNumberBits = 24;

std::uint32_t packFor(int thread, std::uint32_t number)
{
    return static_cast<std::uint32_t>(thread) << kNumberBits | number;
}

// What reached the port, as the sender thread alone sends into it: each at-once
// thread's numbers must come one after another, each once.
struct Arrivals {
    std::array<std::atomic<std::uint32_t>, kAtOnceThreads> next{};
    std::atomic<std::uint64_t> outOfOrder{0};
    std::atomic<std::uint64_t> scheduled{0};
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
};

class CheckingPort : public MidiOutputPort {
public:
    explicit CheckingPort(std::shared_ptr<Arrivals> arrivals) : arrivals(std::move(arrivals)) {}
    void sendShort(std::uint32_t packed) override
    {
        if (arrivals->inside.fetch_add(1) != 0)
            arrivals->overlapped = true;
        const int thread = static_cast<int>(packed >> kNumberBits);
        const std::uint32_t number = packed & ((1u << kNumberBits) - 1);
        if (thread == kScheduledThread) {
            arrivals->scheduled.fetch_add(1, std::memory_order_relaxed);
        } else {
            std::atomic<std::uint32_t>& next = arrivals->next[static_cast<std::size_t>(thread)];
            if (number != next.load(std::memory_order_relaxed))
                arrivals->outOfOrder.fetch_add(1, std::memory_order_relaxed);
            next.store(number + 1, std::memory_order_release);
        }
        arrivals->inside.fetch_sub(1);
    }
    bool sendLong(const std::uint8_t*, std::size_t) override { return true; }
    void reset() override {}

private:
    std::shared_ptr<Arrivals> arrivals;
};

} // namespace

TEST(SenderStress, EveryMessageForAtOnceArrivesOnceAndInItsThreadsOrderBesideSchedulesAndCancels)
{
    auto arrivals = std::make_shared<Arrivals>();
    const std::uint32_t total = stressCount("TONELANE_SENDER_STRESS_MESSAGES", 300'000u);
    // Each thread keeps fewer waiting than its share of the ring, so nothing is
    // dropped for want of room and every loss is a fault.
    constexpr std::uint32_t kInFlight = 512;
    std::atomic<bool> handing{true};
    std::atomic<int> handedAll{0};
    std::uint64_t scheduledHanded = 0;
    {
        TimedSenderPort port(std::make_unique<CheckingPort>(arrivals), {}, std::chrono::seconds(30));
        std::vector<std::thread> atOnce;
        for (int thread = 0; thread < kAtOnceThreads; ++thread)
            atOnce.emplace_back([&, thread] {
                const std::atomic<std::uint32_t>& arrived = arrivals->next[static_cast<std::size_t>(thread)];
                for (std::uint32_t n = 0; n < total; ++n) {
                    // A lost message would hold the thread here for good.
                    const auto givingUp = Clock::now() + std::chrono::seconds(10);
                    while (n - arrived.load(std::memory_order_acquire) >= kInFlight && Clock::now() < givingUp)
                        std::this_thread::yield();
                    if (n - arrived.load(std::memory_order_acquire) >= kInFlight)
                        break;
                    port.sendShort(packFor(thread, n));
                }
                handedAll.fetch_add(1);
            });
        std::thread scheduler([&] {
            std::uint32_t n = 0;
            while (handing.load()) {
                // Some due at once, some a little later, a cancel now and then:
                // the sender is woken for earlier moments and finds them gone.
                const auto ahead = std::chrono::microseconds(n % 5 == 0 ? 0 : n % 300);
                port.sendShortAt(Clock::now() + ahead, packFor(kScheduledThread, n));
                ++n;
                if (n % 40 == 0)
                    port.cancelScheduled();
                if (n % 8 == 0)
                    std::this_thread::yield();
            }
            scheduledHanded = n;
        });
        // A ring that spins for good fails here, not at the test run's limit.
        const auto limit = Clock::now() + std::chrono::seconds(120);
        while (handedAll.load() < kAtOnceThreads && Clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (handedAll.load() < kAtOnceThreads) {
            std::fprintf(stderr, "The threads sending at once did not finish within two minutes.\n");
            std::_Exit(1);
        }
        for (std::thread& thread : atOnce)
            thread.join();
        handing = false;
        scheduler.join();
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (port.pending() != 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_FALSE(port.stalled());
    }
    for (int thread = 0; thread < kAtOnceThreads; ++thread)
        EXPECT_EQ(arrivals->next[static_cast<std::size_t>(thread)].load(), total) << "thread " << thread;
    EXPECT_EQ(arrivals->outOfOrder.load(), 0u);
    EXPECT_FALSE(arrivals->overlapped.load());
    EXPECT_GT(arrivals->scheduled.load(), 0u);
    EXPECT_LE(arrivals->scheduled.load(), scheduledHanded);
}
