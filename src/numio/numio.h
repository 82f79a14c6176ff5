// Exact number conversions of the record and channel formats.
//
// Each function does what glibc does for one conversion, byte for byte and
// on every platform: a fast path for the plain forms that make up nearly
// all real data, inline here, and a general path for everything else, out
// of line in numio.cpp. Reading never asks the local C library, whose
// scanf and strtod differ between systems on the odd forms (hexadecimal,
// "nan(", "infinity" prefixes, exponents without digits).
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "numfmt.h"

namespace numio_detail {

// isspace() of the "C" locale, which the program never leaves.
inline bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// The general "%lf" conversion at p, where the blanks have been skipped and
// *p is no NUL: every token glibc's scanf reads, and the same characters
// consumed. scanf reads greedily what may still become a number and can
// push back only the one character that ended it, so "1e+" and "0x1p" are
// consumed whole although only "1" is a number: the value is what strtod
// makes of the characters consumed. A token strtod reads nothing of ("+",
// ".", "0x") is a matching failure, as is a broken "nan"/"inf"/"infinity".
// Returns 1 (stores the value when v is given, sets *end; with value_end,
// also where strtod would stop in those characters) or 0 (nothing stored).
int scan_lf_general(const char *p, double *v, const char **end, const char **value_end = nullptr);

}  // namespace numio_detail

// One "%d" conversion at s, as scanf does it: blanks skipped, then an
// optional sign and at least one digit. The value is not kept (the callers
// only need to know where it stopped). Returns 1 and sets *end past the
// number, 0 on a matching failure, -1 when s ends before the number starts.
inline int scan_d(const char *s, const char **end) {
    using namespace numio_detail;
    const char *p = s;
    while (is_space(*p)) ++p;
    if (*p == '\0') return -1;
    if (*p == '+' || *p == '-') ++p;
    if (!is_digit(*p)) return 0;
    while (is_digit(*p)) ++p;
    *end = p;
    return 1;
}

// One "%lf" conversion at s, as scanf does it (blanks skipped first). Returns
// 1, stores the value and sets *end past the characters scanf consumes; 0 on
// a matching failure; -1 when s ends before the number starts. On failure
// *v is left alone. With Keep false the value is not worked out, nor stored:
// only where the number ends (a field that is matched and thrown away).
// The result is glibc's on every platform.
template <bool Keep = true>
inline int scan_lf(const char *s, double *v, const char **end) {
    using namespace numio_detail;
    const char *p = s;
    while (is_space(*p)) ++p;
    if (*p == '\0') return -1;

    // Fast path: [sign] digits [. digits] [e [sign] digits], ended by a blank
    // or the end of the text. For such a token scanf consumes exactly the
    // token and stores strtod's correctly rounded value. The digits are
    // gathered into an integer in one pass; when there are at most 19 of
    // them and that integer and the power of ten are both exact doubles, one
    // IEEE multiplication or division gives the correctly rounded value
    // (Clinger). Other plain tokens (more digits, larger exponents) go to
    // from_chars, also correctly rounded; anything else to the general path.
    const char *q = p;
    const bool neg = *q == '-';
    if (*q == '+' || *q == '-') ++q;
    const char *int0 = q;
    std::uint64_t mant = 0;
    for (; is_digit(*q); ++q) mant = mant * 10 + static_cast<unsigned>(*q - '0');
    std::ptrdiff_t ndig = q - int0;
    int exp10 = 0;
    if (*q == '.') {
        const char *frac0 = ++q;
        for (; is_digit(*q); ++q) mant = mant * 10 + static_cast<unsigned>(*q - '0');
        ndig += q - frac0;
        exp10 = -static_cast<int>(q - frac0);
    }
    if (ndig == 0) return scan_lf_general(p, Keep ? v : nullptr, end);
    if (*q == 'e' || *q == 'E') {
        ++q;
        const bool eneg = *q == '-';
        if (*q == '+' || *q == '-') ++q;
        const char *e = q;
        int ev = 0;
        for (; is_digit(*q); ++q)
            if (ev < 100000) ev = ev * 10 + (*q - '0');
        if (q == e) return scan_lf_general(p, Keep ? v : nullptr, end);  // "1e": scanf eats the 'e', strtod does not
        exp10 += eneg ? -ev : ev;
    }
    if (*q != '\0' && !is_space(*q)) return scan_lf_general(p, Keep ? v : nullptr, end);
    if constexpr (!Keep) {
        *end = q;  // any such token is a number to scanf, even one out of range
        return 1;
    }

    double x;
    if (ndig <= 19 && mant <= (std::uint64_t{1} << 53) && exp10 >= -22 && exp10 <= 22) {
        x = static_cast<double>(mant);
        x = exp10 < 0 ? x / kPow10d[-exp10] : x * kPow10d[exp10];
    } else {
        auto r = std::from_chars(*p == '+' ? p + 1 : p, q, x, std::chars_format::general);
        if (r.ec != std::errc() || r.ptr != q) return scan_lf_general(p, Keep ? v : nullptr, end);  // strtod's ERANGE values
        *v = x;
        *end = q;
        return 1;
    }
    *v = neg ? -x : x;
    *end = q;
    return 1;
}

// scan_lf for text that is followed, after its NUL, by at least SCAN_PAD
// more readable bytes (whatever they hold): the same result (returned with
// where the token ended, rather than through a pointer), in fewer steps
// for the plain shapes recorders write, [-]digits[.digits][e[+|-]digits]
// with 1 to 7 digits before the point, up to 7 after it and up to 3 in the
// exponent. The digits are read 8 bytes at a time and their value comes
// from a few multiplications of the whole word. Where the next token
// starts never waits for this one's digits: the most usual shapes (1 to 3
// digits, a point and six: "%f" and "%e" of readings) have code of their
// own, chosen by predicted branches and proven by a mask of the bytes that
// are no digits; the other plain shapes count their lengths byte by byte,
// with branches that are predicted too. The value is one IEEE division or
// multiplication of two exact doubles (at most 14 digits, |exponent| <=
// 22: Clinger), as in scan_lf. Every other token goes to scan_lf.
constexpr int SCAN_PAD = 64;

namespace numio_detail {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool SWAR_DIGITS = true;  // the word's first byte is the text's first
#else
constexpr bool SWAR_DIGITS = false;
#endif

[[gnu::always_inline]] inline std::uint64_t load8(const char *p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
}

// How many of the word's bytes, from the first, are ASCII digits: 0..8. A
// byte is a digit when its high nibble is 3 and stays 3 after adding 6; a
// carry out of a byte can only change the bytes after it, which no longer
// count once it is no digit.
[[gnu::always_inline]] inline int leading_digits(std::uint64_t w) {
    constexpr std::uint64_t hi = 0xF0F0F0F0F0F0F0F0u, d = 0x3030303030303030u, six = 0x0606060606060606u;
    const std::uint64_t bad = ((w & hi) ^ d) | (((w + six) & hi) ^ d);
    return bad ? __builtin_ctzll(bad) >> 3 : 8;
}

// The value of the word's first n digits (1 <= n <= 8), the later bytes
// ignored: they are shifted out, the digits moved to the end of the word
// behind zeros, and the eight then combined in pairs, fours and the whole.
[[gnu::always_inline]] inline std::uint32_t digits_value(std::uint64_t w, int n) {
    std::uint64_t v = (w - 0x3030303030303030u) << (8 * (8 - n));
    v = v * 10 + (v >> 8);
    v = (((v & 0x000000FF000000FFu) * (100 + (std::uint64_t{1000000} << 32))) +
         (((v >> 16) & 0x000000FF000000FFu) * (1 + (std::uint64_t{10000} << 32)))) >> 32;
    return static_cast<std::uint32_t>(v);
}

// x, negated when neg, without a branch: signs in a column of readings
// come at random and would be mispredicted half the time.
[[gnu::always_inline]] inline double with_sign(double x, bool neg) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    b |= static_cast<std::uint64_t>(neg) << 63;
    std::memcpy(&x, &b, sizeof b);
    return x;
}

[[gnu::always_inline]] inline bool ends_token(char c) { return c == '\0' || is_space(c); }

// A scan's result and where it stopped, returned in registers.
struct scanned {
    int r;             // what scan_lf returns
    const char *end;   // where the token ended, when r is 1
};

// Any other token: scan_lf, out of line (so that no pointer of the fast
// path's has to live in memory for it).
template <bool Keep>
[[gnu::noinline]] scanned scan_other(const char *p, double *v) {
    const char *e = nullptr;
    const int r = scan_lf<Keep>(p, v, &e);
    return {r, e};
}

// The value of the token whose digits are mant (exact), with exp10 the
// power of ten they are scaled by: one IEEE operation, when |exp10| <= 22.
[[gnu::always_inline]] inline double scaled(std::uint64_t mant, int exp10, bool neg) {
    const double x = static_cast<double>(mant);
    return with_sign(exp10 < 0 ? x / kPow10d[-exp10] : x * kPow10d[exp10], neg);
}

// A plain token of any of the shapes: 1 to 7 digits, then a point and up
// to 7 more, then an exponent of 1 to 3 digits. Out of line: sample stamps,
// whole numbers, and readings with other than six decimals come here, a
// token or so a line. The lengths are counted byte by byte: those branches
// are predicted (a column's lengths seldom change), where lengths worked out
// from the bytes would make the rest of the line wait for them.
template <bool Keep>
[[gnu::noinline]] scanned scan_plain(const char *p, const char *q, bool neg, std::uint64_t w, double *v) {
    const char *const d0 = q;
    while (is_digit(*q)) ++q;
    const int ni = static_cast<int>(q - d0);
    if (ni == 0 || ni > 7) return scan_other<Keep>(p, v);  // also the end of the text
    std::uint64_t mant = digits_value(w, ni);
    int exp10 = 0;
    if (*q == '.') {
        const char *const f0 = ++q;
        while (is_digit(*q)) ++q;
        const int nf = static_cast<int>(q - f0);
        if (nf > 7) return scan_other<Keep>(p, v);
        if (nf > 0) mant = mant * kPow10u[nf] + digits_value(load8(f0), nf);
        exp10 = -nf;
    }
    if ((*q | 0x20) == 'e') {
        const char *d = q + 1;
        const bool eneg = *d == '-';
        d += *d == '-' || *d == '+';
        if (!is_digit(*d)) return scan_other<Keep>(p, v);
        int ev = *d++ - '0';
        if (is_digit(*d)) {
            ev = ev * 10 + (*d++ - '0');
            if (is_digit(*d)) {
                ev = ev * 10 + (*d++ - '0');
                if (is_digit(*d)) return scan_other<Keep>(p, v);
            }
        }
        exp10 += eneg ? -ev : ev;
        q = d;
    }
    if (!ends_token(*q)) return scan_other<Keep>(p, v);
    if constexpr (Keep) {
        if (exp10 < -22 || exp10 > 22) return scan_other<Keep>(p, v);
        *v = scaled(mant, exp10, neg);
    }
    return {1, q};
}

// The digits of NI digits (at the start of w), a point and six more (at
// the start of f) as one integer.
template <int NI>
[[gnu::always_inline]] inline std::uint64_t six_mantissa(std::uint64_t w, std::uint64_t f) {
    constexpr std::uint64_t zeros = 0x3030303030303030u;
    if constexpr (NI <= 2) {
        // One word: the NI digits moved up against the six.
        const std::uint64_t i = ((w - zeros) << (8 * (8 - NI))) >> (8 * 6);
        const std::uint64_t d = (f - zeros) << 16;
        return digits_value((i | d) + zeros, 8);
    } else {
        return digits_value(w, NI) * std::uint64_t{1000000} + digits_value(f, 6);
    }
}

// The token at p, whose digits start at q (after the sign), when it has NI
// digits, a point and six digits (w: the 8 bytes from q), then an end or an
// exponent of two digits: what "%f" and "%e" write of readings. Its length
// is known from its shape, not worked out from its bytes.
template <int NI, bool Keep>
[[gnu::always_inline]] inline scanned scan_six(const char *p, const char *q, bool neg, std::uint64_t w, double *v) {
    const std::uint64_t f = load8(q + NI + 1);
    if (leading_digits(w) != NI || leading_digits(f) != 6) return scan_plain<Keep>(p, q, neg, w, v);
    const char *e = q + NI + 7;
    if (ends_token(*e)) {
        if constexpr (Keep) *v = with_sign(static_cast<double>(six_mantissa<NI>(w, f)) / 1e6, neg);
        return {1, e};
    }
    // "e-05": scanf and strtod read the exponent's sign and digits.
    if ((e[0] | 0x20) != 'e' || (e[1] != '-' && e[1] != '+') || !is_digit(e[2]) || !is_digit(e[3]) || !ends_token(e[4]))
        return scan_plain<Keep>(p, q, neg, w, v);
    if constexpr (Keep) {
        const int ev = (e[2] - '0') * 10 + (e[3] - '0');
        const int exp10 = e[1] == '-' ? -6 - ev : ev - 6;
        if (exp10 < -22 || exp10 > 22) return scan_other<Keep>(p, v);
        *v = scaled(six_mantissa<NI>(w, f), exp10, neg);
    }
    return {1, e + 4};
}

}  // namespace numio_detail

template <bool Keep = true>
[[gnu::always_inline]] inline numio_detail::scanned scan_lf_padded(const char *s, double *v) {
    using namespace numio_detail;
    if constexpr (!SWAR_DIGITS) return scan_other<Keep>(s, v);
    const char *p = s;
    while (is_space(*p)) ++p;
    // At the end of the text, no wider read: the terminator has often just
    // been stored, and a read over it would wait for the store.
    if (*p == '\0') return {-1, nullptr};
    const bool neg = *p == '-';
    const char *q = p + neg;
    const std::uint64_t w = load8(q);
    // Readings with six decimals and a digit or a few before the point
    // first, and inline; any other plain token next.
    if (q[1] == '.') return scan_six<1, Keep>(p, q, neg, w, v);
    if (q[2] == '.') return scan_six<2, Keep>(p, q, neg, w, v);
    if (q[3] == '.') return scan_six<3, Keep>(p, q, neg, w, v);
    return scan_plain<Keep>(p, q, neg, w, v);
}
