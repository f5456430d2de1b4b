#include "SongClock.h"

void SongClock::start(double songTime, TimePoint at, double factor)
{
    isRunning = true;
    originTime = songTime;
    origin = at;
    // A clock that does not move would put every later event at no moment at all.
    speed = factor > 0.0 ? factor : 1.0;
}

void SongClock::hold(double songTime)
{
    isRunning = false;
    originTime = songTime;
    origin = now();
}

double SongClock::songTimeAt(TimePoint t) const
{
    if (!isRunning || t <= origin)
        return originTime;
    return originTime + std::chrono::duration<double>(t - origin).count() * speed;
}

SongClock::TimePoint SongClock::momentOf(double songTime) const
{
    if (!isRunning)
        return origin;
    const std::chrono::duration<double> real((songTime - originTime) / speed);
    return origin + std::chrono::duration_cast<Steady::duration>(real);
}
