#include "TimedSenderPort.h"

#include "ScheduledQueue.h"
#include "TextFormat.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

struct TimedSenderPort::Queued {
    enum class Kind { Short, Long, Reset };
    SteadyTime when; // SteadyTime::min() for at once: before anything scheduled
    bool scheduled;
    Kind kind;
    std::uint32_t packed = 0;
    std::vector<std::uint8_t> bytes = {};
    std::uint64_t order = 0;
};

namespace {
using Clock = std::chrono::steady_clock;

void tellOnTerminal(const std::wstring& text)
{
    std::fprintf(stderr, "Warning: %s\n", toUtf8(text).c_str());
}
} // namespace

struct TimedSenderPort::State {
    State(std::unique_ptr<MidiOutputPort> inner, Notice notice, std::chrono::milliseconds bound)
        : inner(std::move(inner)), notice(notice ? std::move(notice) : Notice(tellOnTerminal)), bound(bound)
    {
    }

    std::unique_ptr<MidiOutputPort> inner; // used by the sender thread only
    const Notice notice;
    const std::chrono::milliseconds bound;

    std::mutex lock;
    std::condition_variable wake;    // the sender's: an earlier moment came, or the end
    std::condition_variable settled; // the callers': a send returned, or the sender ended
    ScheduledQueue<Queued> queue;
    std::uint64_t handedOver = 0;
    bool stopping = false;
    bool finished = false;
    bool isStalled = false;
    // The message in the port's hands, while there is one.
    bool sending = false;
    bool sendingScheduled = false;
    std::uint64_t sendingOrder = 0;
    Clock::time_point sendStarted{};

    bool stuck(Clock::time_point now) const { return sending && now - sendStarted >= bound; }

    void dropScheduled()
    {
        queue.dropWhere([](const Queued& m) { return m.scheduled; });
    }

    // Under the lock: the stall is told once, and what waits is dropped with it.
    void markStalled(std::vector<const wchar_t*>& told)
    {
        if (isStalled)
            return;
        isStalled = true;
        told.push_back(kStalledNotice);
    }

    void tell(std::unique_lock<std::mutex>& held, std::vector<const wchar_t*>& told)
    {
        if (told.empty())
            return;
        held.unlock();
        for (const wchar_t* text : told)
            notice(text);
        held.lock();
        told.clear();
    }

    void deliver(const Queued& message)
    {
        switch (message.kind) {
        case Queued::Kind::Short: inner->sendShort(message.packed); break;
        case Queued::Kind::Long: inner->sendLong(message.bytes.data(), message.bytes.size()); break;
        case Queued::Kind::Reset: inner->reset(); break;
        }
    }

    void run()
    {
        std::vector<const wchar_t*> told;
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            if (queue.empty()) {
                if (stopping)
                    break;
                wake.wait(held);
                continue;
            }
            const SteadyTime due = queue.front().when;
            if (Clock::now() < due) {
                wake.wait_until(held, due);
                continue; // the queue may have changed meanwhile
            }
            Queued message = queue.pop();
            sending = true;
            sendingScheduled = message.scheduled;
            sendingOrder = message.order;
            sendStarted = Clock::now();
            held.unlock();
            // A port that says it cannot take anything now would drop it or hang.
            const bool refused = inner->stalled();
            if (!refused)
                deliver(message);
            held.lock();
            sending = false;
            const bool slow = Clock::now() - sendStarted >= bound;
            if (refused || slow) {
                // A slow send nobody noticed: what waited through it is as late.
                if (!isStalled && slow)
                    queue.clear();
                markStalled(told);
            }
            if (!refused && isStalled) {
                isStalled = false;
                told.push_back(kMovingNotice);
            }
            settled.notify_all();
            tell(held, told);
        }
        finished = true;
        settled.notify_all();
    }
};

TimedSenderPort::TimedSenderPort(std::unique_ptr<MidiOutputPort> inner, Notice notice,
                                 std::chrono::milliseconds stallBound)
    : state(std::make_shared<State>(std::move(inner), std::move(notice), stallBound))
    , sender([shared = state] { shared->run(); })
{
}

TimedSenderPort::~TimedSenderPort()
{
    std::unique_lock<std::mutex> held(state->lock);
    state->stopping = true;
    state->dropScheduled();
    state->wake.notify_all();
    while (!state->finished && !state->stuck(Clock::now()))
        state->settled.wait_until(held, (state->sending ? state->sendStarted : Clock::now()) + state->bound);
    const bool finished = state->finished;
    held.unlock();
    if (finished)
        sender.join();
    else
        sender.detach(); // it holds the state, and with it the port, until its send returns
}

bool TimedSenderPort::hand(Queued message)
{
    std::vector<const wchar_t*> told;
    bool queued = false;
    bool earliest = false;
    {
        std::unique_lock<std::mutex> held(state->lock);
        if (state->stuck(Clock::now())) {
            // Nothing would go before the send in the port's hands returns, and
            // by then it would be late.
            if (!state->isStalled)
                state->queue.clear();
            state->markStalled(told);
        } else {
            message.order = state->handedOver++;
            state->queue.push(std::move(message));
            earliest = state->queue.front().order == state->handedOver - 1;
            queued = true;
        }
    }
    for (const wchar_t* text : told)
        state->notice(text);
    // The sender only needs waking when its next moment came forward.
    if (earliest)
        state->wake.notify_all();
    return queued;
}

void TimedSenderPort::sendShort(std::uint32_t packed)
{
    hand({SteadyTime::min(), false, Queued::Kind::Short, packed});
}

bool TimedSenderPort::sendLong(const std::uint8_t* bytes, std::size_t length)
{
    if (!bytes || length == 0)
        return false;
    return hand({SteadyTime::min(), false, Queued::Kind::Long, 0, std::vector<std::uint8_t>(bytes, bytes + length)});
}

void TimedSenderPort::reset()
{
    cancelScheduled();
    hand({SteadyTime::min(), false, Queued::Kind::Reset});
}

void TimedSenderPort::sendShortAt(SteadyTime when, std::uint32_t packed)
{
    hand({when, true, Queued::Kind::Short, packed});
}

bool TimedSenderPort::sendLongAt(SteadyTime when, const std::uint8_t* bytes, std::size_t length)
{
    if (!bytes || length == 0)
        return false;
    return hand({when, true, Queued::Kind::Long, 0, std::vector<std::uint8_t>(bytes, bytes + length)});
}

void TimedSenderPort::cancelScheduled()
{
    std::unique_lock<std::mutex> held(state->lock);
    state->dropScheduled();
    const std::uint64_t cutoff = state->handedOver;
    // One scheduled before the cancel may have left the queue and not reached
    // the port yet; a port that is stuck has it already.
    while (state->sending && state->sendingScheduled && state->sendingOrder < cutoff &&
           !state->stuck(Clock::now()))
        state->settled.wait_until(held, state->sendStarted + state->bound);
}

bool TimedSenderPort::stalled() const
{
    const std::lock_guard<std::mutex> held(state->lock);
    return state->isStalled;
}

std::size_t TimedSenderPort::pending()
{
    const std::lock_guard<std::mutex> held(state->lock);
    return state->queue.size();
}
