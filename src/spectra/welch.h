// Welch's estimate of every channel's power spectral density, made as the
// rows stream by, in fixed memory: each channel keeps one segment of
// values and the running sum of its segments' periodograms. As segments
// overlap by half, a segment is kept as two halves that trade places: the
// second half of one is the first of the next, neither moved nor summed
// twice.
//
// Segments of n points start every n/2 rows from the run's first row (50%
// overlap); rows after the last whole segment are not used. Each segment
// has its mean removed and is multiplied by the periodic Hann window
// w[i] = 0.5 - 0.5 cos(2 pi i / n); its periodogram |X[k]|^2 is summed. A
// segment that holds a value that is missing or no finite number, or that
// spans a break in the stamps, is left out and counted. The density is
// one-sided, in unit^2/Hz: the mean periodogram times 1 / (rate * sum w^2),
// doubled for the bins between 0 and the Nyquist frequency.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "fft.h"

constexpr int PSD_MAX_POINTS = 1 << 20;  // the longest segment: 2^20 points
constexpr int PSD_POINTS = 2048;          // the default segment

// The segment length for a resolution of `df` Hz at `rate` samples/s: the
// power of two nearest rate/df on a log scale, 2^round(log2(rate/df)), at
// least 2. 0 when df is not below the Nyquist frequency rate/2, -1 when the
// segment would be over PSD_MAX_POINTS.
int psd_points(double rate, double df);

// One channel's sums (welch fills them; the caller reads them).
struct welch_channel {
    std::vector<double> seg;    // [n] the segment being filled, in two halves: the values in the channel's unit
    int first = 0;              // where in seg the segment's first half lies: 0 or n/2 (the second at the other)
    double first_sum = 0.0;     // the sum of the first half's values (pairwise), when first_summed
    bool first_summed = false;  // first_sum holds: it was summed as the previous segment's second half
    int fill = 0;               // values of the segment in seg: 0..n
    std::int64_t seg_row = 0;   // the run row of the segment's first value
    std::int64_t bad_row = -1;  // the last row whose value was missing or not finite; -1 none
    std::vector<double> power;  // [n/2 + 1] the sum of the used segments' |X[k]|^2; empty before the first, bin k at power_slot(k, n)
    std::int64_t used = 0;      // segments summed
    std::int64_t left_out = 0;  // whole segments left out (a bad value or a break in the stamps)
    std::int64_t values = 0;    // finite values seen, for the rms about the mean
    double shift = 0.0;         // the first finite value: the sums below are of x - shift
    double sum = 0.0;           // sum of (x - shift)
    double sum2 = 0.0;          // sum of (x - shift)^2
    std::int64_t rows() const { return seg_row + fill; }  // rows fed
};

class welch {
public:
    // `channels` channels (1..20), segments of n points (a power of two,
    // 2..PSD_MAX_POINTS), at `rate` samples/s (finite, above 0).
    welch(int channels, int n, double rate);
    int points() const { return n_; }
    double rate() const { return rate_; }
    double resolution() const;  // Hz between bins: rate / n
    // `count` values of channel k (1..channels) from run row `row0` on:
    // value[c] * scale, missing where missing[c] is nonzero (missing null:
    // none missing); breaks[c] is
    // the last run row at or before row0 + c whose step from the row before
    // is broken (-1 none). Rows come in order, each once. Different
    // channels may be fed from different threads at once.
    void feed(int k, const double *value, double scale, const unsigned char *missing, int count, std::int64_t row0,
              const std::int64_t *breaks);
    const welch_channel &channel(int k) const { return ch_[static_cast<std::size_t>(k - 1)]; }
    // Channel k's density, bins 0..n/2, unit^2/Hz; empty when no segment
    // was used.
    std::vector<double> density(int k) const;
    // The frequency of bin j, Hz: j / (n / rate), as the bins are usually
    // numbered.
    double frequency(int j) const;
    // The rms of channel k from its density, over the band from bin 1 to
    // the Nyquist bin, both included: sqrt(sum P[j] * df).
    double band_rms(int k) const;
    // The rms of channel k's finite values about their mean; NaN when none.
    double value_rms(int k) const;

private:
    void segment(welch_channel &c, bool use);  // the full segment of c: summed (use) or left out, then moved on by n/2
    int n_;                          // points a segment
    double rate_;                    // samples/s
    std::vector<double> window_;     // [n] the periodic Hann window w, split: w[2j] at [j], w[2j+1] at [n/2 + j]
    double window_power_;            // sum of window^2
    std::vector<welch_channel> ch_;  // [channels]
};
