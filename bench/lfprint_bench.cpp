// ns per value of the channel lines: one "%lf" (the exact formatter, the
// fast one, snprintf) and whole columns of lines (the row loop of before,
// the scalar and the AVX2 column printers), on recorder-like values.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "lfprint.h"

namespace {

constexpr int ROWS = 8192;  // a batch

// Readings as a recorder writes them (six decimals, or seven significant
// digits, read back), around 0.4 V.
std::vector<double> readings(bool sci = false) {
    std::mt19937_64 rng(3);
    std::normal_distribution<double> noise(0.0, 0.02);
    std::vector<double> v(ROWS);
    for (int r = 0; r < ROWS; ++r) {
        const double x = 0.4 * std::sin(0.001 * r) + noise(rng);
        char b[32];
        std::snprintf(b, sizeof b, sci ? "%.6e" : "%.6f", x);
        v[r] = std::strtod(b, nullptr);
    }
    return v;
}

void BM_one_value(benchmark::State &st, char *(*f)(char *, double)) {
    const auto v = readings();
    std::size_t i = 0;
    char b[FORMAT_LF_MAX];
    for (auto _ : st) {
        benchmark::DoNotOptimize(f(b, 9.81 * v[i++ & (ROWS - 1)]));
        benchmark::ClobberMemory();
    }
}
char *libc(char *b, double x) { return b + std::snprintf(b, FORMAT_LF_MAX, "%lf", x); }

struct column_input {
    std::vector<double> raw = readings();
    std::vector<char> times;
    std::vector<unsigned> tpos;
    std::vector<char> out = std::vector<char>(static_cast<std::size_t>(ROWS) * 64 + LF_COLUMN_ROOM);
    column_input() {
        char b[FORMAT_LF_MAX];
        for (int r = 0; r < ROWS; ++r) {
            tpos.push_back(static_cast<unsigned>(times.size()));
            times.push_back(' ');
            times.insert(times.end(), b, format_lf(b, r * 0.0002));
            times.push_back(' ');
        }
        tpos.push_back(static_cast<unsigned>(times.size()));
        times.resize(times.size() + 16);
    }
    double scale = 9.81;  // G per volt: lines of about -5 to 5 (one integer digit)
    lf_column col() const { return {times.data(), tpos.data(), raw.data(), scale, ROWS}; }
};

// The row loop the channels had: time text, format_lf, line end.
int row_loop(const lf_column &col, int row, char **po, const char *) {
    char *o = *po;
    for (int c = row; c < col.n; ++c) {
        const unsigned tl = col.tpos[c + 1] - col.tpos[c];
        std::memcpy(o, col.times + col.tpos[c], tl);
        o = format_lf(o + tl, col.scale * col.raw[c]);
        std::memcpy(o, LINE_END, LINE_END_LEN);
        o += LINE_END_LEN;
    }
    *po = o;
    return col.n;
}

void BM_column(benchmark::State &st, int (*p)(const lf_column &, int, char **, const char *), double scale = 9.81,
               bool sci = false) {
    if (p == lfprint_detail::print_column_avx2 && !have_avx2()) {
        st.SkipWithError("no AVX2");
        return;
    }
    column_input in;
    in.scale = scale;
    in.raw = readings(sci);
    const lf_column col = in.col();
    for (auto _ : st) {
        char *o = in.out.data();
        p(col, 0, &o, in.out.data() + in.out.size() - LF_COLUMN_ROOM);
        benchmark::DoNotOptimize(o);
        benchmark::ClobberMemory();
    }
    st.SetItemsProcessed(st.iterations() * ROWS);
}

BENCHMARK_CAPTURE(BM_one_value, format_lf, format_lf);
BENCHMARK_CAPTURE(BM_one_value, print_lf, print_lf);
BENCHMARK_CAPTURE(BM_one_value, snprintf, libc);
BENCHMARK_CAPTURE(BM_column, row_loop_format_lf, row_loop);
BENCHMARK_CAPTURE(BM_column, scalar, lfprint_detail::print_column_scalar);
BENCHMARK_CAPTURE(BM_column, avx2, lfprint_detail::print_column_avx2);
// Lines of about -500 to 500: integer parts of one to three digits.
BENCHMARK_CAPTURE(BM_column, row_loop_format_lf_x1000, row_loop, 1000.0);
BENCHMARK_CAPTURE(BM_column, scalar_x1000, lfprint_detail::print_column_scalar, 1000.0);
BENCHMARK_CAPTURE(BM_column, avx2_x1000, lfprint_detail::print_column_avx2, 1000.0);
// Readings of seven significant digits ("%e" read back).
BENCHMARK_CAPTURE(BM_column, scalar_sci, lfprint_detail::print_column_scalar, 9.81, true);
BENCHMARK_CAPTURE(BM_column, avx2_sci, lfprint_detail::print_column_avx2, 9.81, true);
BENCHMARK_CAPTURE(BM_column, avx2_sci_x7, lfprint_detail::print_column_avx2, 7.0, true);
BENCHMARK_CAPTURE(BM_column, avx2_sci_x1, lfprint_detail::print_column_avx2, 1.0, true);
BENCHMARK_CAPTURE(BM_column, avx2_x1, lfprint_detail::print_column_avx2, 1.0, false);
BENCHMARK_CAPTURE(BM_column, avx2_x7, lfprint_detail::print_column_avx2, 7.0, false);

}  // namespace

BENCHMARK_MAIN();
