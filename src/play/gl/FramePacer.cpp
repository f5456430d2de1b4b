/*
 * Measures each update request against one stored moment, the next slot, which frameDrawn must
 * advance for every frame drawn, or later requests would no longer be held back.
 */
#include "FramePacer.h"

#include <cmath>
#include <cstdint>

namespace {

std::chrono::nanoseconds intervalFor(double hz)
{
    // NaN would pass both comparisons, hence the separate test.
    if (!std::isfinite(hz) || hz < FramePacer::kLowestRate || hz > FramePacer::kHighestRate)
        hz = FramePacer::kFallbackRate;
    return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(1e9 / hz)));
}

} // namespace

FramePacer::FramePacer(Clock clock)
    : clock(std::move(clock))
    , frameInterval(intervalFor(kFallbackRate))
{
}

void FramePacer::setRefreshRate(double hz)
{
    const auto changed = intervalFor(hz);
    if (changed == frameInterval)
        return;
    if (started)
        nextSlot += changed - frameInterval; // the next slot counts from the last frame
    frameInterval = changed;
}

std::chrono::nanoseconds FramePacer::waitBeforeFrame() const
{
    if (!started)
        return std::chrono::nanoseconds::zero();
    const auto early = nextSlot - clock();
    if (early <= tolerance())
        return std::chrono::nanoseconds::zero();
    return early;
}

void FramePacer::frameDrawn()
{
    const auto now = clock();
    auto slot = now;
    // At 60 Hz a frame 3 ms late leaves about 13.7 ms to the next slot; an early one restarts the
    // grid from now.
    if (started && now >= nextSlot && now - nextSlot < frameInterval)
        slot = nextSlot; // late within its own interval: the grid stays
    nextSlot = slot + frameInterval;
    started = true;
}
