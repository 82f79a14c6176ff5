// The spectra's parts on their own: the transform against the definition,
// its factors, the segment length a resolution gives, and Welch's sums over
// rows that come in batches of any size, with breaks and bad values.
// (Against SciPy, end to end: welch_vs_scipy.py.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "fft.h"
#include "passes.h"
#include "welch.h"

namespace {

std::vector<double> noise(int n, unsigned seed) {
    std::mt19937_64 rng(seed);
    std::normal_distribution<double> g;
    std::vector<double> x(static_cast<std::size_t>(n));
    for (double &v : x) v = g(rng);
    return x;
}

}  // namespace

// Every length from 2 to 4096 against the DFT summed in long double, its
// factors exact: within a few units of rounding of the largest bin; the
// squared magnitudes are those of the same bins.
TEST(Transform, AgreesWithTheDefinition) {
    for (int n = 2; n <= 4096; n *= 2) {
        SCOPED_TRACE(n);
        const std::vector<double> x = noise(n, static_cast<unsigned>(n));
        real_fft f(n);
        std::vector<double> re(static_cast<std::size_t>(n / 2 + 1)), im(re.size()), p(re.size(), 0.0);
        f.transform(x.data(), re.data(), im.data());
        f.add_power(x.data(), p.data());
        const long double pi = 3.141592653589793238462643383279502884L;
        double worst = 0, peak = 0;
        for (int k = 0; k <= n / 2; ++k) {
            long double sr = 0, si = 0;
            for (int j = 0; j < n; ++j) {
                const long double a = 2 * pi * static_cast<long double>((static_cast<long long>(j) * k) % n) / n;
                sr += x[static_cast<std::size_t>(j)] * std::cos(a);
                si -= x[static_cast<std::size_t>(j)] * std::sin(a);
            }
            const std::size_t i = static_cast<std::size_t>(k);
            worst = std::fmax(worst, static_cast<double>(std::hypot(re[i] - sr, im[i] - si)));
            peak = std::fmax(peak, static_cast<double>(std::hypot(sr, si)));
            EXPECT_NEAR(p[i], re[i] * re[i] + im[i] * im[i], 1e-13 * (re[i] * re[i] + im[i] * im[i]) + 1e-300);
        }
        EXPECT_LE(worst, 1e-15 * peak * std::log2(2.0 * n)) << "worst " << worst << " of " << peak;
        // DC and Nyquist are real.
        EXPECT_EQ(im[0], 0.0);
        EXPECT_EQ(im[static_cast<std::size_t>(n / 2)], 0.0);
    }
}

// A segment windowed and transformed where it lies, its power in the half
// transform's order, is the same doubles as the segment formed first and
// transformed in order; the slots are each bin's once.
TEST(Transform, SlotsHoldTheSamePowers) {
    for (int n = 2; n <= 4096; n *= 2) {
        SCOPED_TRACE(n);
        const std::vector<double> v = noise(n, static_cast<unsigned>(n) + 7), w = noise(n, static_cast<unsigned>(n) + 8);
        const double mean = 0.3;
        std::vector<double> x(static_cast<std::size_t>(n));
        for (std::size_t i = 0; i < x.size(); ++i) x[i] = (v[i] - mean) * w[i];
        // The halves apart, the second first, as a ring of two holds them.
        std::vector<double> ring(v.begin() + n / 2, v.end());
        ring.insert(ring.end(), v.begin(), v.begin() + n / 2);
        std::vector<double> we, wo;  // the window split, as add_power_slots takes it
        for (int i = 0; i < n; ++i) (i % 2 ? wo : we).push_back(w[static_cast<std::size_t>(i)]);
        real_fft f(n);
        std::vector<double> p(static_cast<std::size_t>(n / 2 + 1), 1.0), slots(p.size(), 1.0);
        for (int twice = 0; twice < 2; ++twice) {
            f.add_power(x.data(), p.data());
            f.add_power_slots(ring.data() + n / 2, ring.data(), mean, we.data(), wo.data(), slots.data());
        }
        std::vector<int> seen(p.size(), 0);
        for (int k = 0; k <= n / 2; ++k) {
            const int j = power_slot(k, n);
            ASSERT_GE(j, 0);
            ASSERT_LE(j, n / 2);
            ++seen[static_cast<std::size_t>(j)];
            EXPECT_EQ(std::memcmp(&slots[static_cast<std::size_t>(j)], &p[static_cast<std::size_t>(k)], sizeof(double)), 0)
                << "bin " << k << ": " << slots[static_cast<std::size_t>(j)] << " against " << p[static_cast<std::size_t>(k)];
        }
        for (int c : seen) EXPECT_EQ(c, 1);
    }
}

// The passes built plainly and for AVX2 (where this machine runs it) give
// the same bits, from values at addresses that are not a
// vector's multiple; and forming a windowed segment as the first pass reads
// it gives the bits of forming it first.
TEST(Transform, EveryBuildOfThePassesTheSameBits) {
    const fft_way ways[] = {fft_way::plain, fft_way::avx2};
    for (int h = 1; h <= 8192; h *= 2) {
        SCOPED_TRACE(h);
        std::vector<double> twr(static_cast<std::size_t>(h)), twi(twr.size());
        for (int m = 1; m < h; m *= 2)
            for (int j = 0; j < m; ++j) {
                double c, s;
                unit_root(j, 2 * m, &c, &s);
                twr[static_cast<std::size_t>(m + j)] = c;
                twi[static_cast<std::size_t>(m + j)] = -s;
            }
        // One double in: no buffer starts on a 32-byte boundary. (One to
        // spare at the end: for h = 1 the pair formed below reads one
        // value past the second half.)
        const std::vector<double> v = noise(2 * h + 2, static_cast<unsigned>(h)), w = noise(2 * h + 1, 99);
        const double mean = 0.25;
        const double *lo = v.data() + 1, *hi = lo + h;
        std::vector<double> formed_r(static_cast<std::size_t>(h) + 1), formed_i(formed_r.size());
        std::vector<double> we(formed_r.size()), wo(formed_r.size());
        for (int j = 0; j < h; ++j) {
            const std::size_t J = static_cast<std::size_t>(j) + 1;
            we[J] = w[2 * J - 1];
            wo[J] = w[2 * J];
            const double *x = j < h / 2 ? lo + 2 * j : hi + 2 * (j - h / 2);
            formed_r[J] = (x[0] - mean) * we[J];
            formed_i[J] = (x[1] - mean) * wo[J];
        }
        std::vector<double> want_r = formed_r, want_i = formed_i;
        fft_passes(want_r.data() + 1, want_i.data() + 1, twr.data(), twi.data(), h, fft_way::plain);
        for (fft_way way : ways) {
            if (!fft_way_runs(way)) continue;
            SCOPED_TRACE(static_cast<int>(way));
            std::vector<double> r = formed_r, i = formed_i;
            fft_passes(r.data() + 1, i.data() + 1, twr.data(), twi.data(), h, way);
            EXPECT_EQ(std::memcmp(r.data(), want_r.data(), r.size() * sizeof(double)), 0);
            EXPECT_EQ(std::memcmp(i.data(), want_i.data(), i.size() * sizeof(double)), 0);
            if (h < 16) continue;
            std::fill(r.begin(), r.end(), 0.0);
            std::fill(i.begin(), i.end(), 0.0);
            fft_passes_windowed(lo, hi, mean, we.data() + 1, wo.data() + 1, r.data() + 1, i.data() + 1, twr.data(),
                                twi.data(), h, way);
            EXPECT_EQ(std::memcmp(r.data(), want_r.data(), r.size() * sizeof(double)), 0);
            EXPECT_EQ(std::memcmp(i.data(), want_i.data(), i.size() * sizeof(double)), 0);
        }
    }
}

// A cosine on bin b gives n/2 there and (to rounding) nothing elsewhere.
TEST(Transform, CosineOnABin) {
    const int n = 1024;
    for (int b : {1, 7, 100, 511}) {
        std::vector<double> x(n);
        for (int j = 0; j < n; ++j) {
            double c, s;
            unit_root(static_cast<std::int64_t>(b) * j, n, &c, &s);
            x[static_cast<std::size_t>(j)] = c;
        }
        std::vector<double> p(n / 2 + 1, 0.0);
        real_fft(n).add_power(x.data(), p.data());
        for (int k = 0; k <= n / 2; ++k)
            EXPECT_NEAR(p[static_cast<std::size_t>(k)], k == b ? n * n / 4.0 : 0.0, k == b ? 1e-13 * n * n : 1e-20 * n * n)
                << b << " " << k;
    }
}

// The factors: exact at quarter turns, mirrored angles of equal magnitude,
// and of the accuracy of the library's own cos and sin.
TEST(Transform, UnitRoots) {
    for (std::int64_t n : {8, 64, 2048, 1 << 20}) {
        double c, s;
        const double want[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
        for (int q = 0; q < 4; ++q) {
            unit_root(q * n / 4, n, &c, &s);
            EXPECT_EQ(c, want[q][0]);
            EXPECT_EQ(s, want[q][1]);
        }
        for (std::int64_t k = 1; k < n; k += n / 8 + 1) {
            double c2, s2, c3, s3;
            unit_root(k, n, &c, &s);
            unit_root(n - k, n, &c2, &s2);
            unit_root(n / 4 - k, n, &c3, &s3);
            EXPECT_EQ(c, c2);
            EXPECT_EQ(s, -s2);
            EXPECT_EQ(c, s3);
            EXPECT_EQ(s, c3);
            const long double a = 2 * 3.141592653589793238462643383279502884L * k / n;
            EXPECT_NEAR(c, static_cast<double>(std::cos(a)), 2.3e-16);
            EXPECT_NEAR(s, static_cast<double>(std::sin(a)), 2.3e-16);
        }
    }
}

// The segment for a resolution: the power of two nearest rate/df on a log
// scale; none at or above the Nyquist frequency, none over 2^20 points.
TEST(Welch, SegmentForAResolution) {
    const struct {
        double rate, df;
        int points;
    } cases[] = {
        {1000, 1000.0 / 2048, 2048},  {1000, 1, 1024},       {1000, 500, 0},
        {1000, 600, 0},               {1000, 499, 2},        {1000, 1000.0 / 3, 4},
        {1024, 1024 / 1448.0, 1024},  {1024, 1024 / 1449.0, 2048},
        {1000, 1000.0 / (1 << 20), 1 << 20}, {1000, 1000.0 / 1482910, 1 << 20}, {1000, 1000.0 / 1482911, -1},
        {1000, 1e-9, -1},
    };
    for (const auto &c : cases) EXPECT_EQ(psd_points(c.rate, c.df), c.points) << c.rate << " " << c.df;
}

// The sums do not depend on how the rows are cut into batches; a segment
// that holds a bad value or spans a break is left out, one whose first row
// follows a break is not.
TEST(Welch, BatchesBreaksAndBadValues) {
    const int n = 64, rows = 1000;
    std::vector<double> x = noise(rows, 5);
    x[700] = std::nan("");
    std::vector<unsigned char> missing(rows, 0);
    missing[900] = 1;
    // Breaks: the steps into rows 256 (a segment starts there) and 300.
    std::vector<std::int64_t> breaks(rows);
    for (int r = 0; r < rows; ++r) breaks[static_cast<std::size_t>(r)] = r >= 300 ? 300 : r >= 256 ? 256 : -1;
    welch whole(1, n, 100.0);
    whole.feed(1, x.data(), 2.0, missing.data(), rows, 0, breaks.data());
    for (int cut : {1, 7, 32, 64, 333}) {
        welch parts(1, n, 100.0);
        for (int r = 0; r < rows; r += cut) {
            const int m = std::min(cut, rows - r);
            parts.feed(1, x.data() + r, 2.0, missing.data() + r, m, r, breaks.data() + r);
        }
        EXPECT_EQ(std::memcmp(parts.channel(1).power.data(), whole.channel(1).power.data(), sizeof(double) * (n / 2 + 1)), 0)
            << cut;
        EXPECT_EQ(parts.channel(1).used, whole.channel(1).used);
        EXPECT_EQ(parts.channel(1).values, whole.channel(1).values);
    }
    // Segments start every 32 rows: 30 whole ones in 1000 rows. Left out:
    // those with the step into 256 inside (the one starting at 224; not
    // the one starting at 256), into 300 (256, 288), holding row 700 (640,
    // 672) or row 900 (864, 896).
    const welch_channel &c = whole.channel(1);
    EXPECT_EQ(c.used + c.left_out, 30);
    EXPECT_EQ(c.left_out, 7);
    EXPECT_EQ(c.values, rows - 2);
}

// A recording shorter than its segment holds no more than its rows (a
// segment of 2^20 points is 8 MiB a channel), and no sums before a segment;
// values whose squares pass the doubles give no rms of the values, not 0.
TEST(Welch, ShortRecordingAndHugeValues) {
    const int n = PSD_MAX_POINTS;
    welch w(2, n, 1000.0);
    std::vector<double> a(600), b(600);
    std::vector<std::int64_t> breaks(600, -1);
    for (int i = 0; i < 600; ++i) {
        a[static_cast<std::size_t>(i)] = (i % 2 ? 1.0 : -1.0) * 9e307;
        b[static_cast<std::size_t>(i)] = (i % 2 ? 1.0 : -1.0) * 3.0;
    }
    w.feed(1, a.data(), 1.0, nullptr, 600, 0, breaks.data());
    w.feed(2, b.data(), 1.0, nullptr, 600, 0, breaks.data());
    for (int k = 1; k <= 2; ++k) {
        EXPECT_LE(w.channel(k).seg.size(), 2048u);
        EXPECT_TRUE(w.channel(k).power.empty());
        EXPECT_TRUE(w.density(k).empty());
    }
    EXPECT_TRUE(std::isnan(w.value_rms(1)));
    EXPECT_DOUBLE_EQ(w.value_rms(2), 3.0);
}
