#include "FramePacer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

struct ManualClock {
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    FramePacer::Clock function()
    {
        return [this] { return now; };
    }
};

// The play window's loop as the pacer sees it on a display that paces nothing: a
// frame takes renderTime, the platform delivers the next update request
// requestDelay after the swap (Qt's own update timer), and a held request is drawn
// when a millisecond timer fires, rounded up as the window rounds it.
std::vector<nanoseconds> framesWithoutVsync(double hz, nanoseconds renderTime, nanoseconds requestDelay,
                                            nanoseconds span)
{
    ManualClock clock;
    FramePacer pacer(clock.function());
    pacer.setRefreshRate(hz);
    const auto start = clock.now;
    std::vector<nanoseconds> frames;
    while (clock.now - start < span) {
        pacer.frameDrawn();
        frames.push_back(clock.now - start);
        clock.now += renderTime + requestDelay;
        const nanoseconds wait = pacer.waitBeforeFrame();
        if (wait > 0ns)
            clock.now += std::chrono::ceil<std::chrono::milliseconds>(wait);
    }
    return frames;
}

TEST(FramePacer, WithoutVsyncFramesComeAtTheScreensRefreshRate)
{
    struct Case {
        double hz;
        nanoseconds render;
        nanoseconds requestDelay;
    };
    const Case cases[] = {
        {60.0, 2ms, 5ms},   // Xvfb: Qt's update timer answers in 5 ms
        {60.0, 2ms, 0ms},   // a request answered at once would otherwise spin
        {120.0, 1ms, 5ms},
        {144.0, 3ms, 0ms},
        {59.94, 4ms, 5ms},
    };
    for (const Case& c : cases) {
        const auto frames = framesWithoutVsync(c.hz, c.render, c.requestDelay, 10s);
        // Ten seconds of frames at the rate, within the one frame that the end cuts.
        EXPECT_NEAR(static_cast<double>(frames.size()), 10.0 * c.hz, 1.0) << c.hz << " Hz";
        // Each frame belongs to its own refresh: never two inside one interval.
        const nanoseconds interval(static_cast<std::int64_t>(std::llround(1e9 / c.hz)));
        for (std::size_t i = 1; i < frames.size(); ++i) {
            ASSERT_GE(frames[i] - frames[i - 1], interval - 1ms) << c.hz << " Hz, frame " << i;
            ASSERT_LE(frames[i] - frames[i - 1], interval + 1ms) << c.hz << " Hz, frame " << i;
        }
    }
}

TEST(FramePacer, VsyncPacedRequestsAreDrawnAtOnce)
{
    // The display paces requests to its refresh, here a little faster than the rate
    // the screen reports: holding any of them back would miss that refresh.
    for (const double actualHz : {60.0, 60.1, 59.9}) {
        ManualClock clock;
        FramePacer pacer(clock.function());
        pacer.setRefreshRate(60.0);
        const nanoseconds vblank(static_cast<std::int64_t>(1e9 / actualHz));
        for (int frame = 0; frame < 600; ++frame) {
            ASSERT_EQ(pacer.waitBeforeFrame(), 0ns) << actualHz << " Hz, frame " << frame;
            pacer.frameDrawn();
            clock.now += vblank;
        }
    }
}

TEST(FramePacer, AStallIsNotCaughtUpInABurst)
{
    ManualClock clock;
    FramePacer pacer(clock.function());
    pacer.setRefreshRate(60.0);
    pacer.frameDrawn();
    clock.now += 250ms; // the user interface thread was busy for 15 refreshes
    EXPECT_EQ(pacer.waitBeforeFrame(), 0ns);
    pacer.frameDrawn();
    clock.now += 1ms;
    // The next frame waits a whole interval from the late one, not the missed slots.
    EXPECT_EQ(pacer.waitBeforeFrame(), pacer.interval() - 1ms);
}

TEST(FramePacer, ALateFrameKeepsTheGrid)
{
    ManualClock clock;
    FramePacer pacer(clock.function());
    pacer.setRefreshRate(50.0); // 20 ms slots
    pacer.frameDrawn();
    clock.now += 26ms; // drawn 6 ms after its slot
    pacer.frameDrawn();
    clock.now += 1ms;
    EXPECT_EQ(pacer.waitBeforeFrame(), 13ms); // the slot at 40 ms, not 46 ms
}

TEST(FramePacer, FirstFrameAndAnExposedWindowDrawAtOnce)
{
    ManualClock clock;
    FramePacer pacer(clock.function());
    EXPECT_EQ(pacer.waitBeforeFrame(), 0ns);
    pacer.frameDrawn();
    EXPECT_GT(pacer.waitBeforeFrame(), 0ns);
    pacer.restart();
    EXPECT_EQ(pacer.waitBeforeFrame(), 0ns);
}

TEST(FramePacer, RatesTheScreenCannotHaveFallBackToSixtyHertz)
{
    struct Case {
        double hz;
        nanoseconds interval;
    };
    const Case cases[] = {
        {60.0, 16'666'667ns}, {120.0, 8'333'333ns}, {144.0, 6'944'444ns},
        {0.0, 16'666'667ns},  {-1.0, 16'666'667ns}, {1000.0, 16'666'667ns},
        {std::numeric_limits<double>::quiet_NaN(), 16'666'667ns},
        {std::numeric_limits<double>::infinity(), 16'666'667ns},
    };
    for (const Case& c : cases) {
        FramePacer pacer;
        pacer.setRefreshRate(c.hz);
        EXPECT_EQ(pacer.interval(), c.interval) << c.hz;
    }
}

TEST(FramePacer, ANewRateCountsFromTheLastFrame)
{
    ManualClock clock;
    FramePacer pacer(clock.function());
    pacer.setRefreshRate(60.0);
    pacer.frameDrawn();
    pacer.setRefreshRate(120.0); // the window moved to a faster screen
    EXPECT_EQ(pacer.waitBeforeFrame(), 8'333'333ns);
}

} // namespace
