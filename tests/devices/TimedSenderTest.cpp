#include "TimedSenderPort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A port that only sends at once, as a system port does; it logs from whichever
// thread calls it, and notes when two calls overlap.
struct SendLog {
    std::mutex lock;
    std::vector<std::uint32_t> sent;
    int resets = 0;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::uint32_t> snapshot()
    {
        std::lock_guard<std::mutex> guard(lock);
        return sent;
    }
};

class ImmediatePort : public MidiOutputPort {
public:
    explicit ImmediatePort(std::shared_ptr<SendLog> log) : log(std::move(log)) {}
    void sendShort(std::uint32_t packed) override
    {
        enter();
        {
            std::lock_guard<std::mutex> guard(log->lock);
            log->sent.push_back(packed);
        }
        leave();
    }
    bool sendLong(const std::uint8_t* bytes, std::size_t length) override
    {
        sendShort(0xF0u | static_cast<std::uint32_t>(length) << 8 | std::uint32_t{bytes[1]} << 16);
        return true;
    }
    void reset() override
    {
        std::lock_guard<std::mutex> guard(log->lock);
        ++log->resets;
    }

private:
    void enter()
    {
        if (log->inside.fetch_add(1) != 0)
            log->overlapped = true;
    }
    void leave() { log->inside.fetch_sub(1); }
    std::shared_ptr<SendLog> log;
};

bool waitFor(SendLog& log, std::size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (log.snapshot().size() < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    return log.snapshot().size() >= count;
}

TEST(TimedSender, SendsInTheOrderOfTheMomentsThenOfHandingOver)
{
    auto log = std::make_shared<SendLog>();
    TimedSenderPort port(std::make_unique<ImmediatePort>(log));
    EXPECT_TRUE(port.keepsTime());
    const SteadyTime base = std::chrono::steady_clock::now() + 300ms;
    port.sendShortAt(base + 6ms, 3);
    port.sendShortAt(base + 2ms, 1);
    port.sendShortAt(base + 6ms, 4); // same moment as 3: after it
    const std::uint8_t sysex[] = {0xF0, 0x7E, 0xF7};
    port.sendLongAt(base + 4ms, sysex, sizeof sysex);
    port.sendShortAt(base - 1s, 0); // already due: at once
    port.sendShort(9);              // not scheduled: at once
    ASSERT_TRUE(waitFor(*log, 6));
    const std::vector<std::uint32_t> sent = log->snapshot();
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(std::vector<std::uint32_t>(sent.begin() + 2, sent.end()),
              (std::vector<std::uint32_t>{1, 0xF0u | 3u << 8 | 0x7Eu << 16, 3, 4}));
    EXPECT_EQ(port.pending(), 0u);
}

TEST(TimedSender, CancelAndResetDropWhatIsScheduled)
{
    auto log = std::make_shared<SendLog>();
    TimedSenderPort port(std::make_unique<ImmediatePort>(log));
    const SteadyTime later = std::chrono::steady_clock::now() + 5s;
    for (std::uint32_t i = 0; i < 10; ++i)
        port.sendShortAt(later + std::chrono::milliseconds(i), i);
    EXPECT_EQ(port.pending(), 10u);
    port.cancelScheduled();
    EXPECT_EQ(port.pending(), 0u);
    port.sendShortAt(later, 77);
    port.reset();
    EXPECT_EQ(port.pending(), 0u);
    EXPECT_EQ(log->resets, 1);
    // What comes after the cancel is sent as usual.
    port.sendShortAt(std::chrono::steady_clock::now() + 5ms, 5);
    ASSERT_TRUE(waitFor(*log, 1));
    EXPECT_EQ(log->snapshot(), std::vector<std::uint32_t>{5});
}

TEST(TimedSender, SendsFromTwoThreadsNeverOverlapInThePort)
{
    auto log = std::make_shared<SendLog>();
    {
        TimedSenderPort port(std::make_unique<ImmediatePort>(log));
        const SteadyTime base = std::chrono::steady_clock::now();
        for (int i = 0; i < 2000; ++i)
            port.sendShortAt(base + std::chrono::microseconds(i * 5), 1);
        std::thread other([&] {
            for (int i = 0; i < 2000; ++i)
                port.sendShort(2);
        });
        for (int i = 0; i < 2000; ++i)
            port.sendShort(3);
        other.join();
        ASSERT_TRUE(waitFor(*log, 6000));
    } // the sender thread stops with the port
    EXPECT_FALSE(log->overlapped);
    EXPECT_EQ(log->snapshot().size(), 6000u);
}

} // namespace
