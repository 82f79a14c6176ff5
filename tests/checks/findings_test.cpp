// The checks alone: batches made here, fed through the checks' sink as the
// conversion feeds them, and what they found read back as data.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <vector>

#include "checks.h"
#include "checks_feed.h"

namespace {

constexpr int ROWS = 20000;

// Rows of `nch` channels, value(k, row) each, stamped 1 ms apart but for
// the steps `skip` adds, fed batch by batch.
template <class Value, class Skip>
std::vector<finding> feed(int nch, Value value, Skip skip, std::vector<finding> *time_base) {
    checks_feed f(nch, ROWS);
    batch &b = f.b;
    const time_column &column = f.column;
    const std::unique_ptr<sink> &checks = f.checks;
    double ms = 0.0;
    for (int row0 = 0; row0 < ROWS; row0 += BATCH) {
        b.row0 = row0;
        b.n = std::min(BATCH, ROWS - row0);
        for (int r = 0; r < b.n; ++r) {
            const int row = row0 + r;
            ms += row == 0 ? 0.0 : 1.0 + skip(row);
            b.stamp[r] = ms;
            b.time[r] = column.time_of(row);
            b.supplied[r] = static_cast<unsigned char>(nch + 1);
            for (int k = 1; k <= nch; ++k) b.val[k][r] = value(k, row);
        }
        const std::string *failed = nullptr;
        EXPECT_EQ(checks->channels(b, 1, nch, &failed), 0);
        EXPECT_EQ(checks->rows(b, &failed), 0);
    }
    *time_base = found_in_time_base();
    return found_in_channels();
}

// Rounded to the six decimals the channel files hold, as the recorder's
// own values are.
double six(double x) { return std::nearbyint(x * 1e6) / 1e6; }

}  // namespace

// A clipped sine is found clipped at both rails, with the samples there and
// the first of them; a clean sine gives nothing; a constant is flat.
TEST(Findings, ClippedSineCleanSineAndConstant) {
    const double rail = 0.8;
    auto value = [&](int k, int row) {
        const double s = six(std::sin(2.0 * M_PI * row / 500.0));
        if (k == 1) return std::fmax(-rail, std::fmin(rail, s));
        if (k == 2) return s;
        return 0.25;
    };
    std::vector<finding> tb;
    const std::vector<finding> found = feed(3, value, [](int) { return 0.0; }, &tb);
    EXPECT_TRUE(tb.empty());

    long long top = 0, bottom = 0;
    int first_top = -1, first_bottom = -1;
    for (int row = 0; row < ROWS; ++row) {
        const double s = six(std::sin(2.0 * M_PI * row / 500.0));
        if (s >= rail && top++ == 0) first_top = row;
        if (s <= -rail && bottom++ == 0) first_bottom = row;
    }
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].kind, finding_kind::clipped);
    EXPECT_EQ(found[0].channel, 1);
    EXPECT_TRUE(found[0].top);
    EXPECT_EQ(found[0].value, rail);
    EXPECT_EQ(found[0].band, 1);
    EXPECT_EQ(found[0].count, top);
    EXPECT_EQ(found[0].line, 1 + first_top);
    EXPECT_DOUBLE_EQ(found[0].time, first_top * 0.001);
    EXPECT_EQ(found[1].kind, finding_kind::clipped);
    EXPECT_FALSE(found[1].top);
    EXPECT_EQ(found[1].value, -rail);
    EXPECT_EQ(found[1].count, bottom);
    EXPECT_EQ(found[1].line, 1 + first_bottom);
    EXPECT_EQ(found[2].kind, finding_kind::flat);
    EXPECT_EQ(found[2].channel, 3);
}

// An 8-bit converter's clipped sine (its codes, -0 among them), found
// clipped at both rails with every sample there counted: as it is; with a
// sample that is no number every 3001 rows; with a value between two codes
// from row 15000 on, every 7 rows (the levels found one sample at a time
// from there, in the batch where it first comes).
TEST(Findings, ClippedConverterCodesCountedWhateverComesBetween) {
    const double step = 0.078125;
    const int rail = 10;
    auto code = [&](int row) { return std::fmax(-rail, std::fmin(rail, std::nearbyint(13.0 * std::sin(2.0 * M_PI * row / 500.0)))); };
    auto value = [&](int k, int row) -> double {
        if (k == 2 && row % 3001 == 7) return NAN;
        if (k == 3 && row >= 15000 && row % 7 == 0) return 0.01;
        return step * code(row);
    };
    std::vector<finding> tb;
    std::vector<finding> found;
    for (const finding &f : feed(3, value, [](int) { return 0.0; }, &tb))
        if (f.kind == finding_kind::clipped) found.push_back(f);
    ASSERT_EQ(found.size(), 6u);
    for (int k = 1; k <= 3; ++k) {
        long long top = 0, bottom = 0;
        int first_top = -1, first_bottom = -1;
        for (int row = 0; row < ROWS; ++row) {
            const double v = value(k, row);
            if (v == step * rail && top++ == 0) first_top = row;
            if (v == -step * rail && bottom++ == 0) first_bottom = row;
        }
        const finding &t = found[static_cast<std::size_t>(2 * (k - 1))], &b = found[static_cast<std::size_t>(2 * k - 1)];
        EXPECT_EQ(t.kind, finding_kind::clipped);
        EXPECT_EQ(t.channel, k);
        EXPECT_TRUE(t.top);
        EXPECT_EQ(t.value, step * rail);
        EXPECT_EQ(t.band, 1);
        EXPECT_EQ(t.count, top);
        EXPECT_EQ(t.line, 1 + first_top);
        EXPECT_EQ(b.kind, finding_kind::clipped);
        EXPECT_EQ(b.channel, k);
        EXPECT_FALSE(b.top);
        EXPECT_EQ(b.value, -step * rail);
        EXPECT_EQ(b.band, 1);
        EXPECT_EQ(b.count, bottom);
        EXPECT_EQ(b.line, 1 + first_bottom);
    }
}

namespace {

// Rails of a few samples, against the tail next inside them: an 8-bit
// converter's codes, a wide middle (codes -60..60, most samples) and tails
// out to the rails at +-100 whose codes 1..16 inside hold a sample every
// other code and 17..32 inside two each: a tail thinning out to the rail.
// Each value's samples are spread over the rows (a stride through them),
// but for the rail held in one run, crept up to (a level, not a rail; a
// run reached by a leap is a shock cut at a limit, clipped).
struct tail_case {
    const char *what;
    int top, bottom;          // samples at the rails
    int near_top;             // samples a code at codes 1..16 inside the top rail (0: every other code one)
    bool held;                // the top rail's samples in one run
    int want_top, want_bottom;  // clipped findings wanted: 1 or 0
};

std::vector<int> tail_codes(const tail_case &c) {
    std::vector<int> list;
    auto put = [&](int code, int n) { list.insert(list.end(), static_cast<std::size_t>(n), code); };
    put(100, c.top);
    put(-100, c.bottom);
    for (int d = 1; d <= 32; ++d) {
        const int near = d <= 16 ? (c.near_top ? c.near_top : d % 2) : 2;
        put(100 - d, near);
        put(-100 + d, d <= 16 ? d % 2 : 2);
    }
    for (int i = 0; static_cast<int>(list.size()) < ROWS; ++i) put(-60 + i % 121, 1);
    std::vector<int> rows(static_cast<std::size_t>(ROWS));
    for (int i = 0; i < ROWS; ++i) rows[static_cast<std::size_t>(i) * 7919 % ROWS] = list[static_cast<std::size_t>(i)];
    if (!c.held) return rows;
    // The top rail's samples in rows 1000.. in a row, come to from the code
    // next inside (row 999); the others in their order around them.
    std::vector<int> rest, held(static_cast<std::size_t>(ROWS));
    bool next_taken = false;
    for (int v : rows)
        if (v != 100 && !(v == 99 && !next_taken && (next_taken = true))) rest.push_back(v);
    for (int r = 0, i = 0; r < ROWS; ++r)
        held[static_cast<std::size_t>(r)] = r == 999 ? 99 : r >= 1000 && r < 1000 + c.top ? 100 : rest[static_cast<std::size_t>(i++)];
    return held;
}

}  // namespace

TEST(Findings, RailsOfFewSamplesAgainstTheTailInside) {
    const tail_case cases[] = {
        {"seven at the top rail over a thinning tail", 7, 1, 0, false, 1, 0},
        {"two at the top rail: a tail's last code", 2, 1, 0, false, 0, 0},
        {"seven at the top rail over a tail growing towards it (a peak)", 7, 1, 3, false, 0, 0},
        {"seven at the top rail in one run, crept up to", 7, 1, 0, true, 0, 0},
        {"four at each rail: too few alone, enough both together", 4, 4, 0, false, 1, 1},
        {"three at one rail, two at the other: too few together", 3, 2, 0, false, 0, 0},
    };
    const int n = static_cast<int>(std::size(cases));
    std::vector<std::vector<int>> codes;
    for (const tail_case &c : cases) codes.push_back(tail_codes(c));
    const double step = 0.0078125;
    std::vector<finding> tb;
    const std::vector<finding> found =
        feed(n, [&](int k, int row) { return step * codes[static_cast<std::size_t>(k - 1)][static_cast<std::size_t>(row)]; },
             [](int) { return 0.0; }, &tb);
    for (int k = 1; k <= n; ++k) {
        const tail_case &c = cases[k - 1];
        SCOPED_TRACE(c.what);
        int top = 0, bottom = 0;
        for (const finding &f : found)
            if (f.channel == k && f.kind == finding_kind::clipped) {
                ++(f.top ? top : bottom);
                EXPECT_EQ(f.band, 1);
                EXPECT_EQ(f.count, f.top ? c.top : c.bottom);
                EXPECT_EQ(f.value, (f.top ? 100 : -100) * step);
            }
        EXPECT_EQ(top, c.want_top);
        EXPECT_EQ(bottom, c.want_bottom);
    }
}

// A normal tail, made without chance (each row a quantile of the normal
// distribution, 28 codes to one SD), its last `top` and `bottom` samples
// cut to the value next inside them. The straight trace of step 6 lies
// above a normal tail; what the normal distribution puts at the extreme
// sees a few samples piled there, and a clean tail stays clean.
TEST(Findings, FewAtTheRailsOfANormalTail) {
    auto quantile = [](double p) {
        double lo = -10.0, hi = 10.0;
        for (int i = 0; i < 200; ++i) {
            const double m = 0.5 * (lo + hi);
            (0.5 * std::erfc(-m / std::sqrt(2.0)) < p ? lo : hi) = m;
        }
        return 0.5 * (lo + hi);
    };
    struct cut {
        const char *what;
        int top, bottom;
        bool clipped;
    } cuts[] = {{"four at the top, three at the bottom", 4, 3, true}, {"none cut", 0, 0, false}};
    std::vector<int> sorted(static_cast<std::size_t>(ROWS));
    for (int i = 0; i < ROWS; ++i)
        sorted[static_cast<std::size_t>(i)] = static_cast<int>(std::nearbyint(28.0 * quantile((i + 0.5) / ROWS)));
    std::vector<std::vector<int>> codes;
    for (const cut &c : cuts) {
        std::vector<int> v = sorted, rows(static_cast<std::size_t>(ROWS));
        for (int i = 0; i < c.top; ++i) v[static_cast<std::size_t>(ROWS - 1 - i)] = v[static_cast<std::size_t>(ROWS - 1 - c.top)] + 1;
        for (int i = 0; i < c.bottom; ++i) v[static_cast<std::size_t>(i)] = v[static_cast<std::size_t>(c.bottom)] - 1;
        for (int i = 0; i < ROWS; ++i) rows[static_cast<std::size_t>(i) * 7919 % ROWS] = v[static_cast<std::size_t>(i)];
        codes.push_back(rows);
    }
    const double step = 0.0078125;
    std::vector<finding> tb;
    const std::vector<finding> found =
        feed(static_cast<int>(std::size(cuts)),
             [&](int k, int row) { return step * codes[static_cast<std::size_t>(k - 1)][static_cast<std::size_t>(row)]; },
             [](int) { return 0.0; }, &tb);
    for (int k = 1; k <= static_cast<int>(std::size(cuts)); ++k) {
        const cut &c = cuts[k - 1];
        SCOPED_TRACE(c.what);
        int top = 0, bottom = 0;
        for (const finding &f : found)
            if (f.channel == k && f.kind == finding_kind::clipped) {
                ++(f.top ? top : bottom);
                EXPECT_EQ(f.count, f.top ? c.top : c.bottom);
            }
        EXPECT_EQ(top, c.clipped ? 1 : 0);
        EXPECT_EQ(bottom, c.clipped ? 1 : 0);
    }
}

// Five samples lost after row 1000: one step off the interval, at its line
// and time, six intervals long; the time column, counted by rows, drifts.
TEST(Findings, LostSamplesInTheTimeBase) {
    std::vector<finding> tb;
    feed(1, [](int, int row) { return six(std::sin(row * 0.01)); }, [](int row) { return row == 1000 ? 5.0 : 0.0; },
         &tb);
    ASSERT_EQ(tb.size(), 2u);
    EXPECT_EQ(tb[0].kind, finding_kind::irregular_steps);
    EXPECT_EQ(tb[0].count, 1);
    EXPECT_EQ(tb[0].line, 1001);
    EXPECT_DOUBLE_EQ(tb[0].time, 1.0);
    EXPECT_EQ(tb[0].value, 6.0);
    EXPECT_EQ(tb[0].other, 1.0);
    EXPECT_EQ(tb[1].kind, finding_kind::drift);
    EXPECT_EQ(tb[1].line, 1);
    EXPECT_EQ(tb[1].line_to, ROWS);
}

// A sine sampled at a rate that is no multiple of its frequency (1 radian a
// sample: a 1000 rad/s calibrator at 1000 samples/s) comes back near its
// peaks at a few phases only, in lines of values far apart: no rail. Cut at
// 0.95 of its amplitude it is clipped at both rails.
TEST(Findings, SineOfARadianASampleIsNoRail) {
    const double rail = 0.95;
    auto value = [&](int k, int row) {
        const double s = six(std::sin(static_cast<double>(row)));
        if (k == 1) return s;
        if (k == 2) return six(0.5 * std::sin(static_cast<double>(row)));
        return std::fmax(-rail, std::fmin(rail, s));
    };
    std::vector<finding> tb;
    const std::vector<finding> found = feed(3, value, [](int) { return 0.0; }, &tb);
    EXPECT_TRUE(tb.empty());
    ASSERT_EQ(found.size(), 2u);
    for (const finding &f : found) {
        EXPECT_EQ(f.kind, finding_kind::clipped);
        EXPECT_EQ(f.channel, 3);
        EXPECT_EQ(std::fabs(f.value), rail);
    }
}
