#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

// Wakes one sleeping thread without a mutex: ringing is an atomic exchange, and
// a futex wake only when the sleeper is asleep, so any thread may ring, the MIDI
// input's driver thread among them, and the sleeper is not handed a lock on
// waking. A ring is never lost: one that comes while nobody sleeps makes the
// next wait return at once.
//
// What the ringer published before ringing is seen by the sleeper after its
// wait returns.
class Doorbell {
public:
    void ring();
    // The sleeping thread only: returns after a ring since the last return, or
    // at the deadline on the steady clock; true when it was rung.
    bool waitUntil(std::chrono::steady_clock::time_point deadline);
    bool wait() { return waitUntil(std::chrono::steady_clock::time_point::max()); }

private:
    static constexpr std::uint32_t kQuiet = 0, kRung = 1, kAsleep = 2;
    std::atomic<std::uint32_t> state{kQuiet};
};
