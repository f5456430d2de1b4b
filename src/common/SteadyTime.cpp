/*
 * Reads the time through one replaceable function held in a function-local static, falling back to
 * the steady clock while it is empty.
 */
#include "SteadyTime.h"

#include <utility>

namespace {
std::function<SteadyTime()>& source()
{
    static std::function<SteadyTime()> current;
    return current;
}
} // namespace

SteadyTime steadytime::now()
{
    const auto& current = source();
    return current ? current() : std::chrono::steady_clock::now();
}

void steadytime::setSource(std::function<SteadyTime()> replacement)
{
    source() = std::move(replacement);
}
