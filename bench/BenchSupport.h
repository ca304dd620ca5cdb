// What every benchmark measures with: a steady clock, milliseconds, medians.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

inline double MsSince(Clock::time_point start)
{
    return Ms(Clock::now() - start);
}

// The middle value (the upper one of an even count); zero for none.
template <typename T> T Median(std::vector<T> values)
{
    if (values.empty())
        return T{};
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace bench
