// The discrete Fourier transform of a real sequence whose length is a power
// of two, the program's own, so that a spectrum is the same numbers on
// every platform the program is built for. The factors exp(-2 pi i k / n)
// are computed once per length, each from its own angle (reduced to the
// first octant and mapped by symmetry), never by a recurrence that would
// carry rounding from one factor to the next.
#pragma once

#include <cstdint>
#include <vector>

// cos and sin of 2 pi k / n, k any, n 1, 2 or a multiple of 4: exact at
// multiples of a quarter turn, of the same magnitude for angles that mirror
// each other, and the same doubles on every platform.
void unit_root(std::int64_t k, std::int64_t n, double *c, double *s);

// Where add_power_slots adds bin k (0..n/2) of an n-point transform: k's
// bits reversed (over log2(n/2) bits) below n/2, n/2 itself at n/2.
int power_slot(int k, int n);

class real_fft {
public:
    // A transform of n points: n a power of two, 2..2^20 (the caller's
    // check).
    explicit real_fft(int n);
    int size() const { return n_; }
    // |X[k]|^2 for k = 0..n/2 of X = DFT(x), added to power[k]: x holds n
    // values, power n/2 + 1. (Squared magnitudes are all that the spectra
    // need; the phases are not kept.)
    void add_power(const double *x, double *power);
    // The same for x[i] = (v[i] - mean) * w[i], i = 0..n-1, v[i] at lo[i]
    // for the first n/2 and at hi[i - n/2] for the rest, the window w given
    // split: we[j] = w[2j], wo[j] = w[2j+1] (n/2 each): a windowed segment
    // with its mean removed, read where it lies, formed as the transform's
    // first pass reads it (the same numbers as forming x first). The power
    // goes to slots[power_slot(k, n)] (n/2 + 1 slots): the half transform's
    // own order, read straight through, so that sums over many segments are
    // put in order once, at the end.
    void add_power_slots(const double *lo, const double *hi, double mean, const double *we, const double *wo,
                         double *slots);
    // X[k] for k = 0..n/2 into re and im (n/2 + 1 each): for the tests.
    void transform(const double *x, double *re, double *im);

private:
    void complex_half(const double *x);  // the n/2-point transform of x[2j] + i x[2j+1], in zr, zi
    void half_passes();                  // the n/2-point transform of zr + i zi, in place
    void power_from_half(double *power);  // |X[k]|^2 added to power[k], from the transform in zr, zi
    template <class F> void finish(int from, F bins);  // the bins from..n/2 - from from zr, zi, two at a time
    int n_;                              // points: 2..2^20, a power of two
    int h_;                              // n / 2: the complex transform's points
    std::vector<std::uint32_t> rev_;     // [h] where the complex transform leaves bin j: j's bits reversed
    std::vector<double> twr_, twi_;      // [h] the factors of the pass of span m at [m .. 2m): exp(-i pi j / m)
    std::vector<double> pc_, ps_;        // [h] cos and sin of 2 pi k / n: the last step's factors
    std::vector<double> pcr_, psr_;      // [h] the same at k = rev[j], at j: in the half transform's order
    std::vector<double> zr_, zi_;        // [h] the work: real and imaginary parts
};
