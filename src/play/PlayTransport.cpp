#include "PlayTransport.h"

#include <algorithm>
#include <chrono>
#include <cmath>

void PlayTransport::rewind()
{
    countdown = kCountdown;
    clock.hold(start);
    jumpPending = false;
    paused = false;
    holding = false;
}

bool PlayTransport::countDown(SteadyTime now, double speed)
{
    // A step before the wait began (none should come) counts nothing down: a wait
    // read from no moment would be long over, and the song with it.
    if (!waiting() || !waitStarted)
        return false;
    countdown = kCountdown - std::chrono::duration<double>(now - *waitStarted).count();
    if (countdown > 0.0)
        return false;
    const auto waitEnd = *waitStarted + std::chrono::duration_cast<SteadyTime::duration>(
                                            std::chrono::duration<double>(kCountdown));
    clock.start(start, waitEnd, speed);
    return true;
}

void PlayTransport::handJump(double from, double to, SteadyTime moment)
{
    clockBeforeJump = clock;
    jumpMoment = moment;
    jumpFrom = from;
    jumpTo = to;
    clock.start(to, moment, clock.factor());
    jumpPending = true;
}

bool PlayTransport::jumpReached(SteadyTime now)
{
    if (!jumpPending || now < jumpMoment)
        return false;
    jumpPending = false;
    return true;
}

void PlayTransport::dropJump()
{
    if (!jumpPending)
        return;
    clock = clockBeforeJump;
    jumpPending = false;
}

void PlayTransport::setSpeed(SteadyTime now, double factor)
{
    dropJump();
    speed = factor;
    // A song standing at the player's note stays there: the clock goes on from the
    // held time, not from where it would be without the hold.
    if (clock.running())
        clock.start(heldTimeAt(now), now, factor);
}

double PlayTransport::steppedSpeed(double factor, int direction)
{
    // A preset off the steps (Super Easy's 33 %) goes to the step beside it, so the
    // player always lands on the same round speeds.
    const double percent = factor * 100.0;
    const double steps = percent / kSpeedStepPercent;
    const double next = direction > 0 ? std::floor(steps + 1e-6) + 1.0 : std::ceil(steps - 1e-6) - 1.0;
    const double stepped = std::clamp(next * kSpeedStepPercent, double{kSlowestPercent}, double{kFastestPercent});
    return stepped / 100.0;
}
