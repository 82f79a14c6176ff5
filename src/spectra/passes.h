// The passes of the half-length complex transform that real_fft builds on:
// built plainly and for AVX2, the same operations in the same order, so
// that both give the same numbers. Private to src/spectra/.
#pragma once

// Which build of the passes runs: the one the CPU and the run allow (best),
// or one named, for the tests that hold them to the same bits.
enum class fft_way { best, plain, avx2 };

// Whether `way` can run here (the build has it and the CPU can).
bool fft_way_runs(fft_way way);

// zr + i zi (h values, h a power of two) transformed in place, by
// decimation in frequency: the transform is left in bit-reversed order.
// twr, twi: the factors of the pass of span m at [m, 2m), exp(-i pi j / m).
void fft_passes(double *zr, double *zi, const double *twr, const double *twi, int h, fft_way way = fft_way::best);

// The same transform of z[j] = (v[2j] - mean) w[2j] + i (v[2j+1] - mean)
// w[2j+1], j < h, v[i] at lo[i] for i < h and at hi[i - h] beyond: a
// windowed segment with its mean removed, formed as the first pass reads it
// (the same numbers as forming z, then fft_passes). we[j] = w[2j],
// wo[j] = w[2j+1] (h each). h at least 2.
void fft_passes_windowed(const double *lo, const double *hi, double mean, const double *we, const double *wo,
                         double *zr, double *zi, const double *twr, const double *twi, int h,
                         fft_way way = fft_way::best);
