#pragma once

#include <chrono>
#include <functional>

// Decides when the play window draws its next frame: one frame for each refresh of
// the display, never more. Where the display paces update requests itself (vertical
// sync) a request comes at the refresh and is drawn at once; where it does not (Xvfb,
// drivers without vsync, Qt's 5 ms update timer) the request is held back to the
// next refresh slot, so the window never draws as fast as the CPU allows.
//
// Slots lie one refresh interval apart. A frame drawn a little late keeps the grid,
// so the mean rate stays the refresh rate; one drawn more than a whole interval late
// (a stall, a hidden window) starts a new grid rather than drawing the missed slots
// in a burst. A request that arrives shortly before its slot is drawn at once and the
// grid follows it: that is a vsync-paced request, and holding it back would miss the
// refresh it was meant for.
class FramePacer {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // QScreen reports 0 (or nonsense) where the display tells no rate.
    static constexpr double kFallbackRate = 60.0;
    static constexpr double kLowestRate = 20.0;
    static constexpr double kHighestRate = 500.0;

    explicit FramePacer(Clock clock = [] { return std::chrono::steady_clock::now(); });

    // The display's refresh rate in Hz; a rate outside 20 to 500 Hz counts as 60.
    void setRefreshRate(double hz);
    std::chrono::nanoseconds interval() const { return frameInterval; }

    // An update request has arrived. Zero: draw now; otherwise how long to hold it.
    std::chrono::nanoseconds waitBeforeFrame() const;
    // A frame is being drawn now (whatever asked for it: a request, an expose).
    void frameDrawn();
    // The next frame may come at once (the window was exposed again).
    void restart() { started = false; }

    // How early before its slot a request still counts as that slot's.
    std::chrono::nanoseconds tolerance() const { return frameInterval / 8; }

private:
    Clock clock;
    std::chrono::nanoseconds frameInterval;
    std::chrono::steady_clock::time_point nextSlot{};
    bool started = false;
};
