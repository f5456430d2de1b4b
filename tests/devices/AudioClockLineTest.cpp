// The line of the moments an audio stream's frames are heard, from callbacks that
// run late by various amounts: where it puts a frame against where the driver
// really began that frame's period.

#include "AudioClockLine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>

namespace {

constexpr double kRate = 48000.0;
constexpr int kPeriod = 64;

struct Pattern {
    std::string name;
    double clockRatio = 1.0;   // the sound card's seconds per steady second
    double usualLate = 0.0003; // every callback is late by up to this
    int heldEvery = 0;         // and one in so many by 3 to 6 ms more
    double framesLostAt = -1;  // from this second on the stream is this much later
    double framesLost = 0.0;
};

SteadyTime at(double seconds)
{
    return SteadyTime{} + std::chrono::hours(1) +
           std::chrono::duration_cast<SteadyTime::duration>(std::chrono::duration<double>(seconds));
}

double secondsBetween(SteadyTime a, SteadyTime b)
{
    return std::chrono::duration<double>(a - b).count();
}

// Ten seconds of callbacks; the largest distance, in the last eight, between where
// the line puts a period's first frame and where the driver began that period.
double worstOffLine(const Pattern& p)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> late(0.0, p.usualLate);
    std::uniform_real_distribution<double> held(0.003, 0.006);
    AudioClockLine line(kRate);
    double worst = 0.0;
    for (std::int64_t n = 0;; ++n) {
        const std::int64_t frame = n * kPeriod;
        double begun = static_cast<double>(frame) / kRate * p.clockRatio;
        if (p.framesLostAt >= 0 && begun >= p.framesLostAt)
            begun += p.framesLost;
        if (begun > 10.0)
            break;
        double runs = begun + late(random);
        if (p.heldEvery > 0 && n % p.heldEvery == p.heldEvery / 2)
            runs += held(random);
        line.follow(at(runs), frame);
        // Settled: the first two seconds, and the half second after a loss.
        const bool settling = begun < 2.0 || (p.framesLostAt >= 0 && begun >= p.framesLostAt &&
                                               begun < p.framesLostAt + p.framesLost + 0.5);
        if (!settling)
            worst = std::max(worst, std::fabs(secondsBetween(line.momentOf(frame), at(begun))));
    }
    return worst;
}

} // namespace

// A message's frame must not move with a callback's lateness: within a tenth of the
// synthesiser's 64-frame block (1.33 ms) of the true one, whatever the callbacks do.
TEST(AudioClockLine, PutsEachFrameWhereItsPeriodBeganWhateverTheCallbacksLateness)
{
    const Pattern patterns[] = {
        {"on time, late by up to 0.3 ms"},
        {"late by up to 1 ms", 1.0, 0.001},
        {"one callback in 40 held up 3 to 6 ms", 1.0, 0.0003, 40},
        {"one in 5 held up 3 to 6 ms", 1.0, 0.0003, 5},
        {"a sound card 100 ppm slow", 1.0001},
        {"a sound card 100 ppm fast", 0.9999},
        {"a slow card and callbacks held up", 1.0001, 0.0005, 20},
    };
    for (const Pattern& p : patterns) {
        SCOPED_TRACE(p.name);
        EXPECT_LT(worstOffLine(p), 0.000133);
    }
}

// Frames really lost (an overrun, a driver that stalled): the stream's frames are
// now heard later, and the line follows them there rather than keep the old times.
TEST(AudioClockLine, FollowsTheStreamWhenFramesAreLost)
{
    for (double lost : {0.004, 0.050, 1.0}) {
        SCOPED_TRACE(lost);
        Pattern p{"frames lost"};
        p.framesLostAt = 4.0;
        p.framesLost = lost;
        EXPECT_LT(worstOffLine(p), 0.000133);
    }
}
