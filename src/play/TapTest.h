#pragma once

#include "SteadyTime.h"

#include <cstdint>
#include <vector>

// The tap test of the play options: a click on the MIDI output every half second for
// sixteen beats while the player taps along on any bound key, MIDI note or gamepad
// button; the median distance of taps from clicks is how late the player's notes
// arrive. It measures what the play will do: each click is handed to the output
// ahead of its moment and sounds at it, as the accompaniment does, and each tap
// counts at the moment it arrived, as the player's notes do.
class TapTest {
public:
    static constexpr int kBeats = 16;
    static constexpr double kBeatSeconds = 0.5;
    static constexpr double kLeadIn = 0.5;        // the first click after start
    static constexpr double kClickLength = 0.05;
    static constexpr std::uint8_t kClickStatus = 0x99; // the tenth channel: percussion
    static constexpr std::uint8_t kClickNote = 76;     // hi wood block, a sharp onset
    static constexpr std::uint8_t kClickVelocity = 120;

    void start(SteadyTime now);
    // Hands the output the clicks that come within the hand-ahead and takes the taps
    // of the MIDI input and the gamepad; false once the last click and the half beat
    // after it are over.
    bool step(SteadyTime now);
    // A key pressed in the test, at the moment it arrived; counts when a note is bound
    // to it.
    void keyDown(int virtualKey, SteadyTime arrival);
    // Before the end: what is handed ahead does not sound.
    void stop();
    bool running() const { return active; }
    int clicksHanded() const { return static_cast<int>(clicks.size()); }
    // The clicks whose moment has come: those the player has heard by now.
    int clicksSounded(SteadyTime now) const;
    // The offset in whole ms and how many taps it rests on; false when too few taps
    // came near the clicks.
    bool result(int& offsetMs, int& usedTaps) const;
    SteadyTime startMoment() const { return begun; }

    std::vector<double> clicks; // the moment each click sounds, seconds after the start
    std::vector<double> taps;   // the moment each tap arrived, seconds after the start

private:
    void takeMidiTaps();
    void pollGamepad(SteadyTime now);
    double secondsAt(SteadyTime moment) const;
    SteadyTime momentAt(double seconds) const;
    SteadyTime begun{};
    bool active = false;
};
