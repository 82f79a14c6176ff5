#include "welch.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "cpu.h"
#include "vec4.h"

int psd_points(double rate, double df) {
    if (!(df < rate / 2)) return 0;
    const double e = std::round(std::log2(rate / df));
    if (e > 20) return -1;
    return e < 1 ? 2 : 1 << static_cast<int>(e);
}

welch::welch(int channels, int n, double rate)
    : n_(n), rate_(rate), window_(static_cast<std::size_t>(n)), window_power_(0.0),
      ch_(static_cast<std::size_t>(channels)) {
    for (int i = 0; i < n; ++i) {
        double c, s;
        unit_root(i, n, &c, &s);
        const double w = 0.5 - 0.5 * c;
        window_[static_cast<std::size_t>(i % 2 * (n / 2) + i / 2)] = w;
        window_power_ += w * w;
    }
    // A channel's segment grows with the values it takes, and its sums come
    // with its first segment: a recording shorter than a segment of 2^20
    // points holds no more than its rows.
}

double welch::resolution() const { return rate_ / n_; }

namespace {

// Each thread's transform and windowed segment: the reader and the writer
// may each finish a segment of their own channels at once.
struct scratch {
    int n = 0;                      // points of the transform below; 0 before the first
    std::unique_ptr<real_fft> fft;  // of n points
    std::vector<double> work;       // [n] a short segment's values in order, for its sum
};
thread_local scratch mine;

scratch &scratch_for(int n) {
    if (mine.n != n) {
        mine.fft = std::make_unique<real_fft>(n);
        mine.work.assign(static_cast<std::size_t>(n), 0.0);
        mine.n = n;
    }
    return mine;
}

// The sum of x[0..n) as NumPy sums a row (pairwise: eight running sums over
// blocks of up to 128, halves added): the segment's mean the same double as
// the usual reference's, and short chains of additions.
double pairwise_sum(const double *x, int n) {
    if (n < 8) {
        double s = 0.0;
        for (int i = 0; i < n; ++i) s += x[i];
        return s;
    }
    if (n <= 128) {
        double r[8];
        for (int j = 0; j < 8; ++j) r[j] = x[j];
        int i = 8;
        for (; i < n - n % 8; i += 8)
            for (int j = 0; j < 8; ++j) r[j] += x[i + j];
        double s = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
        for (; i < n; ++i) s += x[i];
        return s;
    }
    int half = n / 2;
    half -= half % 8;
    return pairwise_sum(x, half) + pairwise_sum(x + half, n - half);
}

typedef long long l4 __attribute__((vector_size(32)));  // what comparing two v4 gives

// value[i] * scale into out[i], and, in the same pass, the sums of
// out[i] - shift and of its square in sixteen running sums each (out[i] in
// sum i % 16, the last few in sum 0; sixteen, so that no sum waits long on
// its own last addition); returns whether every one is finite (x - x is 0
// for a finite x, NaN for the rest). s and q: sixteen each, added to.
inline __attribute__((always_inline)) bool copy_sums_body(const double *__restrict value, double scale,
                                                         double *__restrict out, int n, double shift,
                                                         double *__restrict s, double *__restrict q) {
    const v4 k = {scale, scale, scale, scale}, m = {shift, shift, shift, shift}, zero = {0, 0, 0, 0};
    v4 s0 = load(s), s1 = load(s + 4), s2 = load(s + 8), s3 = load(s + 12);
    v4 q0 = load(q), q1 = load(q + 4), q2 = load(q + 8), q3 = load(q + 12);
    l4 bad = {0, 0, 0, 0};
    const auto step = [&](int i, v4 &sj, v4 &qj) {
        const v4 x = k * load(value + i);
        store(out + i, x);
        bad |= (x - x) != zero;
        const v4 d = x - m;
        sj += d;
        qj += d * d;
    };
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        step(i, s0, q0);
        step(i + 4, s1, q1);
        step(i + 8, s2, q2);
        step(i + 12, s3, q3);
    }
    store(s, s0);
    store(s + 4, s1);
    store(s + 8, s2);
    store(s + 12, s3);
    store(q, q0);
    store(q + 4, q1);
    store(q + 8, q2);
    store(q + 12, q3);
    bool finite = (bad[0] | bad[1] | bad[2] | bad[3]) == 0;
    for (; i < n; ++i) {
        const double x = scale * value[i];
        out[i] = x;
        finite &= x - x == 0.0;
        const double d = x - shift;
        s[0] += d;
        q[0] += d * d;
    }
    return finite;
}

// Built plainly and for AVX2: the same operations, lane by lane.
bool copy_sums_plain(const double *v, double k, double *o, int n, double m, double *s, double *q) {
    return copy_sums_body(v, k, o, n, m, s, q);
}
#if TARNVEL_AVX2
__attribute__((target("avx2"))) bool copy_sums_avx2(const double *v, double k, double *o, int n, double m, double *s,
                                                    double *q) {
    return copy_sums_body(v, k, o, n, m, s, q);
}
#else
bool copy_sums_avx2(const double *v, double k, double *o, int n, double m, double *s, double *q) {
    return copy_sums_body(v, k, o, n, m, s, q);
}
#endif
bool copy_sums(const double *v, double k, double *o, int n, double m, double *s, double *q) {
    return (use_avx2() ? copy_sums_avx2 : copy_sums_plain)(v, k, o, n, m, s, q);
}

// The sixteen running sums added in pairs, in a fixed order.
double total16(const double *s) {
    double t[8];
    for (int j = 0; j < 8; ++j) t[j] = s[j] + s[j + 8];
    return ((t[0] + t[4]) + (t[2] + t[6])) + ((t[1] + t[5]) + (t[3] + t[7]));
}

}  // namespace

void welch::feed(int k, const double *value, double scale, const unsigned char *missing, int count, std::int64_t row0,
                 const std::int64_t *breaks) {
    welch_channel &c = ch_[static_cast<std::size_t>(k - 1)];
    const int half = n_ / 2;
    for (int r = 0; r < count;) {
        // The rows up to the end of the segment's half being filled, as one
        // run: the halves need not lie in order.
        const int end = c.fill < half ? half : n_;
        const int take = count - r < end - c.fill ? count - r : end - c.fill;
        // (Until the first segment is whole, a value's place is its row.)
        if (c.seg.size() < static_cast<std::size_t>(n_)) {
            const std::size_t need = static_cast<std::size_t>(c.fill + take);
            if (c.seg.size() < need)
                c.seg.resize(std::min(static_cast<std::size_t>(n_), std::max(need, 2 * c.seg.size())));
        }
        double *dst = c.seg.data() + (c.fill < half ? c.first + c.fill : (half - c.first) + (c.fill - half));
        const double *src = value + r;
        const unsigned char *gone = missing ? missing + r : nullptr;
        // The first finite value is the shift of the sums (usually the
        // first value: when it is not finite, the sums below are not used).
        if (c.values == 0 && take > 0) c.shift = scale * src[0];
        double s[16] = {}, q[16] = {};
        int bad = copy_sums(src, scale, dst, take, c.shift, s, q) ? 0 : 1;
        if (gone)
            for (int i = 0; i < take; ++i) bad |= gone[i];
        if (bad) {
            for (int i = 0; i < take; ++i) {
                const double x = dst[i];
                if ((gone && gone[i]) || !std::isfinite(x)) {
                    c.bad_row = row0 + r + i;
                    continue;
                }
                if (c.values++ == 0) c.shift = x;
                const double d = x - c.shift;
                c.sum += d;
                c.sum2 += d * d;
            }
        } else if (take > 0) {
            c.sum += total16(s);
            c.sum2 += total16(q);
            c.values += take;
        }
        c.fill += take;
        r += take;
        // A break at the segment's first row is a step from the row before
        // it, outside the segment.
        if (c.fill == n_) segment(c, c.bad_row < c.seg_row && breaks[r - 1] <= c.seg_row);
    }
}

void welch::segment(welch_channel &c, bool use) {
    const int half = n_ / 2;
    const double *lo = c.seg.data() + c.first, *hi = c.seg.data() + (half - c.first);
    if (!use) {
        ++c.left_out;
        c.first_summed = false;
    } else {
        scratch &t = scratch_for(n_);
        // The mean of the segment as pairwise_sum has it: from 256 points
        // on, the sum of its halves' sums, so that each half is summed once
        // (as the second half of one segment, kept for the next).
        double total;
        if (n_ >= 256) {
            const double second = pairwise_sum(hi, half);
            total = (c.first_summed ? c.first_sum : pairwise_sum(lo, half)) + second;
            c.first_sum = second;
            c.first_summed = true;
        } else {
            std::memcpy(t.work.data(), lo, sizeof(double) * static_cast<std::size_t>(half));
            std::memcpy(t.work.data() + half, hi, sizeof(double) * static_cast<std::size_t>(half));
            total = pairwise_sum(t.work.data(), n_);
        }
        if (c.power.empty()) c.power.assign(static_cast<std::size_t>(n_ / 2 + 1), 0.0);
        t.fft->add_power_slots(lo, hi, total / n_, window_.data(), window_.data() + n_ / 2, c.power.data());
        ++c.used;
    }
    // The next segment starts half a segment on: its first half is this
    // one's second, where it lies; the new values go where the old first
    // half was.
    c.first = half - c.first;
    c.fill = half;
    c.seg_row += half;
}

std::vector<double> welch::density(int k) const {
    const welch_channel &c = channel(k);
    if (c.used == 0) return {};
    const double scale = 1.0 / (rate_ * window_power_);
    std::vector<double> p(c.power.size());
    for (std::size_t j = 0; j < p.size(); ++j) {
        const bool inner = j > 0 && j + 1 < p.size();
        p[j] = c.power[static_cast<std::size_t>(power_slot(static_cast<int>(j), n_))] * scale * (inner ? 2.0 : 1.0) / static_cast<double>(c.used);
    }
    return p;
}

double welch::frequency(int j) const { return j * (1.0 / (n_ * (1.0 / rate_))); }

double welch::band_rms(int k) const {
    const std::vector<double> p = density(k);
    if (p.empty()) return std::nan("");
    double s = 0.0;
    for (std::size_t j = 1; j < p.size(); ++j) s += p[j];
    return std::sqrt(s * resolution());
}

double welch::value_rms(int k) const {
    const welch_channel &c = channel(k);
    if (c.values == 0) return std::nan("");
    const double n = static_cast<double>(c.values);
    const double m = c.sum / n;
    const double var = c.sum2 / n - m * m;
    // Squares beyond the doubles (values over about 1e154) leave no rms to
    // tell: not a number, as the density's own says then.
    if (!std::isfinite(var)) return std::nan("");
    return std::sqrt(var > 0 ? var : 0.0);
}
