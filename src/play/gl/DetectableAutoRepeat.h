#pragma once

// Implements: XKB's detectable auto-repeat for the program's X connection while a
//   play window is up, so that a held key repeats as presses only.
// Leaves out: every platform but X11 (Wayland and the others never send a release
//   for a repeat); the key capture dialog, which sees only presses anyway.

// Without it the X server sends each auto-repeat of a held key as a release and
// a press with one time stamp, and Qt, which pairs them by looking ahead in its
// queue, lets them through as a real release and press when the press has not
// reached it yet (a loaded machine): a held note would strike again. Asking the
// server not to send those releases takes the question out of the timing.
class DetectableAutoRepeat {
public:
    // Asks the server; does nothing where the application is not on X11.
    DetectableAutoRepeat();
    // Gives the connection back the setting it had.
    ~DetectableAutoRepeat();
    DetectableAutoRepeat(const DetectableAutoRepeat&) = delete;
    DetectableAutoRepeat& operator=(const DetectableAutoRepeat&) = delete;

    // Whether the server agreed: held keys now repeat as presses only.
    bool granted() const { return grantedByServer; }

private:
    bool grantedByServer = false;
    bool wasSet = false;
};
