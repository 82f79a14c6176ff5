// Every channel's summary, gathered batch by batch in fixed memory: the
// extremes and when they first occur, the sums for the mean and the RMS
// (in four lanes, with SSE2 where the machine has it, and the error of
// each addition kept). The channel's distinct values are counted by
// levels.cpp.
#include <algorithm>
#include <cmath>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "checks.h"
#include "checks_internal.h"
#include "cpu.h"
#include "lane_step.h"

using namespace checks_detail;

channel_summary checks_detail::summary[MAX_CHAN + 1];
bool checks_detail::vectors = false;
bool checks_detail::plain_ways = false;

namespace {

// Adds x to the compensated sum (s, c): the lost low-order part of each
// addition is kept in c.
void add_compensated(long double &s, long double &c, long double x) {
    const long double t = s + x;
    if (std::fabs(s) >= std::fabs(x))
        c += (s - t) + x;
    else
        c += (x - t) + s;
    s = t;
}

// s + x exactly as the pair (s, c + error): Knuth's two-sum, no branch.
inline void two_sum(double &s, double &c, double x) {
    const double t = s + x;
    const double bp = t - s;
    c += (s - (t - bp)) + (x - bp);
    s = t;
}

// A batch's extremes and sums of written values sk * raw[0..n-1].
struct batch_sums {
    double lo, hi;            // smallest and largest, NaN passed over (+inf and -inf when there is no number)
    double s, sc;             // sum of the values as s + sc, all but exact
    double q;                 // sum of their squares, plainly in four lanes: the RMS is a square root,
                              // which no rounding tie of the printed digits falls on
    double raw_lo, raw_hi;    // the smallest and largest raw value, NaN passed over, when asked for, else
                              // -inf and +inf (the kept extremes pass over a batch that comes near neither)
};

// Lane by lane, the operations of the plain pass below, on the values from
// c on, added to L.
int lanes_sse2(const double *raw, double sk, int c, int n, lanes &L) {
#if defined(__SSE2__)
    // minpd(v, m) is v < m ? v : m, as the loop below: a NaN v leaves m.
    const __m128d k = _mm_set1_pd(sk);
    __m128d mn2[2], mx2[2], s2[2], sc2[2], q2[2], rmn2[2], rmx2[2];
    for (int l = 0; l < 2; ++l) {
        mn2[l] = _mm_loadu_pd(L.mn + 2 * l);
        mx2[l] = _mm_loadu_pd(L.mx + 2 * l);
        s2[l] = _mm_loadu_pd(L.s + 2 * l);
        sc2[l] = _mm_loadu_pd(L.sc + 2 * l);
        q2[l] = _mm_loadu_pd(L.q + 2 * l);
        rmn2[l] = _mm_loadu_pd(L.rmn + 2 * l);
        rmx2[l] = _mm_loadu_pd(L.rmx + 2 * l);
    }
    auto two_sum2 = [](__m128d &a, __m128d &e, __m128d x) {
        const __m128d t = _mm_add_pd(a, x);
        const __m128d bp = _mm_sub_pd(t, a);
        e = _mm_add_pd(e, _mm_add_pd(_mm_sub_pd(a, _mm_sub_pd(t, bp)), _mm_sub_pd(x, bp)));
        a = t;
    };
    for (; c + 4 <= n; c += 4)
        for (int l = 0; l < 2; ++l) {
            const __m128d r = _mm_loadu_pd(raw + c + 2 * l);
            const __m128d v = _mm_mul_pd(r, k);
            rmn2[l] = _mm_min_pd(r, rmn2[l]);
            rmx2[l] = _mm_max_pd(r, rmx2[l]);
            mn2[l] = _mm_min_pd(v, mn2[l]);
            mx2[l] = _mm_max_pd(v, mx2[l]);
            two_sum2(s2[l], sc2[l], v);
            q2[l] = _mm_add_pd(q2[l], _mm_mul_pd(v, v));
        }
    for (int l = 0; l < 2; ++l) {
        _mm_storeu_pd(L.mn + 2 * l, mn2[l]);
        _mm_storeu_pd(L.mx + 2 * l, mx2[l]);
        _mm_storeu_pd(L.s + 2 * l, s2[l]);
        _mm_storeu_pd(L.sc + 2 * l, sc2[l]);
        _mm_storeu_pd(L.q + 2 * l, q2[l]);
        _mm_storeu_pd(L.rmn + 2 * l, rmn2[l]);
        _mm_storeu_pd(L.rmx + 2 * l, rmx2[l]);
    }
#else
    (void)raw, (void)sk, (void)n, (void)L;
#endif
    return c;
}

#if TARNVEL_AVX2
// The same four lanes in one register: the same operations on the same
// values, so the same sums to the bit, in half the instructions. The raw
// extremes only where they are asked for (RAW: the channel's kept
// extremes use them; a channel of few values does not).
template <bool RAW>
__attribute__((target("avx2"))) int lanes_avx2(const double *raw, double sk, int c, int n, lanes &L) {
    const __m256d k = _mm256_set1_pd(sk);
    lane_regs R;
    load_lanes(R, L);
    __m256d rmn = _mm256_loadu_pd(L.rmn), rmx = _mm256_loadu_pd(L.rmx);
    for (; c + 4 <= n; c += 4) {
        const __m256d r = _mm256_loadu_pd(raw + c);
        if (RAW) {
            rmn = _mm256_min_pd(r, rmn);
            rmx = _mm256_max_pd(r, rmx);
        }
        lane_step(R, _mm256_mul_pd(r, k));
    }
    store_lanes(R, L);
    _mm256_storeu_pd(L.rmn, rmn);
    _mm256_storeu_pd(L.rmx, rmx);
    return c;
}
#endif

// The lanes as they start: nothing seen.
lanes fresh_lanes() {
    lanes L;
    for (int l = 0; l < 4; ++l) {
        L.mn[l] = L.rmn[l] = INFINITY;
        L.mx[l] = L.rmx[l] = -INFINITY;
        L.s[l] = L.sc[l] = L.q[l] = 0.0;
    }
    return L;
}

// One pass over the batch in four lanes, the sum with its error kept
// (two-sum): exact but for the compensation's own rounding, far below
// anything printed. A NaN, an infinity or squares beyond the
// range of doubles leave a sum not finite: the caller then sums again.
// L holds the values 0..c0-1 (a multiple of 4) already.
batch_sums sums_of(const double *raw, double sk, int n, bool raw_extremes, lanes &L, int c0) {
#if TARNVEL_AVX2
    int c = !vectors       ? lanes_sse2(raw, sk, c0, n, L)
            : raw_extremes ? lanes_avx2<true>(raw, sk, c0, n, L)
                           : lanes_avx2<false>(raw, sk, c0, n, L);
#else
    (void)raw_extremes;
    int c = lanes_sse2(raw, sk, c0, n, L);
#endif
    double mn = INFINITY, mx = -INFINITY, rmn = INFINITY, rmx = -INFINITY;
    for (int l = 0; l < 4; ++l) {
        mn = L.mn[l] < mn ? L.mn[l] : mn;
        mx = L.mx[l] > mx ? L.mx[l] : mx;
        rmn = L.rmn[l] < rmn ? L.rmn[l] : rmn;
        rmx = L.rmx[l] > rmx ? L.rmx[l] : rmx;
    }
    for (; c < n; ++c) {
        const double v = sk * raw[c];
        mn = v < mn ? v : mn;
        mx = v > mx ? v : mx;
        rmn = raw[c] < rmn ? raw[c] : rmn;
        rmx = raw[c] > rmx ? raw[c] : rmx;
        two_sum(L.s[0], L.sc[0], v);
        L.q[0] += v * v;
    }
    if (!raw_extremes) {  // not asked for: no bounds at all
        rmn = -INFINITY;
        rmx = INFINITY;
    }
    batch_sums r{mn, mx, 0.0, 0.0, 0.0, rmn, rmx};
    for (int l = 0; l < 4; ++l) {
        two_sum(r.s, r.sc, L.s[l]);
        r.sc += L.sc[l];
        r.q += L.q[l];
    }
    return r;
}

// The sums of a batch that holds NaN, infinities or huge values, one value
// at a time in the wider format: NaN left out, the infinities counted.
void sum_slowly(channel_summary &cs, const double *raw, double sk, int n, std::int64_t row0) {
    for (int c = 0; c < n; ++c) {
        const double v = sk * raw[c];
        if (!std::isfinite(v) && cs.nonfinite_row < 0) cs.nonfinite_row = row0 + c;
        if (std::isnan(v)) continue;
        ++cs.nums;
        if (std::isinf(v)) {
            ++(v > 0 ? cs.pos_inf : cs.neg_inf);
            continue;
        }
        const long double x = v;
        add_compensated(cs.sum, cs.sum_c, x);
        add_compensated(cs.sq, cs.sq_c, x * x);
    }
}

// First index of v in the batch's values.
int find_plain(const double *raw, double sk, int n, double v, int c = 0) {
    for (; c < n; ++c)
        if (sk * raw[c] == v) return c;
    return -1;
}

#if TARNVEL_AVX2
// The same, four values a step (a signal that rises all the time sets a
// new largest value at the end of nearly every batch).
__attribute__((target("avx2"))) int find_avx2(const double *raw, double sk, int n, double v) {
    const __m256d k = _mm256_set1_pd(sk), t = _mm256_set1_pd(v);
    int c = 0;
    for (; c + 4 <= n; c += 4) {
        const int m = _mm256_movemask_pd(_mm256_cmp_pd(_mm256_mul_pd(_mm256_loadu_pd(raw + c), k), t, _CMP_EQ_OQ));
        if (m != 0) return c + __builtin_ctz(static_cast<unsigned>(m));
    }
    return find_plain(raw, sk, n, v, c);
}
#endif

int find(const double *raw, double sk, int n, double v) {
#if TARNVEL_AVX2
    if (vectors) return find_avx2(raw, sk, n, v);
#endif
    return find_plain(raw, sk, n, v);
}

}  // namespace

void checks_start(const recording &r) {
    rec = r;
    vectors = use_avx2() && !plain_ways;
    column = {};
    tb = {};
    tb.first_row = tb.row_a = tb.row_b = tb.fall_row = -1;
    for (int k = 1; k <= r.channels; ++k) {
        channel_summary &cs = summary[k];
        cs = {};
        cs.hi = {-INFINITY, -1, 0.0};
        cs.lo = {INFINITY, -1, 0.0};
        cs.nonfinite_row = -1;
        start_levels(cs);
    }
}

void summarize_channel(int k, const batch &b) {
    channel_summary &cs = summary[k];
    const double sk = rec.scale[static_cast<std::size_t>(k)];
    const double *raw = b.val[k];
    const int n = b.n;
    if (n == 0) return;

    // A channel of few values, counted four samples a step, is summed in
    // the same pass where it can be (to where the counting stopped), the
    // rest after; the kept extremes of a channel of many values take the
    // batch's raw extremes from the sums, so they are counted after them.
    lanes L = fresh_lanes();
    summing in_count{&L, sk, 0};
    const bool counted = vectors && !cs.wide;
    if (counted) count_levels(cs, b, k, -INFINITY, INFINITY, &in_count);
    const batch_sums bs = sums_of(raw, sk, n, !counted && cs.wide, L, in_count.done);
    if (std::isfinite(bs.s + bs.sc) && std::isfinite(bs.q)) {
        add_compensated(cs.sum, cs.sum_c, bs.s);
        cs.sum_c += bs.sc;
        add_compensated(cs.sq, cs.sq_c, bs.q);
        cs.nums += n;
    } else {
        sum_slowly(cs, raw, sk, n, b.row0);
    }
    cs.n += n;

    // The extremes: only a batch that reaches one is looked at again.
    struct {
        extreme &e;
        double v;
        bool beyond;
    } ends[] = {{cs.hi, bs.hi, bs.hi > cs.hi.value}, {cs.lo, bs.lo, bs.lo < cs.lo.value}};
    for (auto &end : ends) {
        if (end.beyond || (end.e.row < 0 && end.v == end.e.value)) {
            const int at = find(raw, sk, n, end.v);
            if (at < 0) continue;  // no number in the batch at all
            end.e = {end.v, b.row0 + at, b.time[at]};
        }
    }
    if (!counted) count_levels(cs, b, k, bs.raw_lo, bs.raw_hi);
}

channel_stats stats_of_channel(int k) {
    const channel_summary &cs = summary[k];
    channel_stats st{};
    st.rows = cs.n;
    st.numbers = cs.nums;
    if (cs.lo.row < 0) {  // no number at all
        st.min = st.max = st.mean = st.rms = st.sd = st.peak = NAN;
        return st;
    }
    st.min = cs.lo.value;
    st.max = cs.hi.value;
    st.peak = std::max(std::fabs(st.min), std::fabs(st.max));
    const long double n = static_cast<long double>(cs.nums);
    if (cs.pos_inf > 0 || cs.neg_inf > 0) {
        st.mean = cs.pos_inf > 0 && cs.neg_inf > 0 ? NAN : cs.pos_inf > 0 ? INFINITY : -INFINITY;
        st.rms = INFINITY;
        st.sd = NAN;
    } else if (cs.lo.value == cs.hi.value) {
        // Every number alike: exactly it, and no spread.
        st.mean = cs.lo.value;
        st.rms = std::fabs(cs.lo.value);
        st.sd = 0.0;
    } else {
        const long double mean = (cs.sum + cs.sum_c) / n;
        const long double msq = (cs.sq + cs.sq_c) / n;
        st.mean = static_cast<double>(mean);
        st.rms = static_cast<double>(std::sqrt(msq));
        const long double var = msq - mean * mean;
        st.sd = static_cast<double>(var > 0 ? std::sqrt(var) : 0.0L);
    }
    return st;
}
