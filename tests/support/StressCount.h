#pragma once

#include <cstdint>
#include <cstdlib>

// How many rounds a stress test makes: the environment's number when it gives
// one (a sanitizer build runs fewer), else the test's own.
inline std::uint32_t stressCount(const char* variable, std::uint32_t fallback)
{
    const char* value = std::getenv(variable);
    const long n = value ? std::atol(value) : 0;
    return n > 0 ? static_cast<std::uint32_t>(n) : fallback;
}
