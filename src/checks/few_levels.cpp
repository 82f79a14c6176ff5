// Every distinct value of a channel counted while it has at most FEW: a
// sample finds its level by its code when the values are a converter's
// codes, else by its bits in an open table, one look-up serving both
// extremes. A batch of values already known is counted in two passes: the
// levels and their counts first, with no branch on the data, then the
// arrivals and runs at the samples next to the extremes only.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "counting.h"
#include "cpu.h"
#include "lane_step.h"
#include "few_levels.h"

using namespace checks_detail;

namespace {


constexpr std::uint64_t EXP = 0x7ff0000000000000ull;  // the exponent bits: all set for inf and NaN
constexpr int HASH_BITS = 8;
static_assert(1 << HASH_BITS == HASH, "levels: the table's bits");

std::uint64_t bits_of(double x) {
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

unsigned place_of(std::uint64_t bits) { return static_cast<unsigned>((bits * 0x9E3779B97F4A7C15ull) >> (64 - HASH_BITS)); }


// A new value among the few: its level, placed among the others by value.
int add_few(channel_summary &cs, double x, std::uint64_t bits, unsigned h, std::int64_t row, double t) {
    const int i = cs.nfew++;
    short r = 0;
    for (int j = 0; j < i; ++j)
        if (cs.few[j].raw < x) ++r;
    for (int j = 0; j < i; ++j)
        if (cs.rank[j] >= r) ++cs.rank[j];
    cs.rank[i] = r;
    fresh_level(cs.few[i], x, row, t);
    for (int j = 0; j <= i; ++j) {
        const bool near = cs.rank[j] < WATCH || cs.rank[j] > i - WATCH;
        if (!near) give_detail(cs, cs.few[j]);
    }
    if (r < WATCH || r > i - WATCH) cs.few[i].det = take_detail(cs);
    cs.ft.hkey[h] = bits;
    cs.ft.hidx[h] = static_cast<short>(i);
    return i;
}

// x to the nearest whole number; anything out of range (NaN too) to some
// number (a sample's code only picks the level its bits are compared with).
inline std::int64_t round_to_int(double x) {
#if defined(__SSE2__) && defined(__x86_64__)
    return _mm_cvtsd_si64(_mm_set_sd(x));
#else
    return std::fabs(x) < 4e18 ? std::llrint(x) : 0;
#endif
}


}  // namespace

// The codes of the few, when their values are whole multiples of the least
// distance between two of them (from a common origin) and CODES of them
// in a row hold them all; else none. A value's place is its code modulo
// CODES.
void checks_detail::find_codes(channel_summary &cs) {
    cs.ncodes = 0;
    cs.cinv = 0.0;
    std::fill(cs.ft.craw, cs.ft.craw + CODES, NO_CODE);
    if (cs.nfew == 0) return;
    int order[FEW];
    for (int i = 0; i < cs.nfew; ++i) order[cs.rank[i]] = i;
    double step = INFINITY;
    for (int r = 1; r < cs.nfew; ++r) step = std::min(step, cs.few[order[r]].raw - cs.few[order[r - 1]].raw);
    if (cs.nfew == 1) step = 1.0;
    const double inv = 1.0 / step;
    if (!(std::isfinite(inv) && inv > 0.0)) return;
    const double lo = cs.few[order[0]].raw * inv, hi = cs.few[order[cs.nfew - 1]].raw * inv;
    if (!(std::fabs(lo) < 1e15 && std::fabs(hi) < 1e15) || round_to_int(hi) - round_to_int(lo) >= CODES) return;
    for (int i = 0; i < cs.nfew; ++i) {
        const unsigned q = static_cast<unsigned>(round_to_int(cs.few[i].raw * inv)) & (CODES - 1);
        if (cs.ft.craw[q] != NO_CODE) {  // two levels at one code
            std::fill(cs.ft.craw, cs.ft.craw + CODES, NO_CODE);
            return;
        }
        cs.ft.craw[q] = bits_of(cs.few[i].raw);
        cs.ft.clev[q] = static_cast<unsigned char>(i);
    }
    // A place with no level takes another level's bits: no sample equal to
    // those (a finite number) has its code there, and no sample that is no
    // finite number equals them.
    for (int q = 0; q < CODES; ++q)
        if (cs.ft.craw[q] == NO_CODE) cs.ft.craw[q] = bits_of(cs.few[0].raw);
    cs.cinv = inv;
    cs.ncodes = cs.nfew;
}

namespace {

constexpr unsigned char NONE = 0xff;  // (lev) a sample not supplied, or no finite number

// Whether every row of the batch supplied channel k.
bool all_supplied(const batch &b, int k) {
    const unsigned char *sup = b.supplied;
    int c = 0;
    unsigned least = 255;
#if defined(__SSE2__)
    __m128i m = _mm_set1_epi8(static_cast<char>(0xff));
    for (; c + 16 <= b.n; c += 16) m = _mm_min_epu8(m, _mm_loadu_si128(reinterpret_cast<const __m128i *>(sup + c)));
    alignas(16) unsigned char t[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(t), m);
    for (unsigned char v : t) least = std::min<unsigned>(least, v);
#endif
    for (; c < b.n; ++c) least = std::min<unsigned>(least, sup[c]);
    return static_cast<int>(least) > k;
}

// The samples of raw[0..n) at lo or below or at hi or above (the values
// followed next to the extremes, all known values), their places in at;
// returns how many. Four at a time where most are between.
int followed(const double *raw, int n, double lo, double hi, std::uint16_t *at) {
    int c = 0, m = 0;
#if defined(__SSE2__)
    const __m128d l = _mm_set1_pd(lo), h = _mm_set1_pd(hi);
    for (; c + 4 <= n; c += 4) {
        const __m128d x0 = _mm_loadu_pd(raw + c), x1 = _mm_loadu_pd(raw + c + 2);
        const int out = _mm_movemask_pd(_mm_or_pd(_mm_cmple_pd(x0, l), _mm_cmpge_pd(x0, h))) |
                        _mm_movemask_pd(_mm_or_pd(_mm_cmple_pd(x1, l), _mm_cmpge_pd(x1, h))) << 2;
        if (out == 0) continue;
        for (int j = 0; j < 4; ++j) {
            at[m] = static_cast<std::uint16_t>(c + j);
            m += out >> j & 1;
        }
    }
#endif
    for (; c < n; ++c) {
        at[m] = static_cast<std::uint16_t>(c);
        m += raw[c] <= lo || raw[c] >= hi;
    }
    return m;
}

#if TARNVEL_AVX2
// For each set of four samples' flags, the places (0..3) of those set, in
// order, a 16-bit word each from the lowest.
constexpr std::uint64_t places_of(unsigned mask) {
    std::uint64_t w = 0;
    int k = 0;
    for (unsigned j = 0; j < 4; ++j)
        if (mask >> j & 1) w |= static_cast<std::uint64_t>(j) << (16 * k++);
    return w;
}
constexpr std::uint64_t PLACES[16] = {places_of(0),  places_of(1),  places_of(2),  places_of(3),  places_of(4),  places_of(5),
                                      places_of(6),  places_of(7),  places_of(8),  places_of(9),  places_of(10), places_of(11),
                                      places_of(12), places_of(13), places_of(14), places_of(15)};

// The counting by code below, four samples in one register: the same code
// for each (the same rounding; the caller makes sure every level's code
// fits the 32 bits this conversion gives, so a sample at a level gets that
// level's code, and any other sample's bits differ from those it is
// compared with), the same comparison of bits, a tally a lane, each code
// kept in qs; and the samples at or beyond lo and hi found in the same
// pass, their places appended to at[m...]. Returns where four not all
// known stopped it.
//   With SUM, the lanes of the batch's sums (summary.cpp's, the same
// operations on the same values) are added to as well, while the values are
// at hand: the work of the two passes shares the processor's units.
template <bool SUM>
__attribute__((target("avx2"))) int coded_avx2(const channel_summary &cs, const double *raw, int n,
                                               std::uint32_t (*tc)[CODES], std::uint32_t *qs, double lo, double hi,
                                               std::uint16_t *at, int &m, summing *sum) {
    const __m256d inv = _mm256_set1_pd(cs.cinv), zero = _mm256_setzero_pd();
    __m256d k = zero;
    lane_regs R{zero, zero, zero, zero, zero};
    if (SUM) {
        k = _mm256_set1_pd(sum->sk);
        load_lanes(R, *sum->L);
    }
    const __m256d l = _mm256_set1_pd(lo), h = _mm256_set1_pd(hi);
    const __m128i mask = _mm_set1_epi32(CODES - 1);
    const long long *craw = reinterpret_cast<const long long *>(cs.ft.craw);
    int c = 0, mm = m;
    for (; c + 4 <= n; c += 4) {
        const __m256d r = _mm256_loadu_pd(raw + c);
        const __m256d x = _mm256_add_pd(r, zero);  // -0 as 0
        const __m128i q = _mm_and_si128(_mm256_cvtpd_epi32(_mm256_mul_pd(x, inv)), mask);
        std::uint32_t *u = qs + c;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(u), q);
        // Four loads, not a gather: a gather is microcode on processors
        // that guard it against leaking data, many times slower.
        const __m256i g = _mm256_set_epi64x(craw[u[3]], craw[u[2]], craw[u[1]], craw[u[0]]);
        if (_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(g, _mm256_castpd_si256(x)))) != 15) break;
        ++tc[0][u[0]];
        ++tc[1][u[1]];
        ++tc[2][u[2]];
        ++tc[3][u[3]];
        if (SUM) lane_step(R, _mm256_mul_pd(r, k));  // of the raw values, -0 kept, as the sums' pass
        // Appended without a branch (where a good part of the samples are
        // followed, whether four hold one is a coin toss the branch
        // predictor loses): the places of the four's followed samples, in
        // order, written as one 64-bit word, then counted.
        const unsigned out = static_cast<unsigned>(
            _mm256_movemask_pd(_mm256_or_pd(_mm256_cmp_pd(x, l, _CMP_LE_OQ), _mm256_cmp_pd(x, h, _CMP_GE_OQ))));
        const std::uint64_t places = PLACES[out] + static_cast<std::uint64_t>(c) * 0x0001000100010001ull;
        std::memcpy(at + mm, &places, sizeof places);  // (at most c + 4 <= BATCH places in use)
        mm += __builtin_popcount(out);
    }
    m = mm;
    if (SUM) {
        store_lanes(R, *sum->L);
        sum->done = c;
    }
    return c;
}
#endif

// The batch's samples counted among the few while every one is a value
// already known, in two passes: the first finds each sample's level and
// counts it, with no branch that depends on the data; the second follows
// the arrivals and runs at the values next to the extremes, only at the
// samples there. Returns where a new value stopped it (the caller counts
// from there one sample at a time), or b.n.
int count_known(channel_summary &cs, const batch &b, int k, summing *sum) {
    const double *raw = b.val[k];
    const unsigned char *sup = b.supplied;
    const int n = b.n;
    std::uint16_t at[BATCH];  // the samples at watched levels
    unsigned char lev[BATCH]; // the level of each sample the table placed (from `coded` on)
    std::uint32_t qs[BATCH];  // the code of each sample placed by its code (before `coded`)
    int m = 0, c = 0;
    // Where the levels are codes and every row supplied the channel, a
    // sample's code names its level: one look-up, its bits compared with
    // the level's (equal bits: a finite number, that level), and a count
    // by code. Four at a time, a tally each (a run of samples at one code
    // does not wait on its own last count); four that are not all known go
    // on below. The samples at the values followed are found after, by
    // their values: those at or beyond the WATCH-th from either extreme.
    const double inv = cs.cinv;
    if (cs.ncodes > 0 && all_supplied(b, k)) {
        std::uint32_t tc[4][CODES];
        std::memset(tc, 0, sizeof tc);
        double lo = INFINITY, hi = -INFINITY;  // every level followed while there are few
        bool fits = true;  // every level's code within 32 bits
        for (int i = 0; i < cs.nfew; ++i) {
            if (cs.nfew > 2 * WATCH && cs.rank[i] == WATCH - 1) lo = cs.few[i].raw;
            if (cs.nfew > 2 * WATCH && cs.rank[i] == cs.nfew - WATCH) hi = cs.few[i].raw;
            fits &= std::fabs(cs.few[i].raw * inv) < 2147483647.0;
        }
#if TARNVEL_AVX2
        if (vectors && fits) {
            c = sum ? coded_avx2<true>(cs, raw, n, tc, qs, lo, hi, at, m, sum)
                    : coded_avx2<false>(cs, raw, n, tc, qs, lo, hi, at, m, nullptr);
        } else
#endif
        {
            for (; c + 4 <= n; c += 4) {
                std::uint32_t *u = qs + c;
                bool hit = true;
                for (int j = 0; j < 4; ++j) {
                    const double x = raw[c + j] + 0.0;  // -0 as 0
                    u[j] = static_cast<unsigned>(round_to_int(x * inv)) & (CODES - 1);
                    hit &= cs.ft.craw[u[j]] == bits_of(x);
                }
                if (!hit) break;
                for (int j = 0; j < 4; ++j) ++tc[j][u[j]];
            }
            m = followed(raw, c, lo, hi, at);
        }
        for (int i = 0; i < cs.nfew; ++i) {
            const unsigned q = static_cast<unsigned>(round_to_int(cs.few[i].raw * inv)) & (CODES - 1);
            cs.few[i].count += tc[0][q] + tc[1][q] + tc[2][q] + tc[3][q];
        }
    }
    const int coded = c;
    // Else the table: a value at its place or the next, chosen by masks
    // (which of the two varies from sample to sample), any farther place
    // found one by one.
    if (c < n) {
        unsigned char watched[256] = {};
        for (int i = 0; i < cs.nfew; ++i) watched[i] = cs.few[i].det >= 0;
        std::uint32_t t4[4][256] = {};
        for (; c < n; ++c) {
            const double x = raw[c] + 0.0;
            const std::uint64_t bits = bits_of(x);
            const bool ok = (sup[c] > k) & ((bits & EXP) != EXP);
            const unsigned h = place_of(bits), h1 = (h + 1) & (HASH - 1);
            const int m0 = -static_cast<int>(cs.ft.hkey[h] == bits);
            const int m1 = -static_cast<int>(cs.ft.hkey[h1] == bits) & ~m0;
            int i = (cs.ft.hidx[h] & m0) | (cs.ft.hidx[h1] & m1) | ~(m0 | m1);
            if (i < 0 && ok) {
                for (unsigned g = (h1 + 1) & (HASH - 1);; g = (g + 1) & (HASH - 1)) {
                    i = cs.ft.hidx[g];
                    if (i < 0 || cs.ft.hkey[g] == bits) break;
                }
                if (i < 0) break;
            }
            const unsigned char l = ok ? static_cast<unsigned char>(i) : NONE;
            lev[c] = l;
            ++t4[c & 3][l];
            at[m] = static_cast<std::uint16_t>(c);
            m += watched[l];
        }
        for (int i = 0; i < cs.nfew; ++i) cs.few[i].count += t4[0][i] + t4[1][i] + t4[2][i] + t4[3][i];
    }
    auto level_at = [&](int r) -> int {
        if (r >= coded) return lev[r] == NONE ? -1 : lev[r];
        if (r >= 0) return cs.ft.clev[qs[r]];
        return r == -1 ? cs.prev : cs.prev2;
    };
    for (int j = 0; j < m; ++j) {
        const int r = at[j], i = level_at(r), prev = level_at(r - 1), prev2 = level_at(r - 2);
        const double x = raw[r] + 0.0;
        arrive(cs.few[i], &cs.det[cs.few[i].det], i != prev, prev2 == i, prev >= 0 ? std::fabs(x - cs.few[prev].raw) : NAN,
               prev >= 0 ? cs.rank[prev] - cs.rank[i] : 0, b.time[r]);
    }
    if (c > 0) {
        cs.prev2 = level_at(c - 2);
        cs.prev = level_at(c - 1);
    }
    return c;
}

}  // namespace

// Every sample of the batch counted among the few; returns where a value
// beyond FEW stopped it, or b.n.
int checks_detail::count_few(channel_summary &cs, const batch &b, int k, summing *sum) {
    const double *raw = b.val[k];
    const unsigned char *sup = b.supplied;
    const int nfew = cs.nfew;
    int c0 = nfew > 0 ? count_known(cs, b, k, sum) : 0;
    int prev = cs.prev, prev2 = cs.prev2;
    for (int c = c0; c < b.n; ++c) {
        const double x = raw[c] + 0.0;  // -0 as 0: one value, one level
        const std::uint64_t bits = bits_of(x);
        if (sup[c] <= k || (bits & EXP) == EXP) {
            prev2 = prev;
            prev = -1;
            continue;
        }
        unsigned h = place_of(bits);
        int i;
        for (;;) {
            i = cs.ft.hidx[h];
            if (i < 0 || cs.ft.hkey[h] == bits) break;
            h = (h + 1) & (HASH - 1);
        }
        if (i < 0) {
            if (cs.nfew == FEW) {
                cs.prev = prev;
                cs.prev2 = prev2;
                return c;
            }
            i = add_few(cs, x, bits, h, b.row0 + c, b.time[c]);
        }
        ++cs.few[i].count;
        if (cs.few[i].det >= 0)
            arrive(cs.few[i], &cs.det[cs.few[i].det], i != prev, prev2 == i, prev >= 0 ? std::fabs(x - cs.few[prev].raw) : NAN,
                   prev >= 0 ? cs.rank[prev] - cs.rank[i] : 0, b.time[c]);
        prev2 = prev;
        prev = i;
    }
    cs.prev = prev;
    cs.prev2 = prev2;
    if (cs.nfew != nfew) find_codes(cs);
    return b.n;
}
