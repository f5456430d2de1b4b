#pragma once

#include "SongClock.h"

#include <algorithm>

// The song time at any moment of a play, as one value: the running clock; while a
// loop's jump back has been handed to the output and its moment has not come, the
// clock from before it for the moments before the jump; standing, one time; held at
// the player's next note (waiting for it), never past that note's time. The
// user-interface thread asks its own, and the MIDI input's thread asks the copy the
// play publishes, so a note sounds and is recorded at the same song time.
struct SongTimeline {
    SongClock clock;
    SongClock beforeJump;
    SteadyTime jumpMoment{};
    bool jumpPending = false;
    double standing = 0.0; // the song time while the clock stands
    bool holding = false;  // the running clock reads no later than holdAt
    double holdAt = 0.0;

    double songTimeAt(SteadyTime moment) const
    {
        if (jumpPending && moment < jumpMoment)
            return beforeJump.songTimeAt(moment);
        if (clock.running())
            return holding ? std::min(clock.songTimeAt(moment), holdAt) : clock.songTimeAt(moment);
        return standing;
    }
};
