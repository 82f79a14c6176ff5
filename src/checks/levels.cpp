// The distinct values of a channel and what is counted of each, batch by
// batch: how many samples sit at it, how many times the signal arrived at
// it, since when, and its first runs of rows. The
// clipped and quiet marks are judged on these (marks.cpp).
//
// While a channel has at most FEW distinct values every one is counted
// (few_levels.cpp). Beyond FEW values only the KEPT largest and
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

#include "counting.h"
#include "cpu.h"
#include "few_levels.h"
#if TARNVEL_AVX2
#include <immintrin.h>
#endif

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

// The few become the two sides: the KEPT largest values and the KEPT
// smallest, with all that was counted of them. The sides take the place
// of the few's tables, not needed any more.
void widen(channel_summary &cs) {
    int order[FEW];
    for (int i = 0; i < cs.nfew; ++i) order[cs.rank[i]] = i;
    cs.ends[0].dir = 1.0;
    cs.ends[1].dir = -1.0;
    for (side *sd : {&cs.ends[0], &cs.ends[1]}) {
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

// From c, past the samples whose d * raw is below thr (NaN too), four at a
// time: where a four that may hold one begins, or where fewer than four
// are left.
int pass_below_sse2(const double *raw, int c, int n, double d, double thr) {
#if defined(__SSE2__)
    const __m128d dv = _mm_set1_pd(d), tv = _mm_set1_pd(thr);
    while (c + 4 <= n && !_mm_movemask_pd(_mm_or_pd(_mm_cmpge_pd(_mm_mul_pd(_mm_loadu_pd(raw + c), dv), tv),
                                                     _mm_cmpge_pd(_mm_mul_pd(_mm_loadu_pd(raw + c + 2), dv), tv))))
        c += 4;
#else
    (void)raw, (void)n, (void)d, (void)thr;
#endif
    return c;
}

#if TARNVEL_AVX2
// The same, eight at a time, then four.
__attribute__((target("avx2"))) int pass_below_avx2(const double *raw, int c, int n, double d, double thr) {
    const __m256d dv = _mm256_set1_pd(d), tv = _mm256_set1_pd(thr);
    for (; c + 8 <= n; c += 8) {
        const __m256d a = _mm256_cmp_pd(_mm256_mul_pd(_mm256_loadu_pd(raw + c), dv), tv, _CMP_GE_OQ);
        const __m256d b = _mm256_cmp_pd(_mm256_mul_pd(_mm256_loadu_pd(raw + c + 4), dv), tv, _CMP_GE_OQ);
        if (_mm256_movemask_pd(_mm256_or_pd(a, b))) break;
    }
    for (; c + 4 <= n; c += 4)
        if (_mm256_movemask_pd(_mm256_cmp_pd(_mm256_mul_pd(_mm256_loadu_pd(raw + c), dv), tv, _CMP_GE_OQ))) break;
    return c;
}
#endif

int pass_below(const double *raw, int c, int n, double d, double thr) {
#if TARNVEL_AVX2
    if (vectors) return pass_below_avx2(raw, c, n, d, thr);
#endif
    return pass_below_sse2(raw, c, n, d, thr);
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
        c = pass_below(raw, c, b.n, d, thr);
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
    std::fill(cs.ft.hidx, cs.ft.hidx + HASH, static_cast<short>(-1));
    std::fill(cs.ft.hkey, cs.ft.hkey + HASH, NO_CODE);  // no finite value's bits: an empty place matches none
    find_codes(cs);
    cs.prev = cs.prev2 = -1;
    cs.prev_ok = cs.prev2_ok = false;
    cs.nspare = DETAILS;
    for (int d = 0; d < DETAILS; ++d) cs.spare[d] = static_cast<unsigned char>(DETAILS - 1 - d);
}

void checks_detail::count_levels(channel_summary &cs, const batch &b, int k, double raw_lo, double raw_hi, summing *sum) {
    if (b.n == 0) return;
    int c = 0;
    if (!cs.wide) {
        c = count_few(cs, b, k, sum);
        if (c < b.n) widen(cs);
    }
    if (cs.wide) {
        // A side looks only at samples at or beyond its last kept value
        // (dir * raw >= key[KEPT - 1]): a batch whose extremes fall short
        // of it has none (a full side's key is finite, a NaN is no sample).
        const side &up = cs.ends[0], &down = cs.ends[1];
        if (plain_ways || !(up.n == KEPT && raw_hi < up.key[KEPT - 1])) count_side(cs.ends[0], cs, b, k, c);
        if (plain_ways || !(down.n == KEPT && -raw_lo < down.key[KEPT - 1])) count_side(cs.ends[1], cs, b, k, c);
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
        const side &sd = dir > 0 ? cs.ends[0] : cs.ends[1];
        v.dropped = sd.dropped;
        for (int i = 0; i < sd.n; ++i) v.lv.push_back(&sd.pool[sd.slot[i]]);
    }
    for (const level *L : v.lv) v.s.push_back(sign * (scale * L->raw));
    return v;
}
