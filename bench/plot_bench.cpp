// The plot's aggregation alone: plot_add over 1,000,000 rows of 20
// channels, given in batches as the conversion does, for a few kinds of
// signal; and the time to write the document afterwards.
//
//   plot_bench [rows]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "plot.h"

namespace {

constexpr int BATCH = 8192;  // rows per batch, as the ring's
constexpr int NCH = 20;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One run: the best of 5 of plot_add over every batch, in ns per value.
double run(const char *name, std::int64_t rows, const std::vector<std::vector<double>> &raw,
           const std::vector<double> &time, std::int64_t hint) {
    double best = 1e30, svg = 0;
    std::size_t bytes = 0;
    for (int rep = 0; rep < 5; ++rep) {
        plot_start(NCH, hint);
        const double t0 = now();
        for (std::int64_t r0 = 0; r0 < rows; r0 += BATCH) {
            const int n = static_cast<int>(std::min<std::int64_t>(BATCH, rows - r0));
            const std::size_t at = static_cast<std::size_t>(r0 % (static_cast<std::int64_t>(raw[0].size()) - BATCH));
            for (int k = 1; k <= NCH; ++k) plot_add(k, time.data() + r0 % (time.size() - BATCH), raw[k - 1].data() + at, 10.0, n);
        }
        best = std::min(best, now() - t0);
        plot_info in;
        in.input = "bench.txt";
        in.records = rows;
        in.interval_s = 0.001;
        in.scale.assign(NCH, 10.0);
        in.ch.resize(NCH);
        in.irregular = 0;
        const double s0 = now();
        bytes = plot_svg(in).size();
        svg = now() - s0;
    }
    std::printf("%-22s %8.3f ms  %6.3f ns/value   svg %6.1f ms, %zu bytes\n", name, best * 1e3,
                best * 1e9 / (static_cast<double>(rows) * NCH), svg * 1e3, bytes);
    return best;
}

}  // namespace

int main(int argc, char **argv) {
    const std::int64_t rows = argc > 1 ? std::atoll(argv[1]) : 1000000;
    // Values per channel to cycle through: a few batches, in cache as a
    // batch just read is when the summary and the plot take it.
    const std::size_t pool = 4 * BATCH + 1000;
    std::vector<double> time(pool + BATCH);
    std::vector<std::vector<double>> noise(NCH), sine(NCH), ramp(NCH);
    std::mt19937 rng(1);
    std::normal_distribution<double> g(0.0, 1.0);
    for (std::size_t i = 0; i < time.size(); ++i) time[i] = 0.001 * static_cast<double>(i);
    for (int k = 0; k < NCH; ++k) {
        for (std::size_t i = 0; i < pool; ++i) {
            noise[k].push_back(std::round(g(rng) * 1e6) / 1e6);
            sine[k].push_back(std::sin(0.002 * (k + 1) * static_cast<double>(i)));
            ramp[k].push_back(1e-6 * static_cast<double>(i));
        }
    }
    std::printf("%lld rows x %d channels; state %zu bytes\n", static_cast<long long>(rows), NCH, plot_state_bytes(NCH));
    run("noise, size known", rows, noise, time, rows);
    run("noise, pipe", rows, noise, time, -1);
    run("sine, size known", rows, sine, time, rows);
    run("ramp, size known", rows, ramp, time, rows);
    return 0;
}
