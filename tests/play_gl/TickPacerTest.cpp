/*
 * Drives a pacer with a hand-moved clock, so that elapsed time is exact and no test sleeps. Each
 * test calls start(), moves the clock on and asks ticksDue() how many 17.2 ms steps have become
 * due. Ticks handed out are used up, while those above the limit of eight wait for the next call.
 */
#include "TickPacer.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

struct ManualClock {
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    TickPacer::Clock function()
    {
        // Captures this, not the time, so later changes to now reach the pacer; the clock must
        // outlive it and stay in place.
        return [this] { return now; };
    }
};

TEST(TickPacer, DeliversOneTickPerWholeStepOfRealTime)
{
    ManualClock clock;
    TickPacer pacer(clock.function());
    pacer.start();
    int total = 0;
    // A timer that really fires every 5 ms for 10 s of play.
    for (int wake = 0; wake < 2000; ++wake) {
        clock.now += 5ms;
        const int due = pacer.ticksDue();
        EXPECT_LE(due, 1) << "wake-up " << wake;
        total += due;
    }
    EXPECT_EQ(total, 581); // 10 s / 17.2 ms, rounded down
}

TEST(TickPacer, FirstTickComesAfterOneWholeStep)
{
    ManualClock clock;
    TickPacer pacer(clock.function());
    pacer.start();
    clock.now += 17'199'999ns;
    EXPECT_EQ(pacer.ticksDue(), 0);
    clock.now += 1ns;
    EXPECT_EQ(pacer.ticksDue(), 1);
    EXPECT_EQ(pacer.ticksDue(), 0);
}

TEST(TickPacer, CatchesUpAStallAtEightTicksPerWake)
{
    ManualClock clock;
    TickPacer pacer(clock.function());
    pacer.start();
    clock.now += 344ms; // 20 steps while the timer was held up
    EXPECT_EQ(pacer.ticksDue(), 8);
    EXPECT_EQ(pacer.ticksDue(), 8);
    EXPECT_EQ(pacer.ticksDue(), 4);
    EXPECT_EQ(pacer.ticksDue(), 0);
}

TEST(TickPacer, LateTimerStillKeepsTheTempo)
{
    ManualClock clock;
    TickPacer pacer(clock.function());
    pacer.start();
    int total = 0;
    // 50 ms is about 2.9 steps, so the remainder must carry over: dropping it would give 2 ticks a
    // wake, 400 in all.
    for (int wake = 0; wake < 200; ++wake) { // a timer that fires only every 50 ms
        clock.now += 50ms;
        total += pacer.ticksDue();
    }
    EXPECT_EQ(total, 581);
}

TEST(TickPacer, RestartCountsFromTheNewStart)
{
    ManualClock clock;
    TickPacer pacer(clock.function());
    pacer.start();
    clock.now += 100ms;
    EXPECT_EQ(pacer.ticksDue(), 5);
    pacer.start();
    clock.now += 20ms;
    EXPECT_EQ(pacer.ticksDue(), 1);
}

} // namespace
