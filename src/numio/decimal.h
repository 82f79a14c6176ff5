// The product of a reading and a scale factor as the decimals they were
// written in: 0.00018 V x 10 G/V is 0.0018 G, where the binary product of
// the two doubles is 0.0018000000000000002. Readings and factors are
// written with a few decimals, and their product then has few digits: it
// is worked out exactly in integers and rounded once to the nearest double,
// whose shortest text is those digits, so the table shows 0.0018 and every
// reader, however it rounds long numbers, reads back the same double.
#pragma once

#include <cmath>
#include <cstdint>

#include "numfmt.h"

// x as m / 10^d: the decimal of at most 9 places that reads back as x,
// found when |x| lies in [1e-9, 2^20), or a whole number below 2^53 (a
// record's number). ok false otherwise.
struct short_decimal {
    std::uint64_t m;  // the digits, without trailing zeros: < 2^53
    int d;            // decimals: 0..9
    bool neg;
    bool ok;
};

inline short_decimal decimal_of(double x) {
    using namespace numio_detail;
    const double a = std::fabs(x);
    if (a >= 1048576.0 && a < 9007199254740992.0 && a == std::floor(a))
        return {static_cast<std::uint64_t>(a), 0, x < 0, true};
    if (!(a >= 1e-9 && a < 1048576.0)) return {0, 0, false, false};
    std::uint64_t m = static_cast<std::uint64_t>(a * 1e9 + 0.5);
    int d = 9;
    while (d > 0 && m % 10 == 0) {
        m /= 10;
        --d;
    }
    // m < 2^53 and 10^d are exact: one rounded division, as a reader makes.
    if (static_cast<double>(m) / kPow10d[d] != a) return {0, 0, false, false};
    return {m, d, x < 0, true};
}

// The product of raw and the factor s (whose decimal is sd): the exact
// product of their decimals rounded once to a double, when it has at most
// 15 significant digits; else the binary product s * raw.
inline double decimal_product(double raw, double s, const short_decimal &sd) {
    using namespace numio_detail;
    if (sd.ok) {
        const short_decimal rd = decimal_of(raw);
        if (rd.ok) {
            const unsigned __int128 p = static_cast<unsigned __int128>(rd.m) * sd.m;
            // 15 digits or fewer: exact in a double, as is 10^d (d <= 18).
            if (p < 1000000000000000u) {
                const double v = static_cast<double>(static_cast<std::uint64_t>(p)) / kPow10d[rd.d + sd.d];
                return rd.neg != sd.neg ? -v : v;
            }
        }
    }
    return s * raw;
}
