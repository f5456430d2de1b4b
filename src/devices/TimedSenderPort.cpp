#include "TimedSenderPort.h"

#include <algorithm>
#include <utility>

namespace {
// The heap's order: the later message sinks, so the earliest is at the front.
struct Later {
    template <class T>
    bool operator()(const T& a, const T& b) const
    {
        return a.when != b.when ? a.when > b.when : a.order > b.order;
    }
};
} // namespace

TimedSenderPort::TimedSenderPort(std::unique_ptr<MidiOutputPort> inner)
    : inner(std::move(inner))
    , sender([this] { run(); })
{
}

TimedSenderPort::~TimedSenderPort()
{
    {
        std::lock_guard<std::mutex> guard(queueLock);
        stopping = true;
        queue.clear();
    }
    wake.notify_all();
    sender.join();
}

void TimedSenderPort::sendShort(std::uint32_t packed)
{
    std::lock_guard<std::mutex> guard(sendLock);
    inner->sendShort(packed);
}

bool TimedSenderPort::sendLong(const std::uint8_t* bytes, std::size_t length)
{
    std::lock_guard<std::mutex> guard(sendLock);
    return inner->sendLong(bytes, length);
}

void TimedSenderPort::reset()
{
    cancelScheduled();
    std::lock_guard<std::mutex> guard(sendLock);
    inner->reset();
}

void TimedSenderPort::sendShortAt(SteadyTime when, std::uint32_t packed)
{
    schedule({when, 0, packed, {}});
}

bool TimedSenderPort::sendLongAt(SteadyTime when, const std::uint8_t* bytes, std::size_t length)
{
    if (!bytes || length == 0)
        return false;
    schedule({when, 0, 0, std::vector<std::uint8_t>(bytes, bytes + length)});
    return true;
}

void TimedSenderPort::schedule(Scheduled message)
{
    bool earliest;
    {
        std::lock_guard<std::mutex> guard(queueLock);
        message.order = handedOver++;
        queue.push_back(std::move(message));
        std::push_heap(queue.begin(), queue.end(), Later{});
        earliest = queue.front().order == handedOver - 1;
    }
    // The sender only needs waking when its next moment came forward.
    if (earliest)
        wake.notify_all();
}

void TimedSenderPort::cancelScheduled()
{
    std::lock_guard<std::mutex> guard(queueLock);
    queue.clear();
}

std::size_t TimedSenderPort::pending()
{
    std::lock_guard<std::mutex> guard(queueLock);
    return queue.size();
}

void TimedSenderPort::run()
{
    std::unique_lock<std::mutex> lock(queueLock);
    for (;;) {
        if (stopping)
            return;
        if (queue.empty()) {
            wake.wait(lock);
            continue;
        }
        const SteadyTime due = queue.front().when;
        if (std::chrono::steady_clock::now() < due) {
            wake.wait_until(lock, due);
            continue; // the queue may have changed meanwhile
        }
        std::pop_heap(queue.begin(), queue.end(), Later{});
        Scheduled message = std::move(queue.back());
        queue.pop_back();
        std::lock_guard<std::mutex> guard(sendLock);
        if (message.bytes.empty())
            inner->sendShort(message.packed);
        else
            inner->sendLong(message.bytes.data(), message.bytes.size());
    }
}
