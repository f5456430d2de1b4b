#pragma once

// A steady clock the test drives: while one exists, every reader of the time
// (the song clock, the input time stamps, the device holder) sees its moment.

#include "SteadyTime.h"

#include <atomic>
#include <chrono>

class TestClock {
public:
    TestClock()
    {
        steadytime::setSource([this] { return now(); });
    }
    ~TestClock() { steadytime::setSource(nullptr); }
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;

    // An arbitrary, fixed start, far from the epoch so that moments before it exist.
    static SteadyTime origin() { return SteadyTime{} + std::chrono::hours(1000); }

    SteadyTime now() const { return origin() + std::chrono::nanoseconds(ns.load()); }
    double seconds() const { return static_cast<double>(ns.load()) * 1e-9; }
    void advance(double seconds)
    {
        ns += std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)).count();
    }
    // The moment `seconds` after the start.
    static SteadyTime at(double seconds)
    {
        return origin() + std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
    }

private:
    std::atomic<long long> ns{0};
};
