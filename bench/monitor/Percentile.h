#pragma once
// The p-th fraction (0..1) of a set of timings, nearest rank below; 0 for no
// timings.

#include <algorithm>
#include <cstddef>
#include <vector>

inline double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}
