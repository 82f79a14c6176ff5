// What the plot's tests share: a channel's rows, the special values, the
// bins a channel has.
#pragma once

#include <filesystem>
#include <limits>
#include <vector>

namespace fs = std::filesystem;

inline const double NaN = std::numeric_limits<double>::quiet_NaN();
inline const double INF = std::numeric_limits<double>::infinity();
constexpr int NBIN = 1600;  // bins per channel (binning.cpp)

// One channel's rows: time column and raw values.
struct series {
    std::vector<double> t, raw;
};
