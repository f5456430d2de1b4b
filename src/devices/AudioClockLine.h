#pragma once

// Implements: the moments at which the frames of an audio stream are heard, as a
//   straight line through the moments its driver's callbacks ran.
// Leaves out: the output's own latency (a constant, the same for every frame).

#include "SteadyTime.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

// A callback runs when its period begins or later (its thread woken late, held up
// by another), never earlier. So the line lies on the least late callbacks: one that
// comes before the line moves it there at once, and after kLateRun callbacks in a
// row that all come after it, it moves to the least late of them. That follows a
// sound card whose clock runs slow against the steady clock, and a stream that
// really moved (frames lost to an overrun, a driver that stalled), while a callback
// that is merely late, by any amount, moves no scheduled message.
class AudioClockLine {
public:
    static constexpr int kLateRun = 64;

    explicit AudioClockLine(double rate = 48000.0) : framesPerSecond(rate) {}

    void setRate(double rate) { framesPerSecond = rate; }

    // The frame is heard at the moment: the line goes through that point.
    void restart(SteadyTime moment, std::int64_t frame)
    {
        anchored = true;
        anchorTime = moment;
        anchorFrame = frame;
        lateRun = 0;
    }

    // A callback ran at the moment to render the period that begins with the frame.
    void follow(SteadyTime callback, std::int64_t frame)
    {
        if (!anchored) {
            restart(callback, frame);
            return;
        }
        const SteadyTime::duration late = callback - momentOf(frame);
        if (late <= SteadyTime::duration::zero()) {
            lateRun = 0;
            anchorTime += late;
            return;
        }
        leastLate = lateRun == 0 ? late : std::min(leastLate, late);
        if (++lateRun == kLateRun) {
            lateRun = 0;
            anchorTime += leastLate;
        }
    }

    // The frame, counted as the callbacks count them, that is heard nearest the moment.
    std::int64_t frameAt(SteadyTime moment) const
    {
        const double seconds = std::chrono::duration<double>(moment - anchorTime).count();
        return anchorFrame + static_cast<std::int64_t>(std::llround(seconds * framesPerSecond));
    }

    SteadyTime momentOf(std::int64_t frame) const
    {
        return anchorTime + std::chrono::duration_cast<SteadyTime::duration>(std::chrono::duration<double>(
                                static_cast<double>(frame - anchorFrame) / framesPerSecond));
    }

private:
    double framesPerSecond;
    bool anchored = false;
    SteadyTime anchorTime{};
    std::int64_t anchorFrame = 0;
    int lateRun = 0;
    SteadyTime::duration leastLate{};
};
