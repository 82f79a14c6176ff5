// The checks' summaries alone: every channel's batch handed to the checks
// as the conversion hands it (the sums, the extremes, the counting of its
// values), over 1,000,000 rows of 20 channels, for the data of the
// speed workloads: 16-bit-like values (fixed), an 8-bit converter's codes
// (byte), a new largest value on most rows (rise). In ns per value, the
// best of 5, so that it can be set beside the run's own time per value.
//
//   checks_bench [rows [fixed|byte|rise]]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "checks.h"

namespace {

constexpr int NCH = 20;

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Values as the workloads' text gives them: the generator's numbers,
// printed to six decimals and read back.
double as_written(double v) {
    char s[64];
    std::snprintf(s, sizeof s, "%.6f", v);
    return std::strtod(s, nullptr);
}

void run(const char *name, std::int64_t rows) {
    std::mt19937_64 rng(7);
    std::normal_distribution<double> noise(0.0, 0.02);
    const bool byte = std::string(name) == "byte", rise = std::string(name) == "rise";
    // A few batches of values a channel, cycled through as the rows go on.
    const std::int64_t span = 4 * BATCH;
    std::vector<std::vector<double>> vals(NCH + 1, std::vector<double>(static_cast<std::size_t>(span)));
    for (int k = 1; k <= NCH; ++k)
        for (std::int64_t r = 0; r < span; ++r) {
            double v = noise(rng);
            if (byte) v = 0.078125 * std::nearbyint(4.0 * noise(rng) / 0.02);
            vals[static_cast<std::size_t>(k)][static_cast<std::size_t>(r)] = as_written(v);
        }
    std::vector<double> stamp(BATCH), time(BATCH), rising(BATCH);
    std::vector<unsigned char> supplied(BATCH, static_cast<unsigned char>(NCH + 1));

    recording rec{};
    rec.input = "bench.txt";
    rec.channels = NCH;
    rec.scale.assign(NCH + 1, 9.81);
    rec.line_of_row0 = 1;
    rec.rows_hint = rows;
    time_column column{};
    column.dt_ms = 1.0;
    column.dt = 0.001;

    double best = 1e30;
    for (int rep = 0; rep < 5; ++rep) {
        checks_start(rec);
        checks_timed(column);
        double spent = 0.0;
        for (std::int64_t r0 = 0; r0 < rows; r0 += BATCH) {
            batch b{};
            b.n = static_cast<int>(std::min<std::int64_t>(BATCH, rows - r0));
            b.row0 = r0;
            for (int c = 0; c < b.n; ++c) stamp[static_cast<std::size_t>(c)] = time[static_cast<std::size_t>(c)] = 1e-3 * static_cast<double>(r0 + c);
            b.stamp = stamp.data();
            b.time = time.data();
            b.supplied = supplied.data();
            const std::size_t at = static_cast<std::size_t>(r0 % span);
            for (int k = 1; k <= NCH; ++k) {
                if (rise) {
                    for (int c = 0; c < b.n; ++c)
                        rising[static_cast<std::size_t>(c)] =
                            -5.0 + 1e-5 * static_cast<double>(r0 + c) + 0.1 * k + vals[static_cast<std::size_t>(k)][at + static_cast<std::size_t>(c)] * 1e-4;
                    b.val[k] = rising.data();
                    const double t0 = now();
                    summarize_channel(k, b);
                    spent += now() - t0;
                } else {
                    b.val[k] = vals[static_cast<std::size_t>(k)].data() + at;
                }
            }
            if (!rise) {
                const double t0 = now();
                for (int k = 1; k <= NCH; ++k) summarize_channel(k, b);
                spent += now() - t0;
            }
        }
        best = std::min(best, spent);
    }
    std::printf("%-6s %8.3f ms  %6.3f ns/value\n", name, best * 1e3, best * 1e9 / (static_cast<double>(rows) * NCH));
}

}  // namespace

int main(int argc, char **argv) {
    const std::int64_t rows = argc > 1 ? std::atoll(argv[1]) : 1000000;
    for (const char *name : {"fixed", "byte", "rise"})
        if (argc <= 2 || std::string(argv[2]) == name) run(name, rows);
}
