#pragma once

#include "SongClock.h"

// The song time at any moment of a play, as one value: the running clock; while a
// loop's jump back has been handed to the output and its moment has not come, the
// clock from before it for the moments before the jump; standing, one time. The
// user-interface thread asks its own, and the MIDI input's thread asks the copy the
// play publishes, so a note sounds and is recorded at the same song time.
struct SongTimeline {
    SongClock clock;
    SongClock beforeJump;
    SteadyTime jumpMoment{};
    bool jumpPending = false;
    double standing = 0.0; // the song time while the clock stands

    double songTimeAt(SteadyTime moment) const
    {
        if (jumpPending && moment < jumpMoment)
            return beforeJump.songTimeAt(moment);
        if (clock.running())
            return clock.songTimeAt(moment);
        return standing;
    }
};
