#pragma once

#include <chrono>
#include <functional>

// A moment on the steady clock: when a scheduled message is to sound, when an input
// arrived, where the song clock started.
using SteadyTime = std::chrono::steady_clock::time_point;

namespace steadytime {
// The moment now: the steady clock, unless a test drives the time.
SteadyTime now();
// Every reader of the time goes through the source; null goes back to the steady clock.
void setSource(std::function<SteadyTime()> source);
} // namespace steadytime
