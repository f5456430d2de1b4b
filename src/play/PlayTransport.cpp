#include "PlayTransport.h"

#include <chrono>

void PlayTransport::rewind()
{
    countdown = kCountdown;
    clock.hold(kStartTime);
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
    clock.start(kStartTime, waitEnd, speed);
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
