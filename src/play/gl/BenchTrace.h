#pragma once

#include <chrono>

// For the timing benchmark. Each trace is written only while its variable names a
// file; without it the call does nothing. Moments are the steady clock's, in seconds.

// TONELANE_KEY_TRACE: the moment each key press reaches the play window, a line
// each, so the time from the X server's event to the window's key event can be
// measured beside the sound it makes.
void traceKeyPress();

// TONELANE_FRAME_TRACE: for each frame drawn, when its recording began, the moment
// it shows the song at, and when its swap ended, a line each: how old a frame is
// when it reaches the screen, and how near its moment comes to that.
void traceFrameShown(std::chrono::steady_clock::time_point recorded, std::chrono::steady_clock::time_point meant,
                     std::chrono::steady_clock::time_point swapped);
