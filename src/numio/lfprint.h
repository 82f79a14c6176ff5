// The channel lines' numbers, printed fast: "%lf" exactly as printf writes
// it, from one double multiplication where that provably gives printf's
// rounding, and four values a step with AVX2 where the CPU has it. Anything
// the fast paths cannot settle goes to format_lf (numio.h), which works on
// the exact binary value.
//
// Why one multiplication is enough. Let a = |x|, P = a x 10^6 exactly and
// y = fl(P), the double product (one IEEE multiplication, rounded to
// nearest: -ffp-contract=off keeps it from being fused with anything, and
// FLT_EVAL_METHOD == 0 keeps it in double). printf writes N = P rounded to
// the nearest integer (ties to even) as N / 10^6 with six decimals. Claim:
// when y < 2^52 and y is not an odd multiple of 1/2, N is y rounded to the
// nearest integer, and P is no tie.
//   Let u be the spacing of doubles at y (2^-1074 for subnormals). y < 2^52
// gives u <= 1/2, so y and every multiple h of 1/2 are multiples of u. The
// rounding moved P by at most half the spacing at P, which is at most u/2
// (rounding is monotone: y is in P's binade or the next one up). For each
// odd multiple h of 1/2, the boundary between two integers: y != h, both
// multiples of u, so |y - h| >= u > u/2 >= |P - y|; P lies strictly on the
// same side of h as y. So P and y lie between the same two boundaries and
// round to the same integer, and P is on no boundary. When y is itself an
// odd multiple of 1/2, P may lie below, on or above it: those values (with
// |x| of 2^52 / 10^6, about 4.5e9, or more, inf and NaN) take format_lf.
//   The integer: t = y + 2^52 lies in [2^52, 2^53], where the doubles are
// the integers, so t = 2^52 + y rounded to an integer; n = t - 2^52 is
// exact (Sterbenz), and so is r = y - n (both multiples of u, |r| <= 1/2).
// y is an odd multiple of 1/2 exactly when |r| = 1/2.
#pragma once

#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cpu.h"
#include "numio.h"
#include "platform.h"

#if FLT_EVAL_METHOD == 0 && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define TARNVEL_LF_FAST 1  // the fast path's arithmetic and byte order hold
#else
#define TARNVEL_LF_FAST 0
#endif

namespace lfprint_detail {

constexpr double TWO52 = 4503599627370496.0;  // 2^52: y below it takes the fast path

// The fast path's text for n = round(|x| x 10^6) < 2^52 (see above): sign,
// integer digits, '.', six decimals, then the first Tail bytes of LINE_END.
// Returns the end of the text. Where the next text starts depends only on
// the sign and on predictable branches, not on the digits' arithmetic, so
// that the next value's work does not wait for this one's.
template <int Tail>
inline char *put_fixed6(char *out, std::uint64_t n, bool neg) {
    static_assert(Tail >= 0 && Tail <= 2 && Tail <= LINE_END_LEN);
    using numio_detail::kDigits2;
    char *o = out;
    *o = '-';
    o += neg;
    const std::uint64_t ip = n / 1000000u;
    const unsigned fp = static_cast<unsigned>(n - ip * 1000000u);
    if (ip < 10) {
        *o++ = static_cast<char>('0' + ip);
    } else if (ip < 100) {
        std::memcpy(o, kDigits2 + 2 * ip, 2);
        o += 2;
    } else {
        o = numio_detail::put_uint(o, ip);
    }
    *o = '.';
    std::memcpy(o + 1, kDigits2 + 2 * (fp / 10000), 2);
    std::memcpy(o + 3, kDigits2 + 2 * (fp / 100 % 100), 2);
    std::memcpy(o + 5, kDigits2 + 2 * (fp % 100), 2);
    std::memcpy(o + 7, LINE_END, Tail);
    return o + 7 + Tail;
}

// print_lf, then the first Tail bytes of LINE_END.
template <int Tail>
inline char *print_lf_tail(char *out, double x) {
#if TARNVEL_LF_FAST
    std::uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    double a;
    const std::uint64_t abits = bits & ~(std::uint64_t{1} << 63);
    std::memcpy(&a, &abits, sizeof a);
    const double y = a * 1e6;
    if (y < TWO52) {  // false for inf and NaN too
        const double t = y + TWO52;
        const double nd = t - TWO52;
        const double r = y - nd;
        if (r != 0.5 && r != -0.5)
            return put_fixed6<Tail>(out, static_cast<std::uint64_t>(static_cast<std::int64_t>(nd)), bits >> 63);
    }
#endif
    char *o = format_lf(out, x);
    std::memcpy(o, LINE_END, Tail);
    return o + Tail;
}

}  // namespace lfprint_detail

// Writes x as printf("%lf") does, like format_lf, faster below about 4.5e9.
// No terminator. Returns the end of the text; writes only within the
// FORMAT_LF_MAX bytes from out (possibly past the text's end).
inline char *print_lf(char *out, double x) { return lfprint_detail::print_lf_tail<0>(out, x); }

// One channel's column of a batch of rows, as the lines of its file.
struct lf_column {
    const char *times;     // " <time> " text of each row, back to back; readable 16 bytes from each row's start
    const unsigned *tpos;  // [n + 1] where each row's time text starts in `times`; tpos[n] is its end
    const double *raw;     // [n] raw values, volts
    double scale;          // the channel's scale factor, G per volt: each line shows scale * raw[row]
    int n;                 // rows: 0..
};

// Room a column's text needs after `stop` (see print_column): four of the
// longest lines, and the bytes the printers write past a line's end.
constexpr std::size_t LF_COLUMN_ROOM = 4 * (2 * FORMAT_LF_MAX + 2 + LINE_END_LEN) + 64;

// Writes the lines of rows `row`, row + 1 ... of col at *o: the row's time
// text, then "%lf" of scale * raw[row] and LINE_END, as printf would (when
// both factors are NaN, the scale's NaN, as an x86 multiplication of the
// scale by the value gives it). Stops at the end of the column or once *o
// has passed `stop`, which must leave LF_COLUMN_ROOM bytes of buffer after
// it. Advances *o; returns the next row to write (col.n when done).
int print_column(const lf_column &col, int row, char **o, const char *stop);

namespace lfprint_detail {

// The two ways print_column works, for tests: one value at a time, and four
// a step with AVX2 (only where have_avx2() says the CPU and the build have
// it; print_column takes it when use_avx2() says so).
int print_column_scalar(const lf_column &col, int row, char **o, const char *stop);
int print_column_avx2(const lf_column &col, int row, char **o, const char *stop);

}  // namespace lfprint_detail
