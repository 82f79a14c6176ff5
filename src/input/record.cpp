// Matching data lines against the record format: token by token with the
// readers of numio.h, and on the reader's own padded lines the data values
// four at a time with AVX2 where the CPU has it.
#include "record.h"

#include <cfloat>
#include <cstdint>

#include "cpu.h"
#include "numio.h"

#if TARNVEL_AVX2
#include <immintrin.h>
#endif

namespace {

// One "%lf" at *p, moving *p past it.
template <bool Padded, bool Keep>
[[gnu::always_inline]] inline int scan(const char **p, double *x) {
    if constexpr (Padded) {
        const auto s = scan_lf_padded<Keep>(*p, x);
        if (s.r > 0) *p = s.end;
        return s.r;
    } else {
        return scan_lf<Keep>(*p, x, p);
    }
}

#if TARNVEL_AVX2

#define AVX2_FN __attribute__((target("avx2"))) inline

// Bit i set where byte i of x is a blank to scanf (isspace) or a NUL.
AVX2_FN std::uint32_t blanks(__m256i x) {
    const __m256i space = _mm256_cmpeq_epi8(x, _mm256_set1_epi8(' '));
    const __m256i ctl = _mm256_and_si256(_mm256_cmpgt_epi8(x, _mm256_set1_epi8(8)),
                                         _mm256_cmpgt_epi8(_mm256_set1_epi8(14), x));  // \t \n \v \f \r
    const __m256i nul = _mm256_cmpeq_epi8(x, _mm256_setzero_si256());
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(_mm256_or_si256(space, ctl), nul)));
}

// Bit i set where byte i of x is c.
AVX2_FN std::uint32_t bytes_of(__m256i x, char c) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, _mm256_set1_epi8(c))));
}

// Bit i set where byte i of d (a byte less '0') is a digit.
AVX2_FN std::uint32_t digits(__m256i d) {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(d, _mm256_set1_epi8(9)), d)));
}

// The 16 bytes at a, then the 16 at b.
AVX2_FN __m256i two_tokens(const char *a, const char *b) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i *>(b)), 1);
}

// The digits d.dddddd at the start of each half of d (bytes less '0') as
// one number, in element 0 of the half: [0, d, d, d, d, d, d, d] combined
// in pairs, fours and the whole.
AVX2_FN __m256i seven_digits(__m256i d) {
    const __m256i pick = _mm256_setr_epi8(-1, 0, 2, 3, 4, 5, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1,  //
                                          -1, 0, 2, 3, 4, 5, 6, 7, -1, -1, -1, -1, -1, -1, -1, -1);
    __m256i x = _mm256_shuffle_epi8(d, pick);
    x = _mm256_maddubs_epi16(x, _mm256_set1_epi16(0x010a));  // bytes 10, 1
    x = _mm256_madd_epi16(x, _mm256_set1_epi32(0x00010064));  // words 100, 1
    x = _mm256_packus_epi32(x, x);
    return _mm256_madd_epi16(x, _mm256_set1_epi32(0x00012710));  // words 10000, 1
}

// A token's 16 bytes in each half of raw, moved down one byte where it
// starts with a minus (byte 0 of that half of minus set).
AVX2_FN __m256i past_sign(__m256i raw, __m256i minus) {
    const __m256i iota = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,  //
                                          0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m256i step = _mm256_and_si256(_mm256_shuffle_epi8(minus, _mm256_setzero_si256()), _mm256_set1_epi8(1));
    return _mm256_shuffle_epi8(raw, _mm256_add_epi8(iota, step));
}

// The sign bits of four doubles, for each mask of the negative ones.
struct sign_table {
    alignas(32) double at[16][4];
    constexpr sign_table() : at() {
        for (int m = 0; m < 16; ++m)
            for (int j = 0; j < 4; ++j) at[m][j] = (m >> j & 1) ? -0.0 : 0.0;
    }
};
constexpr sign_table kSigns;

// Four data values at *p of a padded line, when the next four tokens are
// all "[-]d.dddddd" or all "[-]d.dddddde(+|-)dd" with an exponent of at
// most 6 and at least -16 (what "%f" and "%e" make of readings): stores
// them at v[0], v[stride] ... v[3 * stride], moves *p past them and
// returns true. Else returns false and leaves everything alone; the
// scalar reader then takes the next token.
//
// The tokens are found as scanf finds them: a blank (isspace, or the NUL
// that ends the line) ends a token, and the next starts at the first byte
// that is none. All four must end in the 64 bytes from *p, before the
// line's NUL. Each token's length and the class of each of its bytes
// (digit, point, exponent letter, sign) prove its shape, and so that
// scanf consumes exactly it. Its value is then the scalar reader's: the
// digits as one integer below 10^7, one IEEE division by 10^(6 - exponent)
// (both exact doubles: Clinger), the sign set.
__attribute__((target("avx2"))) bool four_values(const char **pp, double *v, std::ptrdiff_t stride) {
    const char *p = *pp;
    const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32));
    const std::uint64_t blank = blanks(lo) | static_cast<std::uint64_t>(blanks(hi)) << 32;
    const std::uint64_t nul = bytes_of(lo, '\0') | static_cast<std::uint64_t>(bytes_of(hi, '\0')) << 32;
    const std::uint64_t inside = ~blank;
    std::uint64_t starts = inside & ~(inside << 1);  // *p itself starts one when it is no blank
    std::uint64_t ends = blank & (inside << 1);      // the blank after each token
    if (__builtin_popcountll(ends) < 4) return false;
    int s[4], e[4];
    for (int i = 0; i < 4; ++i) {
        s[i] = __builtin_ctzll(starts);
        e[i] = __builtin_ctzll(ends);
        starts &= starts - 1;
        ends &= ends - 1;
    }
    if (nul & ((std::uint64_t{1} << e[3]) - 1)) return false;  // the line ended before the fourth

    // Each token's 16 bytes from its start, then moved down one byte where
    // it starts with a minus, so that its digits start each half.
    const __m256i raw01 = two_tokens(p + s[0], p + s[1]), raw23 = two_tokens(p + s[2], p + s[3]);
    const __m256i minus01 = _mm256_cmpeq_epi8(raw01, _mm256_set1_epi8('-'));
    const __m256i minus23 = _mm256_cmpeq_epi8(raw23, _mm256_set1_epi8('-'));
    const std::uint32_t m01 = static_cast<std::uint32_t>(_mm256_movemask_epi8(minus01));
    const std::uint32_t m23 = static_cast<std::uint32_t>(_mm256_movemask_epi8(minus23));
    const int neg[4] = {static_cast<int>(m01 & 1), static_cast<int>(m01 >> 16 & 1), static_cast<int>(m23 & 1),
                        static_cast<int>(m23 >> 16 & 1)};
    int len[4];
    for (int i = 0; i < 4; ++i) len[i] = e[i] - s[i] - neg[i];
    const bool sci = len[0] == 12;
    const int want = sci ? 12 : 8;
    if (len[0] != want || len[1] != want || len[2] != want || len[3] != want) return false;
    const __m256i t01 = past_sign(raw01, minus01), t23 = past_sign(raw23, minus23);
    const __m256i zero = _mm256_set1_epi8('0');
    const __m256i d01 = _mm256_sub_epi8(t01, zero), d23 = _mm256_sub_epi8(t23, zero);
    // Bit b of a token's 16: byte b of it. Digits at 0 and 2-7 (and 10-11),
    // the point at 1 (and 'e' or 'E' at 8, a sign at 9).
    const std::uint32_t dmask = sci ? 0x0FFF0FFFu : 0x00FF00FFu, dwant = sci ? 0x0CFD0CFDu : 0x00FD00FDu;
    if ((digits(d01) & dmask) != dwant || (digits(d23) & dmask) != dwant) return false;
    if ((bytes_of(t01, '.') & bytes_of(t23, '.') & 0x00020002u) != 0x00020002u) return false;
    int exp10[4] = {-6, -6, -6, -6};
    if (sci) {
        const __m256i low01 = _mm256_or_si256(t01, _mm256_set1_epi8(0x20)), low23 = _mm256_or_si256(t23, _mm256_set1_epi8(0x20));
        if ((bytes_of(low01, 'e') & bytes_of(low23, 'e') & 0x01000100u) != 0x01000100u) return false;
        if (((bytes_of(t01, '+') | bytes_of(t01, '-')) & (bytes_of(t23, '+') | bytes_of(t23, '-')) & 0x02000200u) != 0x02000200u) return false;
        for (int i = 0; i < 4; ++i) {
            const char *q = p + s[i] + neg[i];
            const int ev = (q[10] - '0') * 10 + (q[11] - '0');
            exp10[i] += q[9] == '-' ? -ev : ev;
        }
        for (int i = 0; i < 4; ++i)
            if (exp10[i] > 0 || exp10[i] < -22) return false;
    }

    // Token i's number is element 0 of its half: gather the four in order.
    const __m256i both = _mm256_unpacklo_epi32(seven_digits(d01), seven_digits(d23));  // t0 t2 . . | t1 t3 . .
    const __m256i order = _mm256_permutevar8x32_epi32(both, _mm256_setr_epi32(0, 4, 1, 5, 0, 0, 0, 0));
    const __m256d m = _mm256_cvtepi32_pd(_mm256_castsi256_si128(order));
    const __m256d div = _mm256_setr_pd(numio_detail::kPow10d[-exp10[0]], numio_detail::kPow10d[-exp10[1]],
                                       numio_detail::kPow10d[-exp10[2]], numio_detail::kPow10d[-exp10[3]]);
    const __m256d sign = _mm256_load_pd(kSigns.at[neg[0] | neg[1] << 1 | neg[2] << 2 | neg[3] << 3]);
    const __m256d x = _mm256_or_pd(_mm256_div_pd(m, div), sign);
    const __m128d x01 = _mm256_castpd256_pd128(x), x23 = _mm256_extractf128_pd(x, 1);
    _mm_storel_pd(v, x01);
    _mm_storeh_pd(v + stride, x01);
    _mm_storel_pd(v + 2 * stride, x23);
    _mm_storeh_pd(v + 3 * stride, x23);
    *pp = p + e[3];
    return true;
}

#endif

template <bool Padded, bool Avx2>
[[gnu::always_inline]] inline int match(const char *s, int nval, double *v, std::ptrdiff_t stride, const char **rest) {
    if (*s == '\0') return -1;
    if (*s != '+') return 0;
    const char *p = s + 1;
    int n = 0;

    // hours ':' minutes ':'
    for (int k = 0; k < 2; ++k) {
        int r = scan_d(p, &p);
        if (r <= 0) return (r < 0 && n == 0) ? -1 : n;
        ++n;
        if (*p != ':') return n;  // a literal: no blanks skipped before it
        ++p;
    }
    double sec;
    // The clock takes no part in the output: only where it ends counts.
    if (scan<Padded, false>(&p, &sec) <= 0) return n;
    ++n;
    for (int k = 0; k < nval;) {
#if TARNVEL_AVX2
        // The data columns (after the stamp) four at a time where they can be.
        if constexpr (Avx2) {
            if (k > 0 && k + 4 <= nval && four_values(&p, &v[k * stride], stride)) {
                k += 4;
                n += 4;
                continue;
            }
        }
#endif
        if (scan<Padded, true>(&p, &v[k * stride]) <= 0) return n;
        ++n;
        ++k;
    }
    if (rest) *rest = p;
    return n;
}

#if TARNVEL_AVX2
__attribute__((target("avx2"))) int match_avx2(const char *s, int nval, double *v, std::ptrdiff_t stride,
                                               const char **rest) {
    return match<true, true>(s, nval, v, stride, rest);
}
#endif

}  // namespace

int match_record(const char *s, int nval, double *v, std::ptrdiff_t stride, const char **rest) {
    return match<false, false>(s, nval, v, stride, rest);
}

namespace record_detail {

int match_record_padded_scalar(const char *s, int nval, double *v, std::ptrdiff_t stride, const char **rest) {
    return match<true, false>(s, nval, v, stride, rest);
}

int match_record_padded_avx2(const char *s, int nval, double *v, std::ptrdiff_t stride, const char **rest) {
#if TARNVEL_AVX2
    if (have_avx2()) return match_avx2(s, nval, v, stride, rest);
#endif
    return match<true, false>(s, nval, v, stride, rest);
}

}  // namespace record_detail

int match_record_padded(const char *s, int nval, double *v, std::ptrdiff_t stride, const char **rest) {
    return avx2_paths ? record_detail::match_record_padded_avx2(s, nval, v, stride, rest)
                      : record_detail::match_record_padded_scalar(s, nval, v, stride, rest);
}
