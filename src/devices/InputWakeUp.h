#pragma once

#include "MidiPorts.h"

#include <atomic>
#include <semaphore>
#include <thread>

// The wake-up (message 963) of the MIDI input's consumer. Posting it takes the
// window's locks and allocates an event, and the driver's thread may be JACK's
// process thread, which must never wait: so the driver's thread only raises a flag
// and, when the flag was down, releases a semaphore (an atomic add and a futex
// wake), and a thread of this class's own posts the message. The flag stays up
// until the consumer finds the ring empty, so a burst of input posts one wake-up,
// however long the window is busy.
class InputWakeUp {
public:
    InputWakeUp() = default;
    ~InputWakeUp();
    InputWakeUp(const InputWakeUp&) = delete;
    InputWakeUp& operator=(const InputWakeUp&) = delete;

    // On the user-interface thread, while no input can arrive. A null target is
    // never woken.
    void start(MidiNotifyTarget* target);
    void stop();

    // The driver's thread, after publishing an entry: takes no lock, allocates nothing.
    void signal();
    // The consumer, on finding the ring empty: true when a wake-up was outstanding,
    // in which case the ring is to be looked at once more, since an entry published
    // before the flag went down posted nothing.
    bool clear() { return pending.exchange(false, std::memory_order_acq_rel); }

    // For tests that feed the input from their own thread: returns once every
    // wake-up signalled so far has been posted.
    void waitUntilPosted() const;

private:
    void relay();

    MidiNotifyTarget* target = nullptr; // written only while no input can arrive
    std::atomic<bool> pending{false};
    std::atomic<bool> stopping{false};
    std::atomic<unsigned> signalled{0};
    std::atomic<unsigned> posted{0};
    std::counting_semaphore<> ready{0};
    std::thread poster;
};
