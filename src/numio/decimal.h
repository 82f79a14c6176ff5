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

// x as m / 10^d: the decimal of at most 15 places that reads back as x,
// found when |x| lies in [1e-15, 2^50) with its digits (m) below 2^50, or a
// whole number below 2^53 (a record's number). ok false otherwise.
struct short_decimal {
    std::uint64_t m;  // the digits, without trailing zeros: < 2^53
    int d;            // decimals: 0..15
    bool neg;
    bool ok;
};

// a (> 0) as m / 10^d with d or fewer decimals, when those read back as a:
// a * 10^d below 2^50 (the caller's), so that the product's two roundings
// (of a itself, and of the multiplication) are each under 1/8 and rounding
// it gives the digits exactly.
inline short_decimal digits_at(double a, int d, bool neg) {
    using namespace numio_detail;
    std::uint64_t m = static_cast<std::uint64_t>(a * kPow10d[d] + 0.5);
    while (d > 0 && m % 10 == 0) {
        m /= 10;
        --d;
    }
    // m < 2^50 and 10^d are exact: one rounded division, as a reader makes.
    if (static_cast<double>(m) / kPow10d[d] != a) return {0, 0, false, false};
    return {m, d, neg, true};
}

inline short_decimal decimal_of(double x) {
    using namespace numio_detail;
    constexpr double TWO_50 = 1125899906842624.0;
    const double a = std::fabs(x);
    if (a >= 1048576.0 && a < 9007199254740992.0 && a == std::floor(a))
        return {static_cast<std::uint64_t>(a), 0, x < 0, true};
    if (!(a >= 1e-15 && a < TWO_50)) return {0, 0, false, false};
    // Nine decimals first, as readings have (a * 1e9 is below 2^50 up to
    // 2^20; fewer steps to take the zeros off), then as many as there is
    // room for.
    const bool nine = a >= 1e-9 && a < 1048576.0;
    if (nine) {
        const short_decimal r = digits_at(a, 9, x < 0);
        if (r.ok) return r;
    }
    int most = 15;  // the most decimals that keep a * 10^d below 2^50
    while (most > 0 && a * kPow10d[most] >= TWO_50) --most;
    if (nine && most == 9) return {0, 0, false, false};
    return digits_at(a, most, x < 0);
}

// The product of raw and the factor s (whose decimal is sd): the exact
// product of their decimals rounded once to a double, when it has at most
// 15 significant digits; else the binary product s * raw.
inline double decimal_product(double raw, double s, const short_decimal &sd) {
    using namespace numio_detail;
    if (sd.ok) {
        const short_decimal rd = decimal_of(raw);
        if (rd.ok) {
            unsigned __int128 p = static_cast<unsigned __int128>(rd.m) * sd.m;
            int d = rd.d + sd.d;
            // The product's own trailing zeros (5 x 2) do not count.
            while (p >= 1000000000000000u && p % 10 == 0) {
                p /= 10;
                --d;
            }
            // 15 digits or fewer: exact in a double, as is 10^|d| (|d| <= 22).
            if (p < 1000000000000000u && d <= 22 && d >= -22) {
                const double q = static_cast<double>(static_cast<std::uint64_t>(p));
                const double v = d >= 0 ? q / kPow10d[d] : q * kPow10d[-d];
                return rd.neg != sd.neg ? -v : v;
            }
        }
    }
    return s * raw;
}
