#include "welch.h"

#include <cmath>
#include <cstring>
#include <memory>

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
        window_[static_cast<std::size_t>(i)] = 0.5 - 0.5 * c;
        window_power_ += window_[static_cast<std::size_t>(i)] * window_[static_cast<std::size_t>(i)];
    }
    for (welch_channel &c : ch_) {
        c.seg.assign(static_cast<std::size_t>(n), 0.0);
        c.power.assign(static_cast<std::size_t>(n / 2 + 1), 0.0);
    }
}

double welch::resolution() const { return rate_ / n_; }

namespace {

// Four doubles at a time (GCC's vector extension; the same operations in
// every build), and their comparisons.
typedef double v4 __attribute__((vector_size(32)));
typedef double v4u __attribute__((vector_size(32), aligned(8), may_alias));  // at any double's address
using v4l = decltype(v4{} == v4{});  // a comparison's lanes: -1 true, 0 false

// Each thread's transform and windowed segment: the reader and the writer
// may each finish a segment of their own channels at once.
struct scratch {
    int n = 0;                      // points of the transform below; 0 before the first
    std::unique_ptr<real_fft> fft;  // of n points
    std::vector<double> work;       // [n] a segment, mean removed and windowed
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

}  // namespace

void welch::feed(int k, const double *value, double scale, const unsigned char *missing, int count, std::int64_t row0,
                 const std::int64_t *breaks) {
    welch_channel &c = ch_[static_cast<std::size_t>(k - 1)];
    for (int r = 0; r < count;) {
        // The rows up to the segment's end, as one run.
        const int take = count - r < n_ - c.fill ? count - r : n_ - c.fill;
        double *dst = c.seg.data() + c.fill;
        const double *src = value + r;
        const unsigned char *gone = missing + r;
        // Copied in the channel's unit; whether any is missing or not finite
        // (x - x is 0 for a finite x, NaN for the rest).
        int i = 0;
        v4l finite = {-1, -1, -1, -1};
        for (; i + 4 <= take; i += 4) {
            const v4 x = scale * *reinterpret_cast<const v4u *>(src + i);
            *reinterpret_cast<v4u *>(dst + i) = x;
            finite &= (x - x) == 0.0;
        }
        int bad = (finite[0] & finite[1] & finite[2] & finite[3]) == 0;
        for (; i < take; ++i) {
            const double x = scale * src[i];
            dst[i] = x;
            bad |= static_cast<int>(!(x - x == 0.0));
        }
        unsigned char gone_any = 0;
        for (int j = 0; j < take; ++j) gone_any |= gone[j];
        bad |= gone_any;
        if (bad) {
            for (int j = 0; j < take; ++j) {
                const double x = dst[j];
                if (gone[j] || !std::isfinite(x)) {
                    c.bad_row = row0 + r + j;
                    continue;
                }
                if (c.values++ == 0) c.shift = x;
                const double d = x - c.shift;
                c.sum += d;
                c.sum2 += d * d;
            }
        } else if (take > 0) {
            if (c.values == 0) c.shift = dst[0];
            // Four running sums, one a lane: short chains of additions.
            const v4 shift = {c.shift, c.shift, c.shift, c.shift};
            v4 s4 = {0, 0, 0, 0}, q4 = {0, 0, 0, 0};
            int j = 0;
            for (; j + 4 <= take; j += 4) {
                const v4 d = *reinterpret_cast<const v4u *>(dst + j) - shift;
                s4 += d;
                q4 += d * d;
            }
            for (; j < take; ++j) {
                const double d = dst[j] - c.shift;
                s4[0] += d;
                q4[0] += d * d;
            }
            c.sum += (s4[0] + s4[1]) + (s4[2] + s4[3]);
            c.sum2 += (q4[0] + q4[1]) + (q4[2] + q4[3]);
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
    if (!use) {
        ++c.left_out;
    } else {
        scratch &t = scratch_for(n_);
        const double mean = pairwise_sum(c.seg.data(), n_) / n_;
        const double *x = c.seg.data(), *w = window_.data();
        double *y = t.work.data();
        for (int i = 0; i < n_; ++i) y[i] = (x[i] - mean) * w[i];
        t.fft->add_power(y, c.power.data());
        ++c.used;
    }
    // The next segment starts half a segment on: its first half is this
    // one's second.
    std::memmove(c.seg.data(), c.seg.data() + half, sizeof(double) * static_cast<std::size_t>(half));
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
        p[j] = c.power[j] * scale * (inner ? 2.0 : 1.0) / static_cast<double>(c.used);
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
    return std::sqrt(var > 0 ? var : 0.0);
}
