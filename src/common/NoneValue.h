#pragma once

#include <cstdint>

// "None" in the byte-valued note, lane and button fields and the answer of every
// lookup that finds nothing. There are at most 128 notes, lanes and buttons, so 255
// is never a real one.
inline constexpr std::uint8_t kNone = 255;
