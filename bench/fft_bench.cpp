// The spectra's Fourier transform against FFTW's: the time of one
// real-input transform and its squared magnitudes (what a Welch segment
// costs beyond its windowing), for a few lengths, and the largest
// difference between the two; and the time of a whole Welch segment as the
// spectra do it (windowed as the first pass reads it, its powers added in
// the transform's own order). FFTW is measured only where it is installed
// (libfftw3-dev); it is never part of the program.
//   fft_bench [REPEATS]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "fft.h"

#ifdef HAVE_FFTW
#include <fftw3.h>
#endif

namespace {

template <class F> double per_call_us(F f, int repeats) {
    // The best of several rounds: the least disturbed by other work.
    double best = 1e30;
    for (int round = 0; round < 7; ++round) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < repeats; ++i) f();
        const double us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
        if (us / repeats < best) best = us / repeats;
    }
    return best;
}

}  // namespace

int main(int argc, char **argv) {
    const int scale = argc > 1 ? std::atoi(argv[1]) : 1;
    std::mt19937_64 rng(7);
    std::normal_distribution<double> g;
    std::printf("%8s %14s %14s %14s %12s\n", "points", "own us/call", "segment us", "fftw us/call", "max rel diff");
    for (int n : {256, 1024, 2048, 4096, 16384, 65536}) {
        std::vector<double> x(static_cast<std::size_t>(n)), p(static_cast<std::size_t>(n / 2 + 1));
        for (double &v : x) v = g(rng);
        real_fft own(n);
        const int repeats = scale * static_cast<int>(20000000 / (static_cast<long>(n) * 11));
        const double t_own = per_call_us([&] { own.add_power(x.data(), p.data()); }, repeats);
        std::vector<double> w(x), slots(p);
        const double t_segment = per_call_us(
            [&] { own.add_power_slots(x.data(), x.data() + n / 2, 0.1, w.data(), w.data() + n / 2, slots.data()); },
            repeats);
        std::printf("%8d %14.3f %14.3f", n, t_own, t_segment);
#ifdef HAVE_FFTW
        std::vector<double> in(x), q(static_cast<std::size_t>(n / 2 + 1));
        fftw_complex *out = fftw_alloc_complex(static_cast<std::size_t>(n / 2 + 1));
        fftw_plan plan = fftw_plan_dft_r2c_1d(n, in.data(), out, FFTW_MEASURE);
        in = x;
        const double t_fftw = per_call_us(
            [&] {
                fftw_execute(plan);
                for (int k = 0; k <= n / 2; ++k) q[static_cast<std::size_t>(k)] += out[k][0] * out[k][0] + out[k][1] * out[k][1];
            },
            repeats);
        std::vector<double> a(static_cast<std::size_t>(n / 2 + 1), 0.0);
        own.add_power(x.data(), a.data());
        fftw_execute(plan);
        double worst = 0, peak = 0;
        for (int k = 0; k <= n / 2; ++k) peak = std::fmax(peak, a[static_cast<std::size_t>(k)]);
        for (int k = 0; k <= n / 2; ++k) {
            const double b = out[k][0] * out[k][0] + out[k][1] * out[k][1];
            if (b > 1e-12 * peak) worst = std::fmax(worst, std::fabs(a[static_cast<std::size_t>(k)] - b) / b);
        }
        std::printf(" %14.3f %12.2e\n", t_fftw, worst);
        fftw_destroy_plan(plan);
        fftw_free(out);
#else
        std::printf(" %14s %12s\n", "-", "-");
#endif
    }
}
