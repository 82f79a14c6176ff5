#include "welch.h"

#include <cmath>
#include <cstring>

int psd_points(double rate, double df) {
    if (!(df < rate / 2)) return 0;
    const double e = std::round(std::log2(rate / df));
    if (e > 20) return -1;
    return e < 1 ? 2 : 1 << static_cast<int>(e);
}

welch::welch(int channels, int n, double rate)
    : n_(n), rate_(rate), window_(static_cast<std::size_t>(n)), window_power_(0.0),
      ch_(static_cast<std::size_t>(channels)), work_(static_cast<std::size_t>(n)), fft_(new real_fft(n)) {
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

void welch::feed(int k, const double *value, double scale, const unsigned char *missing, int count, std::int64_t row0,
                 const std::int64_t *breaks) {
    welch_channel &c = ch_[static_cast<std::size_t>(k - 1)];
    for (int r = 0; r < count; ++r) {
        const double x = scale * value[r];
        const bool finite = std::isfinite(x);
        if (!finite || missing[r]) c.bad_row = row0 + r;
        if (finite && !missing[r]) {
            if (c.values++ == 0) c.shift = x;
            const double d = x - c.shift;
            c.sum += d;
            c.sum2 += d * d;
        }
        c.seg[static_cast<std::size_t>(c.fill++)] = x;
        if (c.fill == n_) {
            // A break at the segment's first row is a step from the row
            // before it, outside the segment.
            segment(c, c.bad_row < c.seg_row && breaks[r] <= c.seg_row);
        }
    }
}

void welch::segment(welch_channel &c, bool use) {
    const int half = n_ / 2;
    if (!use) {
        ++c.left_out;
    } else {
        double sum = 0.0;
        for (int i = 0; i < n_; ++i) sum += c.seg[static_cast<std::size_t>(i)];
        const double mean = sum / n_;
        for (int i = 0; i < n_; ++i)
            work_[static_cast<std::size_t>(i)] = (c.seg[static_cast<std::size_t>(i)] - mean) * window_[static_cast<std::size_t>(i)];
        fft_->add_power(work_.data(), c.power.data());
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
