#pragma once

// Implements: the number of tick messages due at each wake-up of the play timer.
// Leaves out: the timer itself (QtPlayWindow owns it) and any change of the step.

#include <chrono>
#include <cstdint>
#include <functional>

// A step reads the song clock at its own moment, so how many steps come decides
// nothing of the song's time; they are paced so the logic that runs on them (the
// hand-over, the end of the song, the gamepad polls) runs at one steady rate,
// whatever the timer's. A timer that fires every 5 ms asks the pacer how many
// messages are due: one for every whole step of real time since the play
// started, at most kMaxTicksPerWake at once so a stall is caught up over a few
// wake-ups rather than in one burst.
class TickPacer {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::nanoseconds kStep{17'200'000};
    static constexpr std::chrono::milliseconds kWakeInterval{5};
    static constexpr int kMaxTicksPerWake = 8;

    explicit TickPacer(Clock clock = [] { return std::chrono::steady_clock::now(); });

    // The play starts now; no message is due until one step has passed.
    void start();
    // Messages to deliver at this wake-up; they count as delivered.
    int ticksDue();

private:
    Clock clock;
    std::chrono::steady_clock::time_point started{};
    std::int64_t delivered = 0;
};
