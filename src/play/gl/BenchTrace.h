#pragma once

// For the timing benchmark: with TONELANE_KEY_TRACE naming a file, the moment each
// key press reaches the play window (the steady clock, in seconds) is written to it,
// a line each, so the time from the X server's event to the window's key event can
// be measured beside the sound it makes. Without the variable it does nothing.
void traceKeyPress();
