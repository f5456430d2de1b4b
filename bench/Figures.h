/*
 * Sorts its own copy of the samples once, then reads each figure by position, so the caller's
 * order is untouched.
 */
#pragma once

// Median, 99th percentile and maximum of a benchmark's samples, as the timing
// benchmarks report them.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

struct Figures {
    std::size_t count = 0;
    double median = 0, p99 = 0, max = 0;
};

inline Figures figuresOf(std::vector<double> values)
{
    Figures f;
    f.count = values.size();
    // With no samples the figures stay 0; back() below needs at least one.
    if (values.empty())
        return f;
    std::sort(values.begin(), values.end());
    // Nearest rank, without interpolation: for 50 samples, 0.99 gives ceil(49.5) - 1 = 49, the
    // largest.
    const auto rank = [&](double q) {
        const auto i = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size()))) - 1;
        return values[std::min(i, values.size() - 1)];
    };
    f.median = values.size() % 2 ? values[values.size() / 2]
                                 : 0.5 * (values[values.size() / 2 - 1] + values[values.size() / 2]);
    f.p99 = rank(0.99);
    f.max = values.back();
    return f;
}
