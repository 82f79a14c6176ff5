// The column printers of lfprint.h: one value at a time, and four a step
// with AVX2, chosen once at run time.
#include "lfprint.h"


// The AVX2 printer rests on the scalar fast path's arithmetic too.
#if TARNVEL_LF_FAST && TARNVEL_AVX2
#define TARNVEL_LF_AVX2 1
#include <immintrin.h>
#else
#define TARNVEL_LF_AVX2 0
#endif

namespace lfprint_detail {

namespace {

// A time text t of tl bytes at o; returns its end. Text of up to 16 bytes
// is moved as one 16-byte block (the bytes past it are written over next).
inline char *put_text(const char *t, unsigned tl, char *o) {
    if (tl <= 16)
        std::memcpy(o, t, 16);
    else
        std::memcpy(o, t, tl);
    return o + tl;
}

// Row r's time text at o; returns its end.
inline char *put_time(const char *times, const unsigned *tpos, int r, char *o) {
    return put_text(times + tpos[r], tpos[r + 1] - tpos[r], o);
}

// scale * raw, with the NaN an x86 multiplication of scale by raw gives
// (its first operand's when both are NaN, and so the sign printed): the
// compiler may put either operand first.
inline double product(double scale, double raw) {
    const double x = scale * raw;
    if (__builtin_expect(x != x, 0) && scale != scale) return scale;
    return x;
}

// Row r's whole line at o; returns its end.
inline char *put_row(const lf_column &col, int r, char *o) {
    o = put_time(col.times, col.tpos, r, o);
    return print_lf_tail<LINE_END_LEN>(o, product(col.scale, col.raw[r]));
}

}  // namespace

int print_column_scalar(const lf_column &col_, int row, char **po, const char *stop) {
    const lf_column col = col_;  // a copy the text written cannot alias
    char *o = *po;
    int r = row;
    for (; r < col.n && o <= stop; ++r) o = put_row(col, r, o);
    *po = o;
    return r;
}

#if TARNVEL_LF_AVX2

namespace {

// In each 64-bit lane: v < 10^8 in the low 32 bits (the high ones are not
// read), its eight decimal digits out (leading
// zeros included), the first in the lowest byte, as numbers 0..9. Each step
// splits the lanes in two: 4 + 4 digits in the 32-bit halves, 2 + 2 in the
// 16-bit quarters, then a digit a byte; no product reaches the next lane. v / 10^4 is
// v * ceil(2^45 / 10^4) >> 45, exact for every 32-bit v; in 16-bit lanes,
// x / 100 for x < 10^4 is x * 5243 >> 19 (error below 0.003) and x / 10 for
// x < 100 is x * 6554 >> 16 (error below 0.001).
__attribute__((target("avx2"))) inline __m256i digits8x4(__m256i v) {
    const __m256i hi = _mm256_srli_epi64(_mm256_mul_epu32(v, _mm256_set1_epi64x(3518437209)), 45);
    const __m256i lo = _mm256_sub_epi64(v, _mm256_mul_epu32(hi, _mm256_set1_epi64x(10000)));
    __m256i x = _mm256_or_si256(hi, _mm256_slli_epi64(lo, 32));  // 4 + 4 digits in the 32-bit halves
    __m256i h = _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi32(5243)), 3);
    x = _mm256_or_si256(h, _mm256_slli_epi32(_mm256_sub_epi16(x, _mm256_mullo_epi16(h, _mm256_set1_epi16(100))), 16));
    h = _mm256_mulhi_epu16(x, _mm256_set1_epi16(6554));
    return _mm256_or_si256(h, _mm256_slli_epi16(_mm256_sub_epi16(x, _mm256_mullo_epi16(h, _mm256_set1_epi16(10))), 8));
}

// kShift[z]: a byte shuffle that drops a line's first z bytes.
struct shift_table {
    alignas(16) unsigned char at[8][16];
    constexpr shift_table() : at() {
        for (int z = 0; z < 8; ++z)
            for (int i = 0; i < 16; ++i) at[z][i] = static_cast<unsigned char>(i + z < 16 ? i + z : 0x80);
    }
};
constexpr shift_table kShift;

// A line at o: the time text t of tl bytes, then the 16 bytes of `line`,
// "IIIIIIII.FFFFFF" LINE_END[0], less the z leading zeros of the integer
// part; returns its end.
__attribute__((target("avx2"))) inline char *put_line(const char *t, unsigned tl, char *o, __m128i line, int z,
                                                      unsigned neg) {
    if (tl <= 16)
        std::memcpy(o, t, 16);
    else
        std::memcpy(o, t, tl);
    o += tl;
    *o = '-';
    o += neg;
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o),
                     _mm_shuffle_epi8(line, _mm_load_si128(reinterpret_cast<const __m128i *>(kShift.at[z]))));
    if constexpr (LINE_END_LEN == 2) o[16 - z] = LINE_END[1];
    return o + 16 - z + (LINE_END_LEN - 1);
}

// A line below 10 at o: the time text t of tl bytes, then "I.FFFFFF" and
// LINE_END from `line`; returns its end.
__attribute__((target("avx2"))) inline char *put_small(const char *t, unsigned tl, char *o, __m128i line,
                                                       unsigned neg) {
    o = put_text(t, tl, o);
    *o = '-';
    o += neg;
    _mm_storeu_si128(reinterpret_cast<__m128i *>(o), line);
    return o + 8 + LINE_END_LEN;
}

}  // namespace

// Four rows a step. For each, n = round(|x| x 10^6) as in print_lf, but
// below 10^14 (at most eight integer digits) so that a row's digits, the
// point and the line end make 16 bytes:
//   "IIIIIIII.FFFFFF" LINE_END[0], less the integer part's leading zeros.
// The integer part is trunc((n + 1/2) x 10^-6): the exact quotient lies at
// least 5e-7 from an integer, the two roundings (of 10^-6 and of the
// product) move it by under 2.3e-8 for n < 10^14, and n + 1/2 is exact. A
// group with any value outside these bounds is printed by the scalar code,
// which decides each of its values; a product half-way between two
// integers is settled in the vector (see below).
__attribute__((target("avx2,fma"))) int print_column_avx2(const lf_column &col_, int row, char **po, const char *stop) {
    const lf_column col = col_;  // a copy the text written cannot alias
    const char *const times = col.times;
    const unsigned *const tpos = col.tpos;
    char *o = *po;
    int r = row;
    const __m256d scale = _mm256_set1_pd(col.scale);
    const __m256d abs_mask = _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff));
    const __m256d e6 = _mm256_set1_pd(1e6), em6 = _mm256_set1_pd(1e-6), half = _mm256_set1_pd(0.5);
    const __m256d two52 = _mm256_set1_pd(TWO52), limit = _mm256_set1_pd(1e14);
    const __m256i ascii0 = _mm256_set1_epi8('0');
    // Per 16-byte lane (one row): eight integer digits, the decimals' last six.
    const __m256i pick = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, -128, 10, 11, 12, 13, 14, 15, -128,  //
                                          0, 1, 2, 3, 4, 5, 6, 7, -128, 10, 11, 12, 13, 14, 15, -128);
    const char le = LINE_END[0];
    const __m256i punct = _mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, '.', 0, 0, 0, 0, 0, 0, le,  //
                                           0, 0, 0, 0, 0, 0, 0, 0, '.', 0, 0, 0, 0, 0, 0, le);
    const __m256d e7 = _mm256_set1_pd(1e7);
    // A row below 10 from its eight digits "0IFFFFFF" at byte 0 or 8.
    const __m128i pick_lo = _mm_setr_epi8(1, -128, 2, 3, 4, 5, 6, 7, -128, -128, -128, -128, -128, -128, -128, -128);
    const __m128i pick_hi =
        _mm_setr_epi8(9, -128, 10, 11, 12, 13, 14, 15, -128, -128, -128, -128, -128, -128, -128, -128);
    const char le1 = LINE_END_LEN == 2 ? LINE_END[1] : 0;
    const __m128i small_punct = _mm_setr_epi8(0, '.', 0, 0, 0, 0, 0, 0, le, le1, 0, 0, 0, 0, 0, 0);
    while (r + 4 <= col.n && o <= stop) {
        const __m256d x = _mm256_mul_pd(scale, _mm256_loadu_pd(col.raw + r));
        const __m256d a = _mm256_and_pd(x, abs_mask);
        const __m256d y = _mm256_mul_pd(a, e6);
        __m256d t = _mm256_add_pd(y, two52);  // 2^52 + n: n in the low bits, for y below 2^52
        __m256d nd = _mm256_sub_pd(t, two52);
        const __m256d tie = _mm256_cmp_pd(_mm256_and_pd(_mm256_sub_pd(y, nd), abs_mask), half, _CMP_EQ_OQ);
        if (_mm256_movemask_pd(tie)) {
            // y is half-way between two integers (products by powers of ten
            // make it so now and then): the exact product lies above, below
            // or on it. Its distance from y, |x| x 10^6 - y, is a double (the
            // error of a product, y >= 1/2 being far from underflow), so one
            // fused multiply-subtract gives it exactly; on it, nd is already
            // rounded to even.
            const __m256d err = _mm256_fmsub_pd(a, e6, y);
            const __m256d zero = _mm256_setzero_pd();
            nd = _mm256_blendv_pd(nd, _mm256_add_pd(y, half), _mm256_and_pd(tie, _mm256_cmp_pd(err, zero, _CMP_GT_OQ)));
            nd = _mm256_blendv_pd(nd, _mm256_sub_pd(y, half), _mm256_and_pd(tie, _mm256_cmp_pd(err, zero, _CMP_LT_OQ)));
            t = _mm256_add_pd(nd, two52);
        }
        // n must have at most 14 digits: a y just below 10^14 may round up
        // to it, and inf, NaN and larger values fail the test too.
        if (_mm256_movemask_pd(_mm256_cmp_pd(nd, limit, _CMP_LT_OQ)) != 15) {
            for (int j = 0; j < 4; ++j) o = put_row(col, r + j, o);
            r += 4;
            continue;
        }
        const unsigned neg = static_cast<unsigned>(_mm256_movemask_pd(x));
        const unsigned p0 = tpos[r], p1 = tpos[r + 1], p2 = tpos[r + 2], p3 = tpos[r + 3], p4 = tpos[r + 4];
        if (_mm256_movemask_pd(_mm256_cmp_pd(nd, e7, _CMP_LT_OQ)) == 15) {
            // All four below 10: n's eight digits are "0" and the line's
            // seven, each row's text the same 8 + LINE_END_LEN bytes.
            const __m256i d = _mm256_or_si256(digits8x4(_mm256_castpd_si256(t)), ascii0);
            const __m128i d01 = _mm256_castsi256_si128(d), d23 = _mm256_extracti128_si256(d, 1);
            const __m128i l0 = _mm_or_si128(_mm_shuffle_epi8(d01, pick_lo), small_punct);
            const __m128i l1 = _mm_or_si128(_mm_shuffle_epi8(d01, pick_hi), small_punct);
            const __m128i l2 = _mm_or_si128(_mm_shuffle_epi8(d23, pick_lo), small_punct);
            const __m128i l3 = _mm_or_si128(_mm_shuffle_epi8(d23, pick_hi), small_punct);
            o = put_small(times + p0, p1 - p0, o, l0, neg & 1);
            o = put_small(times + p1, p2 - p1, o, l1, (neg >> 1) & 1);
            o = put_small(times + p2, p3 - p2, o, l2, (neg >> 2) & 1);
            o = put_small(times + p3, p4 - p3, o, l3, (neg >> 3) & 1);
            r += 4;
            continue;
        }
        const __m256d ipd =
            _mm256_round_pd(_mm256_mul_pd(_mm256_add_pd(nd, half), em6), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        const __m256d fpd = _mm256_sub_pd(nd, _mm256_mul_pd(ipd, e6));
        // Whole numbers below 2^52 plus 2^52: the number in the low bits.
        const __m256i ipi = _mm256_castpd_si256(_mm256_add_pd(ipd, two52));
        const __m256i fpi = _mm256_castpd_si256(_mm256_add_pd(fpd, two52));
        const __m256i d02 = digits8x4(_mm256_unpacklo_epi64(ipi, fpi));  // rows 0 and 2
        const __m256i d13 = digits8x4(_mm256_unpackhi_epi64(ipi, fpi));  // rows 1 and 3
        // Leading zeros of each row's integer part, from its size: 7 less
        // one for each of 10^7 ... 10^13 that n reaches.
        __m256i lead = _mm256_set1_epi64x(7);
        for (double p10 = 1e7; p10 <= 1e13; p10 *= 10)
            lead = _mm256_add_epi64(lead, _mm256_castpd_si256(_mm256_cmp_pd(nd, _mm256_set1_pd(p10), _CMP_GE_OQ)));
        const __m128i lead01 = _mm256_castsi256_si128(lead), lead23 = _mm256_extracti128_si256(lead, 1);
        const long long z[4] = {_mm_cvtsi128_si64(lead01), _mm_extract_epi64(lead01, 1), _mm_cvtsi128_si64(lead23),
                                _mm_extract_epi64(lead23, 1)};
        const __m256i t02 = _mm256_or_si256(_mm256_shuffle_epi8(_mm256_or_si256(d02, ascii0), pick), punct);
        const __m256i t13 = _mm256_or_si256(_mm256_shuffle_epi8(_mm256_or_si256(d13, ascii0), pick), punct);
        o = put_line(times + p0, p1 - p0, o, _mm256_castsi256_si128(t02), static_cast<int>(z[0]), neg & 1);
        o = put_line(times + p1, p2 - p1, o, _mm256_castsi256_si128(t13), static_cast<int>(z[1]), (neg >> 1) & 1);
        o = put_line(times + p2, p3 - p2, o, _mm256_extracti128_si256(t02, 1), static_cast<int>(z[2]), (neg >> 2) & 1);
        o = put_line(times + p3, p4 - p3, o, _mm256_extracti128_si256(t13, 1), static_cast<int>(z[3]), (neg >> 3) & 1);
        r += 4;
    }
    *po = o;
    return print_column_scalar(col, r, po, stop);
}

#else

int print_column_avx2(const lf_column &col, int row, char **o, const char *stop) {
    return print_column_scalar(col, row, o, stop);
}

#endif

}  // namespace lfprint_detail

int print_column(const lf_column &col, int row, char **o, const char *stop) {
    return avx2_paths ? lfprint_detail::print_column_avx2(col, row, o, stop)
                                      : lfprint_detail::print_column_scalar(col, row, o, stop);
}
