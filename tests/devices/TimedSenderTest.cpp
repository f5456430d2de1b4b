#include "TimedSenderPort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What a port that only sends at once (as a system port does) was asked, from
// whichever thread asked it. Each message is logged as its send begins; while
// the gate is shut a send then waits, as one does on a stalled server.
struct SendLog {
    std::mutex lock;
    std::condition_variable gateMoved;
    bool gateShut = false;
    std::vector<std::uint32_t> sent;
    std::vector<Clock::time_point> sentAt;
    int resets = 0;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> refusing{false}; // what the port answers to stalled()
    std::atomic<bool> destroyed{false};

    std::vector<std::uint32_t> snapshot()
    {
        std::lock_guard<std::mutex> guard(lock);
        return sent;
    }
    void shutGate()
    {
        std::lock_guard<std::mutex> guard(lock);
        gateShut = true;
    }
    void openGate()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            gateShut = false;
        }
        gateMoved.notify_all();
    }
};

class ImmediatePort : public MidiOutputPort {
public:
    explicit ImmediatePort(std::shared_ptr<SendLog> log) : log(std::move(log)) {}
    ~ImmediatePort() override { log->destroyed = true; }
    void sendShort(std::uint32_t packed) override
    {
        if (log->inside.fetch_add(1) != 0)
            log->overlapped = true;
        {
            std::unique_lock<std::mutex> guard(log->lock);
            log->sent.push_back(packed);
            log->sentAt.push_back(Clock::now());
            log->gateMoved.wait(guard, [&] { return !log->gateShut; });
        }
        log->inside.fetch_sub(1);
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
    bool stalled() const override { return log->refusing; }

private:
    std::shared_ptr<SendLog> log;
};

// The port's notices, from whichever thread tells them.
struct Notices {
    std::mutex lock;
    std::vector<std::wstring> texts;
    TimedSenderPort::Notice sink()
    {
        return [this](const std::wstring& text) {
            std::lock_guard<std::mutex> guard(lock);
            texts.push_back(text);
        };
    }
    std::vector<std::wstring> snapshot()
    {
        std::lock_guard<std::mutex> guard(lock);
        return texts;
    }
};

bool eventually(const std::function<bool()>& done)
{
    const auto deadline = Clock::now() + 10s;
    while (!done() && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    return done();
}

bool waitFor(SendLog& log, std::size_t count)
{
    return eventually([&] { return log.snapshot().size() >= count; });
}

// Runs what a caller does on a thread of its own and says whether it came back
// while the port was still stuck. Either way the gate opens before this
// returns, so a caller that did wait is not left hanging.
bool returnsWhileStuck(SendLog& log, const std::function<void()>& caller)
{
    std::atomic<bool> returned{false};
    std::thread thread([&] {
        caller();
        returned = true;
    });
    const bool inTime = eventually([&] { return returned.load(); });
    log.openGate();
    thread.join();
    return inTime;
}

const std::vector<std::wstring> kStallAndMove = {TimedSenderPort::kStalledNotice, TimedSenderPort::kMovingNotice};

TEST(TimedSender, SendsInTheOrderOfTheMomentsThenOfHandingOver)
{
    auto log = std::make_shared<SendLog>();
    TimedSenderPort port(std::make_unique<ImmediatePort>(log));
    EXPECT_TRUE(port.keepsTime());
    const SteadyTime base = Clock::now() + 300ms;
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

// The sender sleeps to the earliest moment it knows; one handed later for an
// earlier moment (after a resume, at a loop's restart) must wake it, or it is
// sent at the other one's moment.
TEST(TimedSender, AMessageHandedAfterALaterOneIsSentAtItsOwnMoment)
{
    const struct {
        const char* name;
        bool cancelFirst;
    } cases[] = {{"behind the later one", false}, {"after the later one was cancelled", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto log = std::make_shared<SendLog>();
        TimedSenderPort port(std::make_unique<ImmediatePort>(log));
        const SteadyTime base = Clock::now();
        port.sendShortAt(base + 2s, 1);
        std::this_thread::sleep_for(30ms); // the sender is asleep until 1's moment
        if (c.cancelFirst)
            port.cancelScheduled();
        port.sendShortAt(base + 60ms, 2);
        ASSERT_TRUE(waitFor(*log, 1));
        std::lock_guard<std::mutex> guard(log->lock);
        EXPECT_EQ(log->sent.front(), 2u);
        EXPECT_GE(log->sentAt.front(), base + 60ms);
        EXPECT_LT(log->sentAt.front(), base + 2s) << "sent at the later message's moment";
    }
}

TEST(TimedSender, CancelAndResetDropWhatIsScheduled)
{
    auto log = std::make_shared<SendLog>();
    TimedSenderPort port(std::make_unique<ImmediatePort>(log));
    const SteadyTime later = Clock::now() + 5s;
    for (std::uint32_t i = 0; i < 10; ++i)
        port.sendShortAt(later + std::chrono::milliseconds(i), i);
    EXPECT_EQ(port.pending(), 10u);
    port.cancelScheduled();
    EXPECT_EQ(port.pending(), 0u);
    port.sendShortAt(later, 77);
    port.reset();
    EXPECT_TRUE(eventually([&] { return port.pending() == 0; }));
    EXPECT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> guard(log->lock);
        return log->resets == 1;
    }));
    // What comes after the cancel is sent as usual.
    port.sendShortAt(Clock::now() + 5ms, 5);
    ASSERT_TRUE(waitFor(*log, 1));
    EXPECT_EQ(log->snapshot(), std::vector<std::uint32_t>{5});
}

// A send that never returns holds up nothing but the port itself: hand-overs,
// sends at once, a cancel and a reset all come back, and a cancel still drops
// what was scheduled before it while nothing handed at once is lost.
TEST(TimedSender, ACallerNeverWaitsForAStuckSendAndACancelKeepsItsPromise)
{
    auto log = std::make_shared<SendLog>();
    Notices notices;
    TimedSenderPort port(std::make_unique<ImmediatePort>(log), notices.sink(), 10s);
    log->shutGate();
    EXPECT_TRUE(returnsWhileStuck(*log, [&] {
        port.sendShort(1);
        ASSERT_TRUE(waitFor(*log, 1)); // in the port's hands, and stuck there
        port.sendShortAt(Clock::now(), 2);
        port.sendShort(9);
        port.cancelScheduled();
    }));
    port.sendShort(3);
    ASSERT_TRUE(waitFor(*log, 3));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(log->snapshot(), (std::vector<std::uint32_t>{1, 9, 3}));
    EXPECT_TRUE(notices.snapshot().empty()) << "within the bound the port has not stalled";
}

// Past the bound the port has stalled: what is handed is dropped, the notice is
// told once however much is handed, and once the send returns the port moves
// again, told once too.
TEST(TimedSender, AStuckSendStallsThePortOnceAndItMovesAgainWhenTheSendReturns)
{
    auto log = std::make_shared<SendLog>();
    Notices notices;
    TimedSenderPort port(std::make_unique<ImmediatePort>(log), notices.sink(), 50ms);
    log->shutGate();
    const std::uint8_t sysex[] = {0xF0, 0x7E, 0xF7};
    EXPECT_TRUE(returnsWhileStuck(*log, [&] {
        port.sendShort(1);
        ASSERT_TRUE(waitFor(*log, 1));
        port.sendShortAt(Clock::now() + 5ms, 2); // waits behind the stuck send
        std::this_thread::sleep_for(100ms);
        for (int i = 0; i < 1000; ++i) {
            port.sendShort(3);
            port.sendShortAt(Clock::now(), 4);
        }
        EXPECT_FALSE(port.sendLong(sysex, sizeof sysex));
        EXPECT_TRUE(port.stalled());
        EXPECT_EQ(port.pending(), 0u);
        port.reset();
        port.cancelScheduled();
        EXPECT_EQ(notices.snapshot(), std::vector<std::wstring>{TimedSenderPort::kStalledNotice});
    }));
    ASSERT_TRUE(eventually([&] { return notices.snapshot().size() == 2; }));
    EXPECT_EQ(notices.snapshot(), kStallAndMove);
    EXPECT_FALSE(port.stalled());
    port.sendShort(5);
    ASSERT_TRUE(waitFor(*log, 2));
    EXPECT_EQ(log->snapshot(), (std::vector<std::uint32_t>{1, 5}));
    EXPECT_EQ(log->resets, 0);
}

// A port that says it cannot take anything now is not asked to send (a send
// would hang or be lost); its messages go at their moments, dropped.
TEST(TimedSender, APortThatSaysItHasStalledIsNotAskedToSend)
{
    auto log = std::make_shared<SendLog>();
    Notices notices;
    TimedSenderPort port(std::make_unique<ImmediatePort>(log), notices.sink());
    log->refusing = true;
    port.sendShort(1);
    port.sendShortAt(Clock::now() + 5ms, 2);
    port.reset();
    ASSERT_TRUE(eventually([&] { return port.pending() == 0; }));
    EXPECT_EQ(notices.snapshot(), std::vector<std::wstring>{TimedSenderPort::kStalledNotice});
    EXPECT_TRUE(port.stalled());
    log->refusing = false;
    port.sendShort(3);
    ASSERT_TRUE(waitFor(*log, 1));
    EXPECT_TRUE(eventually([&] { return notices.snapshot().size() == 2; }));
    EXPECT_EQ(notices.snapshot(), kStallAndMove);
    EXPECT_EQ(log->snapshot(), std::vector<std::uint32_t>{3});
    EXPECT_EQ(log->resets, 0);
}

// Closing comes back even when the last send never does; the thread finishes
// with the port once it returns.
TEST(TimedSender, ClosingAPortWhoseSendIsStuckComesBack)
{
    auto log = std::make_shared<SendLog>();
    Notices notices;
    auto port = std::make_unique<TimedSenderPort>(std::make_unique<ImmediatePort>(log), notices.sink(), 50ms);
    log->shutGate();
    EXPECT_TRUE(returnsWhileStuck(*log, [&] {
        port->sendShort(1);
        ASSERT_TRUE(waitFor(*log, 1));
        port->reset();
        port.reset();
    }));
    EXPECT_TRUE(eventually([&] { return log->destroyed.load(); }));
}

TEST(TimedSender, SendsFromTwoThreadsNeverOverlapInThePort)
{
    auto log = std::make_shared<SendLog>();
    {
        TimedSenderPort port(std::make_unique<ImmediatePort>(log));
        const SteadyTime base = Clock::now();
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

// Cancels while the sender is busy with messages already due: whatever the
// sender had taken from the queue when a cancel came, nothing scheduled before
// the cancel starts to be sent once it has returned.
TEST(TimedSender, NothingScheduledBeforeACancelIsSentAfterIt)
{
    auto log = std::make_shared<SendLog>();
    TimedSenderPort port(std::make_unique<ImmediatePort>(log));
    constexpr std::uint32_t kRounds = 400, kPerRound = 20;
    std::vector<std::size_t> sentByCancel;
    for (std::uint32_t round = 0; round < kRounds; ++round) {
        const SteadyTime now = Clock::now();
        for (std::uint32_t i = 0; i < kPerRound; ++i)
            port.sendShortAt(now, round * kPerRound + i);
        if (round % 7 == 0)
            std::this_thread::yield();
        port.cancelScheduled();
        sentByCancel.push_back(log->snapshot().size());
    }
    port.sendShort(kRounds * kPerRound);
    ASSERT_TRUE(eventually([&] { return port.pending() == 0; }));
    ASSERT_TRUE(eventually([&] { return log->snapshot().back() == kRounds * kPerRound; }));
    const std::vector<std::uint32_t> sent = log->snapshot();
    for (std::uint32_t round = 0; round < kRounds; ++round)
        for (std::size_t i = sentByCancel[round]; i < sent.size(); ++i)
            ASSERT_GE(sent[i], (round + 1) * kPerRound) << "round " << round << ", entry " << i;
}

} // namespace
