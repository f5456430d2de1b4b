#pragma once

#include "SongClock.h"
#include "SongTimeline.h"

#include <optional>

// Where the song is during a play, and how it moves: the start-up wait, the clock,
// a pause and a loop's jump back that has been handed to the output but not reached.
// It knows the time only; what sounds is the play's business.
class PlayTransport {
public:
    static constexpr double kStartTime = -2.0; // the song clock at every (re)start
    static constexpr double kCountdown = 3.0;  // seconds of real time before the clock runs

    // The song time at a moment (see SongTimeline); `standing` is the song time while
    // the clock stands (the start-up wait, a pause).
    SongTimeline timeline(double standing) const
    {
        return SongTimeline{clock, clockBeforeJump, jumpMoment, jumpPending, standing, holding, holdAt};
    }

    // A new play: the wait to come in full, the clock standing at the start.
    void rewind();
    // Counts the start-up wait down at `now`; true at the step that ends it, when
    // the clock starts at the very moment the wait ran out (not at the step that
    // notices it), so the song keeps its time whatever the steps' rate.
    bool countDown(SteadyTime now, double speed);
    bool waiting() const { return countdown > 0.0; }

    // The jump back from the loop's end `from` to its start `to` at `moment`: from
    // then on the clock runs from `to`; for the moments before it the clock from
    // before the jump still answers.
    void handJump(double from, double to, SteadyTime moment);
    // True once, at the first look at or after the jump's moment.
    bool jumpReached(SteadyTime now);
    // Takes back a jump handed over and not reached: the clock from before it runs on,
    // as if the loop's end had not come within the hand-ahead yet.
    void dropJump();
    // The running clock's time at `moment`, held at holdAt while a hold is armed.
    double heldTimeAt(SteadyTime moment) const
    {
        const double t = clock.songTimeAt(moment);
        return holding && t > holdAt ? holdAt : t;
    }

    // The speed in force from `now` on: a running clock goes on from the song time it
    // shows at that moment, so the song keeps its place; a standing one starts at it.
    // A jump handed over and not reached is dropped first (see dropJump).
    void setSpeed(SteadyTime now, double factor);
    // The speed a step of `direction` (+1 faster, -1 slower) goes to from `factor`: the
    // next multiple of kSpeedStepPercent that way, within the slowest and fastest.
    static double steppedSpeed(double factor, int direction);
    static constexpr int kSpeedStepPercent = 5;
    static constexpr int kSlowestPercent = 25;
    static constexpr int kFastestPercent = 150;

    // The song time every (re)start begins at: earlier than kStartTime only when a
    // count-in needs more lead-in than that, so the count still ends at song time 0.
    double start = kStartTime;
    SongClock clock;              // the song clock; runs once the start-up wait is over
    double speed = 1.0;           // the speed factor in force: the clock's once it runs
    double countdown = kCountdown;
    std::optional<SteadyTime> waitStarted; // the moment the start-up wait began; none before
    bool paused = false;
    double pausedAt = 0.0;        // the song time the pause began at
    // A jump back handed to the output whose moment has not come yet: until then
    // the song's time is the clock's from before it.
    bool jumpPending = false;
    SteadyTime jumpMoment{};
    double jumpFrom = 0.0; // the loop's end and start when the jump was handed over
    double jumpTo = 0.0;
    SongClock clockBeforeJump;
    // Waiting for the player's note at song time holdAt: the clock (the one after a
    // pending jump) reads no later than that.
    bool holding = false;
    double holdAt = 0.0;
};
