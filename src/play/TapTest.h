#pragma once

#include <cstdint>
#include <vector>

// The tap test of the play options: a click on the MIDI output every half second for
// sixteen beats while the player taps along on any bound key, MIDI note or gamepad
// button; the median distance of taps from clicks is how late the player's notes
// arrive. Time comes from the caller in seconds of one steady clock.
class TapTest {
public:
    static constexpr int kBeats = 16;
    static constexpr double kBeatSeconds = 0.5;
    static constexpr double kLeadIn = 0.5;        // the first click after start
    static constexpr double kClickLength = 0.05;
    static constexpr std::uint8_t kClickStatus = 0x99; // the tenth channel: percussion
    static constexpr std::uint8_t kClickNote = 76;     // hi wood block, a sharp onset
    static constexpr std::uint8_t kClickVelocity = 120;

    void start(double now);
    // Sends the clicks whose time has come and takes the taps of the MIDI input and
    // the gamepad; false once the last click and the half beat after it are over.
    bool step(double now);
    // A key pressed in the test; counts when a note is bound to it.
    void keyDown(int virtualKey, double now);
    void stop();
    bool running() const { return active; }
    int clicksSent() const { return static_cast<int>(clicks.size()); }
    // The offset in whole ms and how many taps it rests on; false when too few taps
    // came near the clicks.
    bool result(int& offsetMs, int& usedTaps) const;

    std::vector<double> clicks; // when each click was sent
    std::vector<double> taps;

private:
    void pollMidi(double now);
    void pollGamepad(double now);
    double origin = 0.0;
    double clickOffDue = -1.0;
    bool active = false;
};
