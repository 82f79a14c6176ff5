// ns per number: tarnvel's reader and printer against the C library.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "numio.h"
#include "record.h"

namespace {

// Makes 4096 texts of normal numbers (sd 0.3) printed with fmt from a fixed seed, so every run
// parses the same tokens; 4096 is a power of two, so the loops below cycle through them with i &
// 4095.
std::vector<std::string> tokens(const char *fmt) {
    std::mt19937_64 rng(1);
    std::normal_distribution<double> d(0, 0.3);
    std::vector<std::string> v;
    char b[64];
    for (int i = 0; i < 4096; ++i) {
        std::snprintf(b, sizeof b, fmt, d(rng));
        v.push_back(b);
    }
    return v;
}

// The printers' inputs: 4096 values of sd 3 from seed 2, so some integer parts have two digits
// (about 1 value in 370 lies beyond 10 in magnitude).
std::vector<double> values() {
    std::mt19937_64 rng(2);
    std::normal_distribution<double> d(0, 3);
    std::vector<double> v(4096);
    for (double &x : v) x = d(rng);
    return v;
}

// DoNotOptimize on v keeps the parse from being dropped as unused; the end pointer is not looked
// at.
void BM_scan_lf(benchmark::State &st, const char *fmt) {
    auto t = tokens(fmt);
    std::size_t i = 0;
    for (auto _ : st) {
        double v;
        const char *e;
        scan_lf(t[i++ & 4095].c_str(), &v, &e);
        benchmark::DoNotOptimize(v);
    }
}
void BM_strtod(benchmark::State &st, const char *fmt) {
    auto t = tokens(fmt);
    std::size_t i = 0;
    for (auto _ : st) benchmark::DoNotOptimize(std::strtod(t[i++ & 4095].c_str(), nullptr));
}
void BM_sscanf(benchmark::State &st, const char *fmt) {
    auto t = tokens(fmt);
    std::size_t i = 0;
    for (auto _ : st) {
        double v;
        std::sscanf(t[i++ & 4095].c_str(), "%lf", &v);
        benchmark::DoNotOptimize(v);
    }
}
// ClobberMemory makes the bytes written into b count as observed, so the formatting cannot be
// elided.
void BM_format_lf(benchmark::State &st) {
    auto v = values();
    std::size_t i = 0;
    char b[FORMAT_LF_MAX];
    for (auto _ : st) {
        benchmark::DoNotOptimize(format_lf(b, v[i++ & 4095]));
        benchmark::ClobberMemory();
    }
}
// The same values and buffer as BM_format_lf, through the C library's "%lf".
void BM_snprintf(benchmark::State &st) {
    auto v = values();
    std::size_t i = 0;
    char b[FORMAT_LF_MAX];
    for (auto _ : st) {
        benchmark::DoNotOptimize(std::snprintf(b, sizeof b, "%lf", v[i++ & 4095]));
        benchmark::ClobberMemory();
    }
}

// Whole recorder lines of nch channels, as the reader matches them: ns per
// value (the clock and the stamp counted with the line, not as values).
std::vector<char> record_lines(const char *fmt, std::vector<std::size_t> *starts, int nch = 20) {
    // Row r's clock is r / 5000 s (row 1023 gives +00:00:00.204600) and its stamp 12345.0 + 0.2 r;
    // each value follows one space.
    std::mt19937_64 rng(3);
    std::normal_distribution<double> d(0, 0.3);
    std::vector<char> text;
    char b[64];
    for (int r = 0; r < 1024; ++r) {
        starts->push_back(text.size());
        std::snprintf(b, sizeof b, "+00:00:%09.6f %.1f", r / 5000.0, 12345.0 + r * 0.2);
        text.insert(text.end(), b, b + std::strlen(b));
        for (int k = 0; k < nch; ++k) {
            std::snprintf(b, sizeof b, fmt, d(rng));
            text.push_back(' ');
            text.insert(text.end(), b, b + std::strlen(b));
        }
        // Each line ends in '\0', so a match given a line's start sees that line alone.
        text.push_back('\0');
    }
    // SCAN_PAD zero bytes are appended after the last line's terminator, so the buffer extends
    // that far beyond the final line's text.
    text.resize(text.size() + SCAN_PAD);
    return text;
}
template <int (*Match)(const char *, int, double *, std::ptrdiff_t, const char **)>
void BM_record_line(benchmark::State &st, const char *fmt, int nch) {
    std::vector<std::size_t> starts;
    const std::vector<char> text = record_lines(fmt, &starts, nch);
    // Room for nch + 1 fields when nch is at most 20, the largest count benchmarked below.
    double v[21];
    std::size_t i = 0;
    for (auto _ : st) {
        // Lines are taken in turn through i & 1023, the 1024 lines record_lines makes.
        benchmark::DoNotOptimize(Match(text.data() + starts[i++ & 1023], nch + 1, v, 1, nullptr));
        benchmark::ClobberMemory();
    }
    // Items are the nch values of a line only, so the reported rate is per value, as the comment
    // above record_lines says.
    st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations()) * nch);
}
void BM_match_record(benchmark::State &st, const char *fmt, int nch) { BM_record_line<match_record>(st, fmt, nch); }
void BM_padded_scalar(benchmark::State &st, const char *fmt, int nch) {
    BM_record_line<record_detail::match_record_padded_scalar>(st, fmt, nch);
}
void BM_padded_avx2(benchmark::State &st, const char *fmt, int nch) {
    BM_record_line<record_detail::match_record_padded_avx2>(st, fmt, nch);
}
// Each format goes through all three matchers; 20 channels for both formats, plus 3 for
// scientific, where a line is short.
BENCHMARK_CAPTURE(BM_match_record, fixed20, "%.6f", 20);
BENCHMARK_CAPTURE(BM_padded_scalar, fixed20, "%.6f", 20);
BENCHMARK_CAPTURE(BM_padded_avx2, fixed20, "%.6f", 20);
BENCHMARK_CAPTURE(BM_match_record, sci20, "%.6e", 20);
BENCHMARK_CAPTURE(BM_padded_scalar, sci20, "%.6e", 20);
BENCHMARK_CAPTURE(BM_padded_avx2, sci20, "%.6e", 20);
BENCHMARK_CAPTURE(BM_match_record, sci3, "%.6e", 3);
BENCHMARK_CAPTURE(BM_padded_scalar, sci3, "%.6e", 3);
BENCHMARK_CAPTURE(BM_padded_avx2, sci3, "%.6e", 3);
BENCHMARK_CAPTURE(BM_scan_lf, fixed, "%.6f");
BENCHMARK_CAPTURE(BM_strtod, fixed, "%.6f");
BENCHMARK_CAPTURE(BM_sscanf, fixed, "%.6f");
BENCHMARK_CAPTURE(BM_scan_lf, sci, "%.6e");
BENCHMARK_CAPTURE(BM_strtod, sci, "%.6e");
BENCHMARK_CAPTURE(BM_sscanf, sci, "%.6e");
BENCHMARK(BM_format_lf);
BENCHMARK(BM_snprintf);

}  // namespace

BENCHMARK_MAIN();
