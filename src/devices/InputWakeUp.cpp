/*
 * Turns signals from the driver's thread into posts made by a second thread: signal() releases the
 * semaphore, relay() wakes on it and calls the target, and stop() ends that thread through the
 * same semaphore.
 */
#include "InputWakeUp.h"

InputWakeUp::~InputWakeUp()
{
    stop();
}

void InputWakeUp::start(MidiNotifyTarget* notifyTarget)
{
    stop();
    // A late callback of the last input may have released the semaphore after its
    // poster had gone.
    while (ready.try_acquire()) {
    }
    target = notifyTarget;
    // Relaxed stores suffice: creating the thread below makes them visible to relay().
    pending.store(false, std::memory_order_relaxed);
    stopping.store(false, std::memory_order_relaxed);
    signalled.store(0, std::memory_order_relaxed);
    posted.store(0, std::memory_order_relaxed);
    if (target)
        poster = std::thread([this] { relay(); });
}

void InputWakeUp::stop()
{
    if (!poster.joinable())
        return;
    // Set before the release; otherwise relay() could wake, miss it and block again, and join()
    // would hang.
    stopping.store(true, std::memory_order_release);
    ready.release();
    poster.join();
}

void InputWakeUp::signal()
{
    if (!target || pending.exchange(true, std::memory_order_acq_rel))
        return;
    // Counted before the release, so posted never overtakes signalled.
    signalled.fetch_add(1, std::memory_order_release);
    ready.release();
}

void InputWakeUp::waitUntilPosted() const
{
    while (poster.joinable() && !stopping.load(std::memory_order_acquire) &&
           posted.load(std::memory_order_acquire) != signalled.load(std::memory_order_acquire))
        std::this_thread::yield();
}

void InputWakeUp::relay()
{
    for (;;) {
        ready.acquire();
        // Checked before posting, so stopping drops wake-ups still waiting.
        if (stopping.load(std::memory_order_acquire))
            return;
        target->postMidiData();
        posted.fetch_add(1, std::memory_order_release);
    }
}
