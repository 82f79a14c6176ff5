// Exact printing of the channel and table formats: "%lf" as glibc's
// printf writes it, and the shortest text that reads back as the value, as
// std::to_chars writes it. A fast path for the values recorders give,
// inline here, and the library's or numio.cpp's code for everything else.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>

constexpr int FORMAT_LF_MAX = 320;  // "-" + 309 integer digits + "." + 6 decimals, rounded up
constexpr int FORMAT_SHORTEST_MAX = 32;  // "-1.2345678901234567e-308" and then some

namespace numio_detail {

// Powers of ten: every one a double holds exactly, and those of 64-bit
// integers the readers and printers here need.
inline constexpr double kPow10d[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
inline constexpr std::uint64_t kPow10u[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000,
                                            1000000000};

char *format_lf_libc(char *out, double x);
char *put_uint(char *p, std::uint64_t v);
extern const char kDigits2[201];

}  // namespace numio_detail

// Writes x as printf("%lf") does: fixed notation, six decimals, rounded to
// nearest with ties to even on the exact binary value. No terminator is
// written. Returns the end of the text; at most FORMAT_LF_MAX bytes.
inline char *format_lf(char *out, double x) {
    using namespace numio_detail;
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const bool neg = bits >> 63;
    const int be = static_cast<int>((bits >> 52) & 0x7ff);
    const std::uint64_t frac = bits & ((std::uint64_t{1} << 52) - 1);
    if (be == 0x7ff) return format_lf_libc(out, x);  // inf, nan

    // x = m * 2^e exactly.
    const std::uint64_t m = be ? (frac | (std::uint64_t{1} << 52)) : frac;
    const int e = be ? be - 1075 : -1074;
    if (e > 10) return format_lf_libc(out, x);  // |x| >= 2^63

    // n = x * 10^6 rounded to nearest, ties to even, exactly.
    using u128 = unsigned __int128;
    const u128 p = static_cast<u128>(m) * 1000000u;  // < 2^73
    std::uint64_t ip, fp;
    if (e <= -9 && e >= -63) {
        // The usual range: the quotient fits 64 bits and the remainder the
        // low word, so plain 64-bit shifts do.
        const int s = -e;
        const std::uint64_t lo = static_cast<std::uint64_t>(p);
        const std::uint64_t hi = static_cast<std::uint64_t>(p >> 64);
        std::uint64_t n = (hi << (64 - s)) | (lo >> s);
        const std::uint64_t r = lo & ((std::uint64_t{1} << s) - 1);
        const std::uint64_t half = std::uint64_t{1} << (s - 1);
        n += (r > half) | ((r == half) & n);
        ip = n / 1000000u;
        fp = n % 1000000u;
    } else {
        u128 n;
        if (e >= 0) {
            n = p << e;
        } else if (-e > 74) {
            n = 0;  // p < 2^73 < half of 2^s: rounds to zero
        } else {
            const int s = -e;
            const u128 q = p >> s;
            const u128 r = p - (q << s);
            const u128 half = static_cast<u128>(1) << (s - 1);
            n = q + ((r > half || (r == half && (q & 1))) ? 1 : 0);
        }
        ip = static_cast<std::uint64_t>(n / 1000000u);
        fp = static_cast<std::uint64_t>(n % 1000000u);
    }

    char *o = out;
    if (neg) *o++ = '-';  // printf keeps the sign of -0.0 and of tiny negatives
    if (ip < 10) {
        *o++ = static_cast<char>('0' + ip);
    } else if (ip < 100) {
        std::memcpy(o, kDigits2 + 2 * ip, 2);
        o += 2;
    } else {
        o = put_uint(o, ip);
    }
    *o++ = '.';
    const unsigned f = static_cast<unsigned>(fp);
    std::memcpy(o, kDigits2 + 2 * (f / 10000), 2);
    std::memcpy(o + 2, kDigits2 + 2 * (f / 100 % 100), 2);
    std::memcpy(o + 4, kDigits2 + 2 * (f % 100), 2);
    return o + 6;
}

// Writes x as std::to_chars(out, end, x) does: the shortest decimal that
// reads back as x, in fixed or scientific notation, whichever is shorter
// (fixed on a tie). No terminator. Returns the end of the text; at most
// FORMAT_SHORTEST_MAX bytes.
//
// The fast path takes 1e-3 <= |x| < 2^20 with at most 9 decimals, which is
// what scaled recorder readings and sample times are. There n = |x| x 1e9,
// rounded, is within 0.2 of the exact product (the product's rounding and
// half an ulp of x, at most 2^-33 x 1e9, together), so when some decimal
// of at most 9 places reads back as x it is n / 10^9: it lies within half
// an ulp of x, far closer than the 1e-9 between such decimals. n without
// its trailing zeros, m / 10^d, is then the shortest such decimal, and the
// only one of d places (its neighbours are 10^-d > an ulp away); the
// division of two exact doubles rounds as reading its text does, so one
// comparison proves it. Fixed notation is the shorter one here, but for
// whole numbers of 6 digits or more (100000 is "1e+05"), which are left to
// the library with everything else.
inline char *format_shortest(char *out, double x) {
    using namespace numio_detail;
    const double a = x < 0 ? -x : x;
    if (!(a >= 1e-3 && a < 1048576.0)) return std::to_chars(out, out + FORMAT_SHORTEST_MAX, x).ptr;
    std::uint64_t m = static_cast<std::uint64_t>(a * 1e9 + 0.5);
    int d = 9;
    while (d > 0 && m % 10 == 0) {
        m /= 10;
        --d;
    }
    if (static_cast<double>(m) / kPow10d[d] != a || (d == 0 && m >= 100000))
        return std::to_chars(out, out + FORMAT_SHORTEST_MAX, x).ptr;
    char *o = out;
    if (x < 0) *o++ = '-';
    const std::uint64_t ip = m / kPow10u[d];
    std::uint64_t fp = m % kPow10u[d];
    if (ip < 10)
        *o++ = static_cast<char>('0' + ip);
    else
        o = put_uint(o, ip);
    if (d == 0) return o;
    *o = '.';
    for (int i = d; i > 0; --i) {
        o[i] = static_cast<char>('0' + fp % 10);
        fp /= 10;
    }
    return o + d + 1;
}
