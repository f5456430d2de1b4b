#include "TimedSenderPort.h"

#include "AtOnceRing.h"
#include "Doorbell.h"
#include "ScheduledQueue.h"
#include "TextFormat.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

struct TimedSenderPort::Message {
    enum class Kind { Short, Long, Reset };
    Kind kind = Kind::Short;
    std::uint32_t packed = 0;
    std::vector<std::uint8_t> bytes = {};
};

struct TimedSenderPort::Queued {
    SteadyTime when;
    std::uint64_t order;
    Message message;
};

namespace {
using Clock = std::chrono::steady_clock;

void tellOnTerminal(const std::wstring& text)
{
    std::fprintf(stderr, "Warning: %s\n", toUtf8(text).c_str());
}

// No send in the port's hands.
constexpr Clock::rep kIdle = Clock::time_point::max().time_since_epoch().count();

// Only a full ring drops a message, note-offs among them. The longest burst is a
// jump's chase, sent at once from the user interface: the notes-off and the
// latest controller, program, bend and pressure of every key of every channel
// in use, some four thousand at most. A player's notes come a few at a time.
constexpr std::size_t kAtOnceRoom = 8192;
} // namespace

struct TimedSenderPort::State {
    State(std::unique_ptr<MidiOutputPort> inner, Notice notice, std::chrono::milliseconds bound)
        : inner(std::move(inner)), notice(notice ? std::move(notice) : Notice(tellOnTerminal)), bound(bound)
    {
    }

    std::unique_ptr<MidiOutputPort> inner; // used by the sender thread only
    const Notice notice;
    const std::chrono::milliseconds bound;

    // The messages for at once, from any thread and without a lock; the sender
    // takes them before anything scheduled.
    AtOnceRing<Message, kAtOnceRoom> atOnce;
    Doorbell doorbell; // the sender's: a message for at once, an earlier moment, or the end
    // Read without the lock: the moment the send in the port's hands began
    // (kIdle when there is none), and whether the port has stalled.
    std::atomic<Clock::rep> sendingSince{kIdle};
    std::atomic<bool> stalledNow{false};

    std::mutex lock;
    std::condition_variable settled; // the callers': a scheduled send returned, or the sender ended
    ScheduledQueue<Queued> queue;    // what is scheduled
    std::uint64_t handedOver = 0;
    bool stopping = false;
    bool finished = false;
    bool isStalled = false; // stalledNow's own, changed under the lock
    // The scheduled message in the port's hands, while there is one.
    bool sendingScheduled = false;
    std::uint64_t sendingOrder = 0;

    // When the send in the port's hands, or one that starts now, passes the bound.
    Clock::time_point boundPassed(Clock::time_point now) const
    {
        const Clock::rep since = sendingSince.load(std::memory_order_acquire);
        return (since == kIdle ? now : Clock::time_point(Clock::duration(since))) + bound;
    }
    bool stuck(Clock::time_point now) const
    {
        const Clock::rep since = sendingSince.load(std::memory_order_acquire);
        return since != kIdle && now - Clock::time_point(Clock::duration(since)) >= bound;
    }

    // Only the sender takes from the ring; others drop what waits for at once
    // by asking it to.
    void dropAtOnce()
    {
        Message message;
        while (atOnce.pop(message)) {
        }
    }

    // Under the lock: the stall is told once.
    void markStalled(std::vector<const wchar_t*>& told)
    {
        if (isStalled)
            return;
        isStalled = true;
        stalledNow.store(true, std::memory_order_release);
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

    void deliver(const Message& message)
    {
        switch (message.kind) {
        case Message::Kind::Short: inner->sendShort(message.packed); break;
        case Message::Kind::Long: inner->sendLong(message.bytes.data(), message.bytes.size()); break;
        case Message::Kind::Reset: inner->reset(); break;
        }
    }

    // Sends one message on the sender thread, the lock not held.
    struct Outcome {
        bool refused;
        bool slow;
    };
    Outcome send(const Message& message)
    {
        const Clock::time_point started = Clock::now();
        sendingSince.store(started.time_since_epoch().count(), std::memory_order_release);
        // A port that says it cannot take anything now would drop it or hang.
        const bool refused = inner->stalled();
        if (!refused)
            deliver(message);
        const bool slow = Clock::now() - started >= bound;
        sendingSince.store(kIdle, std::memory_order_release);
        return {refused, slow};
    }

    // Under the lock, after a send: the stall and the move, each told once.
    void settle(Outcome outcome, std::vector<const wchar_t*>& told)
    {
        if (outcome.refused || outcome.slow) {
            // A slow send nobody noticed: what waited through it is as late.
            if (!isStalled && outcome.slow)
                queue.clear();
            if (outcome.slow)
                dropAtOnce();
            markStalled(told);
        }
        if (!outcome.refused && isStalled) {
            isStalled = false;
            stalledNow.store(false, std::memory_order_release);
            told.push_back(kMovingNotice);
        }
    }

    void run()
    {
        std::vector<const wchar_t*> told;
        for (;;) {
            Message message;
            if (atOnce.pop(message)) {
                // The common case takes no lock: a player's note goes out while
                // the user interface holds it for a hand-over.
                const Outcome outcome = send(message);
                if (outcome.refused || outcome.slow || stalledNow.load(std::memory_order_acquire)) {
                    std::unique_lock<std::mutex> held(lock);
                    settle(outcome, told);
                    tell(held, told);
                }
                continue;
            }
            std::unique_lock<std::mutex> held(lock);
            if (queue.empty() && stopping && atOnce.size() == 0) {
                finished = true;
                settled.notify_all();
                return;
            }
            Clock::time_point deadline = Clock::time_point::max();
            if (!queue.empty()) {
                deadline = queue.front().when;
                if (Clock::now() >= deadline) {
                    Queued due = queue.pop();
                    message = std::move(due.message);
                    sendingScheduled = true;
                    sendingOrder = due.order;
                    held.unlock();
                    const Outcome outcome = send(message);
                    held.lock();
                    sendingScheduled = false;
                    settle(outcome, told);
                    settled.notify_all();
                    tell(held, told);
                    continue;
                }
            }
            held.unlock();
            doorbell.waitUntil(deadline); // the ring and the queue may have changed meanwhile
        }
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
    state->queue.clear();
    state->doorbell.ring();
    while (!state->finished && !state->stuck(Clock::now()))
        state->settled.wait_until(held, state->boundPassed(Clock::now()));
    const bool finished = state->finished;
    held.unlock();
    if (finished)
        sender.join();
    else
        sender.detach(); // it holds the state, and with it the port, until its send returns
}

bool TimedSenderPort::handAtOnce(Message message)
{
    // Dropped without a word while a send is stuck in the port: nothing would
    // go before it returns, and by then it would be late. The stall is told by
    // the sender or the next scheduled hand-over, since a notice may take locks
    // and allocate. A port that refuses its messages is asked by the sender,
    // which drops them, until it takes them again.
    if (state->stuck(Clock::now()))
        return false;
    // A full ring drops it too (see kAtOnceRoom).
    if (!state->atOnce.push(std::move(message)))
        return false;
    state->doorbell.ring();
    return true;
}

bool TimedSenderPort::handScheduled(SteadyTime when, Message message)
{
    std::vector<const wchar_t*> told;
    bool queued = false;
    bool earliest = false;
    {
        std::unique_lock<std::mutex> held(state->lock);
        if (state->stuck(Clock::now())) {
            if (!state->isStalled)
                state->queue.clear();
            state->markStalled(told);
        } else {
            state->queue.push({when, state->handedOver++, std::move(message)});
            earliest = state->queue.front().order == state->handedOver - 1;
            queued = true;
        }
    }
    for (const wchar_t* text : told)
        state->notice(text);
    // The sender only needs waking when its next moment came forward.
    if (earliest)
        state->doorbell.ring();
    return queued;
}

void TimedSenderPort::sendShort(std::uint32_t packed)
{
    handAtOnce({Message::Kind::Short, packed});
}

bool TimedSenderPort::sendLong(const std::uint8_t* bytes, std::size_t length)
{
    if (!bytes || length == 0)
        return false;
    return handAtOnce({Message::Kind::Long, 0, std::vector<std::uint8_t>(bytes, bytes + length)});
}

void TimedSenderPort::reset()
{
    cancelScheduled();
    handAtOnce({Message::Kind::Reset});
}

void TimedSenderPort::sendShortAt(SteadyTime when, std::uint32_t packed)
{
    handScheduled(when, {Message::Kind::Short, packed});
}

bool TimedSenderPort::sendLongAt(SteadyTime when, const std::uint8_t* bytes, std::size_t length)
{
    if (!bytes || length == 0)
        return false;
    return handScheduled(when, {Message::Kind::Long, 0, std::vector<std::uint8_t>(bytes, bytes + length)});
}

void TimedSenderPort::cancelScheduled()
{
    std::unique_lock<std::mutex> held(state->lock);
    state->queue.clear();
    const std::uint64_t cutoff = state->handedOver;
    // One scheduled before the cancel may have left the queue and not reached
    // the port yet; a port that is stuck has it already.
    while (state->sendingScheduled && state->sendingOrder < cutoff && !state->stuck(Clock::now()))
        state->settled.wait_until(held, state->boundPassed(Clock::now()));
}

bool TimedSenderPort::stalled() const
{
    return state->stalledNow.load(std::memory_order_acquire);
}

std::size_t TimedSenderPort::pending()
{
    const std::lock_guard<std::mutex> held(state->lock);
    return state->queue.size() + state->atOnce.size();
}
