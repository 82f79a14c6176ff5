// The distinct values of a channel and what is counted of each, batch by
// batch: how many samples sit at it, how many times the signal arrived at
// it, since when, and its first runs of rows. The
// clipped and quiet marks are judged on these (marks.cpp).
//
// While a channel has at most FEW distinct values every one is counted: a
// sample finds its level by its code when the values are a converter's
// codes, else by its bits in an open table, one look-up serving both
// extremes. That is the case that costs: every sample of an 8-bit
// converter's data is counted. So a batch of values already known is
// counted in two passes: the levels and their counts first, with no branch
// on the data, then the arrivals and runs at the samples next to the
// extremes only. Beyond FEW values only the KEPT largest and
// the KEPT smallest are counted: a test against the last kept value, four
// samples at a time, passes over the rest, and a value found among the kept
// ones is placed by halving. A batch that brings many new values near an
// extreme (a signal rising to a new largest value on most rows) first
// finds, from its end, where the kept values will end up, and passes over
// the samples below.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "checks_internal.h"

using namespace checks_detail;

double checks_detail::decimal_step(const std::vector<const level *> &lv) {
    for (int d = 0; d <= 9; ++d) {
        const double p = std::pow(10.0, d);
        bool all = true;
        for (std::size_t i = 0; i < lv.size() && all; ++i) {
            const double x = lv[i]->raw * p;
            all = std::fabs(x - std::nearbyint(x)) <= 1e-9 * std::max(1.0, std::fabs(x));
        }
        if (all) return 1.0 / p;
    }
    return 0.0;
}

namespace {

constexpr std::uint64_t EXP = 0x7ff0000000000000ull;  // the exponent bits: all set for inf and NaN
constexpr int HASH_BITS = 9;
static_assert(1 << HASH_BITS == HASH, "levels: the table's bits");

std::uint64_t bits_of(double x) {
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

unsigned place_of(std::uint64_t bits) { return static_cast<unsigned>((bits * 0x9E3779B97F4A7C15ull) >> (64 - HASH_BITS)); }

// A sample at a level: counted, and an arrival when the one before was not
// at it (`back`: the sample before that was at it), by a step (NaN: from
// nothing known) from `dist` values away, below
// (dist < 0) or above (0: from nothing known or not counted).
inline void arrive(level &L, detail *D, bool arrival, bool back, double step, int dist, double t) {
    if (arrival) {
        ++L.entries;
        if (back) ++L.returns;
        if (step < L.least_in) L.least_in = step;
        if (!D) return;
        if (dist != 0) ++D->from[dist > 0][std::min(std::abs(dist), FAR)];
        if (D->spans < SPANS) {
            D->span[D->spans][0] = D->span[D->spans][1] = t;
            ++D->spans;
        }
    } else if (D && L.entries <= SPANS && D->spans > 0) {
        D->span[D->spans - 1][1] = t;
    }
}

// A place for what is followed of a value, fresh; and one given back.
short take_detail(channel_summary &cs) {
    const short d = cs.spare[--cs.nspare];
    std::memset(&cs.det[d], 0, sizeof(detail));
    return d;
}
void give_detail(channel_summary &cs, level &L) {
    if (L.det < 0) return;
    cs.spare[cs.nspare++] = static_cast<unsigned char>(L.det);
    L.det = -1;
}

void fresh_level(level &L, double x, std::int64_t row, double t) {
    L.raw = x;
    L.count = L.entries = L.returns = 0;
    L.first_row = row;
    L.first_time = t;
    L.least_in = INFINITY;
    L.det = -1;
}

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
    cs.tally[i] = 0;
    for (int j = 0; j <= i; ++j) {
        const bool near = cs.rank[j] < WATCH || cs.rank[j] > i - WATCH;
        if (!near) give_detail(cs, cs.few[j]);
    }
    if (r < WATCH || r > i - WATCH) cs.few[i].det = take_detail(cs);
    cs.hkey[h] = bits;
    cs.hidx[h] = static_cast<short>(i);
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

// An empty place (of the table, or of the codes while they are found):
// the bits of a signalling NaN, which no sum (x + 0.0, as every sample is
// looked up by) gives.
constexpr std::uint64_t NO_CODE = 0x7ff0000000000001ull;

// The codes of the few, when their values are whole multiples of the least
// distance between two of them (from a common origin) and CODES of them
// in a row hold them all; else none. A value's place is its code modulo
// CODES.
void find_codes(channel_summary &cs) {
    cs.ncodes = 0;
    cs.cinv = 0.0;
    std::fill(cs.craw, cs.craw + CODES, NO_CODE);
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
        if (cs.craw[q] != NO_CODE) {  // two levels at one code
            std::fill(cs.craw, cs.craw + CODES, NO_CODE);
            return;
        }
        cs.craw[q] = bits_of(cs.few[i].raw);
        cs.clev[q] = static_cast<unsigned char>(i);
    }
    // A place with no level takes another level's bits: no sample equal to
    // those (a finite number) has its code there, and no sample that is no
    // finite number equals them.
    for (int q = 0; q < CODES; ++q)
        if (cs.craw[q] == NO_CODE) cs.craw[q] = bits_of(cs.few[0].raw);
    cs.cinv = inv;
    cs.ncodes = cs.nfew;
}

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

// The batch's samples counted among the few while every one is a value
// already known, in two passes: the first finds each sample's level and
// counts it, with no branch that depends on the data; the second follows
// the arrivals and runs at the values next to the extremes, only at the
// samples there. Returns where a new value stopped it (the caller counts
// from there one sample at a time), or b.n; lev[c] holds the level of each
// sample before that.
int count_known(channel_summary &cs, const batch &b, int k, unsigned char *lev) {
    const double *raw = b.val[k];
    const unsigned char *sup = b.supplied;
    const int n = b.n;
    unsigned char watched[256] = {};
    for (int i = 0; i < cs.nfew; ++i) watched[i] = cs.few[i].det >= 0;
    // Four tallies, a sample each in turn: a run of samples at one level
    // does not wait on its own last count.
    std::uint32_t t4[4][256] = {};
    std::uint16_t at[BATCH];  // the samples at watched levels
    int m = 0, c = 0;
    // Where the levels are codes and every row supplied the channel, a
    // sample's code names its level: one look-up, its bits compared with
    // the level's (equal bits: a finite number, that level). Four at a
    // time; four that are not all known go on below.
    if (cs.ncodes > 0 && all_supplied(b, k)) {
        const double inv = cs.cinv;
        for (; c + 4 <= n; c += 4) {
            unsigned u[4];
            bool hit = true;
            for (int j = 0; j < 4; ++j) {
                const double x = raw[c + j] + 0.0;  // -0 as 0
                u[j] = static_cast<unsigned>(round_to_int(x * inv)) & (CODES - 1);
                hit &= cs.craw[u[j]] == bits_of(x);
            }
            if (!hit) break;
            for (int j = 0; j < 4; ++j) {
                const unsigned char l = cs.clev[u[j]];
                lev[c + j] = l;
                ++t4[j][l];
                at[m] = static_cast<std::uint16_t>(c + j);
                m += watched[l];
            }
        }
    }
    // Else the table: a value at its place or the next, chosen by masks
    // (which of the two varies from sample to sample), any farther place
    // found one by one.
    for (; c < n; ++c) {
        const double x = raw[c] + 0.0;
        const std::uint64_t bits = bits_of(x);
        const bool ok = (sup[c] > k) & ((bits & EXP) != EXP);
        const unsigned h = place_of(bits), h1 = (h + 1) & (HASH - 1);
        const int m0 = -static_cast<int>(cs.hkey[h] == bits);
        const int m1 = -static_cast<int>(cs.hkey[h1] == bits) & ~m0;
        int i = (cs.hidx[h] & m0) | (cs.hidx[h1] & m1) | ~(m0 | m1);
        if (i < 0 && ok) {
            for (unsigned g = (h1 + 1) & (HASH - 1);; g = (g + 1) & (HASH - 1)) {
                i = cs.hidx[g];
                if (i < 0 || cs.hkey[g] == bits) break;
            }
            if (i < 0) break;
        }
        const unsigned char l = ok ? static_cast<unsigned char>(i) : NONE;
        lev[c] = l;
        ++t4[c & 3][l];
        at[m] = static_cast<std::uint16_t>(c);
        m += watched[l];
    }
    for (int i = 0; i < cs.nfew; ++i) cs.tally[i] += t4[0][i] + t4[1][i] + t4[2][i] + t4[3][i];
    auto level_at = [&](int r) { return r >= 0 ? (lev[r] == NONE ? -1 : lev[r]) : r == -1 ? cs.prev : cs.prev2; };
    for (int j = 0; j < m; ++j) {
        const int r = at[j], i = lev[r], prev = level_at(r - 1), prev2 = level_at(r - 2);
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

// Every sample of the batch counted among the few; returns where a value
// beyond FEW stopped it, or b.n.
int count_few(channel_summary &cs, const batch &b, int k) {
    const double *raw = b.val[k];
    const unsigned char *sup = b.supplied;
    unsigned char lev[BATCH];
    const int nfew = cs.nfew;
    int c0 = nfew > 0 ? count_known(cs, b, k, lev) : 0;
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
            i = cs.hidx[h];
            if (i < 0 || cs.hkey[h] == bits) break;
            h = (h + 1) & (HASH - 1);
        }
        if (i < 0) {
            if (cs.nfew == FEW) {
                cs.prev = prev;
                cs.prev2 = prev2;
                for (int j = 0; j < cs.nfew; ++j) cs.few[j].count = cs.tally[j];
                return c;
            }
            i = add_few(cs, x, bits, h, b.row0 + c, b.time[c]);
        }
        ++cs.tally[i];
        if (cs.few[i].det >= 0)
            arrive(cs.few[i], &cs.det[cs.few[i].det], i != prev, prev2 == i, prev >= 0 ? std::fabs(x - cs.few[prev].raw) : NAN,
                   prev >= 0 ? cs.rank[prev] - cs.rank[i] : 0, b.time[c]);
        prev2 = prev;
        prev = i;
    }
    cs.prev = prev;
    cs.prev2 = prev2;
    for (int j = 0; j < cs.nfew; ++j) cs.few[j].count = cs.tally[j];
    if (cs.nfew != nfew) find_codes(cs);
    return b.n;
}

// The few become the two sides: the KEPT largest values and the KEPT
// smallest, with all that was counted of them.
void widen(channel_summary &cs) {
    int order[FEW];
    for (int i = 0; i < cs.nfew; ++i) order[cs.rank[i]] = i;
    for (side *sd : {&cs.top, &cs.bottom}) {
        sd->n = std::min(KEPT, cs.nfew);
        sd->dropped = cs.nfew > KEPT;
        for (int j = 0; j < sd->n; ++j) {
            const level &L = cs.few[order[sd->dir > 0 ? cs.nfew - 1 - j : j]];
            sd->key[j] = sd->dir * L.raw;
            sd->slot[j] = static_cast<unsigned char>(j);
            sd->pool[j] = L;
            if (j >= WATCH) sd->pool[j].det = -1;
        }
    }
    cs.wide = true;
}

// Where key t is among the kept ones, or would go: the first place whose
// key is not above it.
int place(const side &sd, double t) {
    int lo = 0, hi = sd.n;
    while (lo < hi) {
        const int m = (lo + hi) / 2;
        if (sd.key[m] > t)
            lo = m + 1;
        else
            hi = m;
    }
    return lo;
}

// A new value at place p, the last one leaving when all are taken: its
// level, fresh. A value pushed out of the first WATCH places gives back
// what was followed of it.
level &insert(channel_summary &cs, side &sd, int p, double t) {
    unsigned char s;
    if (sd.n == KEPT) {
        s = sd.slot[KEPT - 1];
        sd.dropped = true;
    } else {
        s = static_cast<unsigned char>(sd.n++);
    }
    std::memmove(sd.key + p + 1, sd.key + p, sizeof(double) * static_cast<std::size_t>(sd.n - 1 - p));
    std::memmove(sd.slot + p + 1, sd.slot + p, static_cast<std::size_t>(sd.n - 1 - p));
    sd.key[p] = t;
    sd.slot[p] = s;
    if (p < WATCH && sd.n > WATCH) give_detail(cs, sd.pool[sd.slot[WATCH]]);
    return sd.pool[s];
}

// The least key the kept values will hold after the batch's samples from
// c on: the KEPT-th largest of the distinct values among the last 4 * KEPT
// samples above thr, when there are KEPT of them; else thr.
double raised(const side &sd, const batch &b, int k, int c, double thr) {
    double v[4 * KEPT];
    int m = 0;
    const double *raw = b.val[k];
    for (int r = b.n - 1; r >= c && m < 4 * KEPT; --r) {
        const double t = sd.dir * raw[r];
        if (b.supplied[r] > k && t >= thr && std::isfinite(t)) v[m++] = t;
    }
    std::sort(v, v + m, [](double x, double y) { return x > y; });
    m = static_cast<int>(std::unique(v, v + m) - v);
    return m >= KEPT ? std::max(thr, v[KEPT - 1]) : thr;
}

// The batch's samples from c on at or beyond the last kept value, counted
// at one side.
void count_side(side &sd, channel_summary &cs, const batch &b, int k, int c) {
    const double *raw = b.val[k];
    const unsigned char *sup = b.supplied;
    const double d = sd.dir;
    double thr = sd.n == KEPT ? sd.key[KEPT - 1] : -INFINITY;
    int added = 0;
    bool raise = true;
    for (;;) {
#if defined(__SSE2__)
        const __m128d dv = _mm_set1_pd(d), tv = _mm_set1_pd(thr);
        while (c + 4 <= b.n && !_mm_movemask_pd(_mm_or_pd(_mm_cmpge_pd(_mm_mul_pd(_mm_loadu_pd(raw + c), dv), tv),
                                                          _mm_cmpge_pd(_mm_mul_pd(_mm_loadu_pd(raw + c + 2), dv), tv))))
            c += 4;
#endif
        while (c < b.n && !(d * raw[c] >= thr)) ++c;
        if (c >= b.n) break;
        const double x = raw[c] + 0.0, t = d * x;
        if (sup[c] <= k || !std::isfinite(x)) {
            ++c;
            continue;
        }
        int p = place(sd, t);
        if (p == sd.n || sd.key[p] != t) {
            const bool beyond = p == 0 && sd.n == KEPT;
            level &fresh = insert(cs, sd, p, t);
            fresh_level(fresh, x, b.row0 + c, b.time[c]);
            if (p < WATCH) fresh.det = take_detail(cs);
            if (sd.n == KEPT) thr = std::max(thr, sd.key[KEPT - 1]);
            // A new extreme with every place taken: maybe more to come.
            if (raise && (beyond || ++added == 2 * KEPT) && sd.n == KEPT) {
                thr = raised(sd, b, k, c + 1, thr);
                raise = false;
            }
        }
        const bool had = c > 0 ? sup[c - 1] > k && std::isfinite(raw[c - 1]) : cs.prev_ok;
        const double pt = d * (c > 0 ? raw[c - 1] + 0.0 : cs.prev_raw);
        const bool arrival = !had || pt != t;
        const bool had2 = c > 1 ? sup[c - 2] > k && std::isfinite(raw[c - 2]) : c == 1 ? cs.prev_ok : cs.prev2_ok;
        const double x2 = c > 1 ? raw[c - 2] + 0.0 : c == 1 ? cs.prev_raw : cs.prev2_raw;
        const bool back = arrival && had && had2 && x2 == x;
        // From how far, in kept values; inwards (a smaller key) is a smaller
        // raw value at the largest values, a larger one at the smallest.
        int dist = 0;
        if (arrival && had) {
            const int pp = place(sd, pt);
            const bool inward = pt < t;
            const int apart = inward ? (pp < sd.n && sd.key[pp] == pt ? pp - p : FAR) : p - pp;
            dist = inward == (sd.dir > 0) ? -apart : apart;
        }
        level &L = sd.pool[sd.slot[p]];
        ++L.count;
        arrive(L, L.det >= 0 ? &cs.det[L.det] : nullptr, arrival, back, had ? std::fabs(t - pt) : NAN, dist, b.time[c]);
        ++c;
    }
}

}  // namespace

void checks_detail::start_levels(channel_summary &cs) {
    cs.wide = false;
    cs.nfew = 0;
    std::fill(cs.hidx, cs.hidx + HASH, static_cast<short>(-1));
    std::fill(cs.hkey, cs.hkey + HASH, NO_CODE);  // no finite value's bits: an empty place matches none
    find_codes(cs);
    cs.prev = cs.prev2 = -1;
    cs.prev_ok = cs.prev2_ok = false;
    cs.top.dir = 1.0;
    cs.bottom.dir = -1.0;
    cs.top.n = cs.bottom.n = 0;
    cs.top.dropped = cs.bottom.dropped = false;
    cs.nspare = DETAILS;
    for (int d = 0; d < DETAILS; ++d) cs.spare[d] = static_cast<unsigned char>(DETAILS - 1 - d);
}

void checks_detail::count_levels(channel_summary &cs, const batch &b, int k) {
    if (b.n == 0) return;
    int c = 0;
    if (!cs.wide) {
        c = count_few(cs, b, k);
        if (c < b.n) widen(cs);
    }
    if (cs.wide) {
        count_side(cs.top, cs, b, k, c);
        count_side(cs.bottom, cs, b, k, c);
    }
    const double last = b.val[k][b.n - 1] + 0.0;
    if (b.n >= 2) {
        cs.prev2_raw = b.val[k][b.n - 2] + 0.0;
        cs.prev2_ok = b.supplied[b.n - 2] > k && std::isfinite(cs.prev2_raw);
    } else {
        cs.prev2_raw = cs.prev_raw;
        cs.prev2_ok = cs.prev_ok;
    }
    cs.prev_raw = last;
    cs.prev_ok = b.supplied[b.n - 1] > k && std::isfinite(last);
}

levels_view checks_detail::view_levels(const channel_summary &cs, double sign, double scale) {
    levels_view v;
    v.all = !cs.wide;
    v.dropped = false;
    if (scale == 0.0 || !std::isfinite(scale)) return v;
    const double dir = sign * (scale > 0.0 ? 1.0 : -1.0);
    v.inward = dir > 0 ? 0 : 1;
    v.det = cs.det;
    if (!cs.wide) {
        v.lv.resize(static_cast<std::size_t>(cs.nfew));
        for (int i = 0; i < cs.nfew; ++i) {
            const int r = dir > 0 ? cs.nfew - 1 - cs.rank[i] : cs.rank[i];
            v.lv[static_cast<std::size_t>(r)] = &cs.few[i];
        }
    } else {
        const side &sd = dir > 0 ? cs.top : cs.bottom;
        v.dropped = sd.dropped;
        for (int i = 0; i < sd.n; ++i) v.lv.push_back(&sd.pool[sd.slot[i]]);
    }
    for (const level *L : v.lv) v.s.push_back(sign * (scale * L->raw));
    return v;
}
