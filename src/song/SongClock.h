#pragma once

#include "SteadyTime.h"

#include <chrono>

// The song's time during a play, taken from the steady clock. While it runs, the
// song time at a moment t is the song time it was started at plus the real time
// since then times the speed factor; standing, it keeps one time. Everything that
// needs the time of the song asks one clock: the play's steps, the cursor that
// hands the accompaniment to the output (each event with the moment it is due),
// a frame drawn at any moment, and the moment a key or MIDI note arrived. So they
// agree with each other however irregularly the steps themselves come.
class SongClock {
public:
    using Steady = std::chrono::steady_clock;
    using TimePoint = SteadyTime;

    // The moment now (steadytime::now: the steady clock unless a test drives it).
    static TimePoint now() { return steadytime::now(); }

    // Runs from songTime at the moment `at`, at the speed factor.
    void start(double songTime, TimePoint at, double factor);
    // Stands still at songTime.
    void hold(double songTime);

    bool running() const { return isRunning; }
    double factor() const { return speed; }
    // The song time the clock was started (or stopped) at, and that moment.
    double startTime() const { return originTime; }
    TimePoint startMoment() const { return origin; }
    // The song time at moment t (the held time while standing; never earlier than
    // the time the clock was started at).
    double songTimeAt(TimePoint t) const;
    double songTimeNow() const { return songTimeAt(now()); }
    // The moment the running clock shows songTime; while standing, the moment it
    // was stopped at the time it holds and never for any other.
    TimePoint momentOf(double songTime) const;

private:
    bool isRunning = false;
    double originTime = 0.0; // the song time at `origin`
    TimePoint origin{};
    double speed = 1.0;
};
