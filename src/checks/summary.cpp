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

using namespace checks_detail;

channel_summary checks_detail::summary[MAX_CHAN + 1];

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
};

// One pass over the batch in four lanes, the sum with its error kept
// (two-sum): exact but for the compensation's own rounding, far below
// anything printed. A NaN, an infinity or squares beyond the
// range of doubles leave a sum not finite: the caller then sums again.
batch_sums sums_of(const double *raw, double sk, int n) {
    double mn = INFINITY, mx = -INFINITY;
    double s[4] = {}, sc[4] = {}, q[4] = {};
    int c = 0;
#if defined(__SSE2__)
    // minpd(v, m) is v < m ? v : m, as the loop below: a NaN v leaves m.
    const __m128d k = _mm_set1_pd(sk);
    __m128d mn2[2], mx2[2], s2[2], sc2[2], q2[2];
    for (int l = 0; l < 2; ++l) {
        mn2[l] = _mm_set1_pd(INFINITY);
        mx2[l] = _mm_set1_pd(-INFINITY);
        s2[l] = sc2[l] = q2[l] = _mm_setzero_pd();
    }
    auto two_sum2 = [](__m128d &a, __m128d &e, __m128d x) {
        const __m128d t = _mm_add_pd(a, x);
        const __m128d bp = _mm_sub_pd(t, a);
        e = _mm_add_pd(e, _mm_add_pd(_mm_sub_pd(a, _mm_sub_pd(t, bp)), _mm_sub_pd(x, bp)));
        a = t;
    };
    for (; c + 4 <= n; c += 4)
        for (int l = 0; l < 2; ++l) {
            const __m128d v = _mm_mul_pd(_mm_loadu_pd(raw + c + 2 * l), k);
            mn2[l] = _mm_min_pd(v, mn2[l]);
            mx2[l] = _mm_max_pd(v, mx2[l]);
            two_sum2(s2[l], sc2[l], v);
            q2[l] = _mm_add_pd(q2[l], _mm_mul_pd(v, v));
        }
    for (int l = 0; l < 2; ++l) {
        double t[2];
        _mm_storeu_pd(t, mn2[l]);
        for (double x : t) mn = x < mn ? x : mn;
        _mm_storeu_pd(t, mx2[l]);
        for (double x : t) mx = x > mx ? x : mx;
        _mm_storeu_pd(s + 2 * l, s2[l]);
        _mm_storeu_pd(sc + 2 * l, sc2[l]);
        _mm_storeu_pd(q + 2 * l, q2[l]);
    }
#endif
    for (; c < n; ++c) {
        const double v = sk * raw[c];
        mn = v < mn ? v : mn;
        mx = v > mx ? v : mx;
        two_sum(s[0], sc[0], v);
        q[0] += v * v;
    }
    batch_sums r{mn, mx, 0.0, 0.0, 0.0};
    for (int l = 0; l < 4; ++l) {
        two_sum(r.s, r.sc, s[l]);
        r.sc += sc[l];
        r.q += q[l];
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
int find(const double *raw, double sk, int n, double v) {
    for (int c = 0; c < n; ++c)
        if (sk * raw[c] == v) return c;
    return -1;
}

}  // namespace

void checks_start(const recording &r) {
    rec = r;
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

    const batch_sums bs = sums_of(raw, sk, n);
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
    count_levels(cs, b, k);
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
