// The plot: its aggregation against a direct one over every sample, what it
// must keep, the document's form, and a real renderer's picture of it
// against a picture of every sample.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plot.h"
#include "plot_testdata.h"

namespace {

// Gives channel k its rows in pieces of random sizes, as batches would.
void feed(int k, const series &s, double scale, std::mt19937 &rng, int most = 9000) {
    // Piece sizes run from 1 to `most`, both ends included, so bin edges fall anywhere inside a
    // batch. The same seed gives the same split, which the threaded test below relies on.
    std::uniform_int_distribution<int> piece(1, most);
    std::size_t i = 0;
    while (i < s.t.size()) {
        // The last piece is cut to the rows left, so the loop ends exactly at the series' end and
        // never reads past it.
        const int n = static_cast<int>(std::min<std::size_t>(piece(rng), s.t.size() - i));
        plot_add(k, s.t.data() + i, s.raw.data() + i, scale, n);
        i += n;
    }
}

// A value as the plot stores it: a float relative to the channel's first.
double stored(double x, double base) {
    // The difference from the base is taken before narrowing, so the float only has to hold the
    // difference. For example, with base 1000 and x = 1000.0007, the 0.0007 keeps its digits. A
    // float of 1000.0007 itself would fall on a grid about 6e-5 wide.
    double d = x - base;
    // Clamping keeps the narrowing cast inside float's range, so a difference such as 1e300
    // becomes ±FLT_MAX and not something the cast cannot represent.
    d = std::clamp(d, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX));
    return base + static_cast<double>(static_cast<float>(d));
}

// M4 straight from the definition: for each bin of `width` rows, the first
// and last samples with a number, and the first reaching the least and the
// greatest stored value, in row order.
std::vector<plot_bin> direct_m4(const series &s, double scale, std::int64_t width) {
    // The first pass finds the two bases independently: the first finite stamp and the first
    // finite scaled value. Both stay 0 when there is none, for example in a series of NaN only.
    double t0 = 0, v0 = 0;
    bool has_t0 = false, has_v0 = false;
    for (std::size_t i = 0; i < s.t.size(); ++i) {
        if (!has_t0 && std::isfinite(s.t[i])) t0 = s.t[i], has_t0 = true;
        const double v = scale * s.raw[i];
        if (!has_v0 && std::isfinite(v)) v0 = v, has_v0 = true;
    }
    std::vector<plot_bin> out;
    const std::int64_t n = static_cast<std::int64_t>(s.t.size());
    // Bins are runs of `width` consecutive rows counted by row, not by time. The last bin may be
    // shorter, e.g. 73 rows at width 2 give 37 bins, the last one holding a single row.
    for (std::int64_t b0 = 0; b0 < n; b0 += width) {
        plot_bin b{};
        b.empty = true;
        std::int64_t lo = -1, hi = -1;
        double qlo = 0, qhi = 0;
        // Rows whose scaled value is NaN or ±inf are skipped, so a bin holding only such rows
        // stays empty.
        for (std::int64_t i = b0; i < std::min(n, b0 + width); ++i) {
            const double v = scale * s.raw[i];
            if (!std::isfinite(v)) continue;
            const plot_vertex x{stored(s.t[i], t0), stored(v, v0)};
            // The first finite sample seeds first, lo and hi. The strict comparisons below then
            // keep the earliest row among equal values, which the many ties in the steps data
            // test.
            if (b.empty) b.first = x, b.empty = false, lo = hi = i, qlo = qhi = x.v;
            if (x.v < qlo) qlo = x.v, lo = i;
            if (x.v > qhi) qhi = x.v, hi = i;
            b.last = x;
        }
        if (!b.empty) {
            // The minimum and maximum are placed in row order. If the least value is at row 5 and
            // the greatest at row 3, a is the maximum and b the minimum. With one sample, a and b
            // are the same vertex.
            const plot_vertex L{stored(s.t[lo], t0), qlo}, H{stored(s.t[hi], t0), qhi};
            b.a = lo <= hi ? L : H;
            b.b = lo <= hi ? H : L;
        }
        out.push_back(b);
    }
    return out;
}

// The comparison is exact, with no tolerance, because the streaming bins must hold the very values
// the direct M4 stores.
bool same(const plot_vertex &a, const plot_vertex &b) { return a.t == b.t && a.v == b.v; }

// The folder under SCRATCH_DIR is created on each call if it is absent. It is returned as a string
// for the shell commands built from it.
std::string scratch() {
    const fs::path d = fs::path(SCRATCH_DIR) / "plot";
    fs::create_directories(d);
    return d.string();
}

void spit(const std::string &path, const std::string &text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// `command -v` runs through the shell and exits with 0 only when the tool is found on PATH.
bool have(const char *tool) { return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// xmllint's verdict on a document: "" when well-formed, else its complaint.
std::string xml_problems(const std::string &doc, const std::string &name) {
    const std::string path = scratch() + "/" + name + ".svg", err = path + ".err";
    spit(path, doc);
    // xmllint's complaints go to the .err file. Any non-zero status, including a failure to run at
    // all, is reported with that file's text.
    const int rc = std::system(("xmllint --noout '" + path + "' 2>'" + err + "'").c_str());
    if (rc == 0) return "";
    std::ifstream f(err);
    std::stringstream s;
    s << f.rdbuf();
    return "xmllint failed: " + s.str();
}

// Each channel gets scale 10, and the interval is 1 ms. Channel texts are left default, so each
// test fills only those it needs.
plot_info info_for(int nch, std::int64_t records) {
    plot_info in;
    in.input = "test.txt";
    in.records = records;
    in.interval_s = 0.001;
    in.scale.assign(nch, 10.0);
    in.ch.resize(nch);
    in.irregular = 0;
    return in;
}

// Numbers in the document's attributes that are no numbers.
bool has_bad_number(const std::string &doc) {
    // Each `="` opens an attribute value, which runs to the next quote. The value is lowercased,
    // so "NaN", "Inf" and "-INF" are all caught.
    for (std::size_t at = doc.find("=\""); at != std::string::npos; at = doc.find("=\"", at + 2)) {
        const std::size_t end = doc.find('"', at + 2);
        std::string v = doc.substr(at + 2, end - at - 2);
        for (char &c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (v.find("nan") != std::string::npos || v.find("inf") != std::string::npos) return true;
    }
    return false;
}

// ---- The aggregation against a direct M4 ----------------------------------

enum class data { steps, noise_on_offset, gaps };

// The seed fixes the data. Stamps start at 3 s, not 0, so the storing relative to the first stamp
// is exercised.
series make(std::int64_t rows, data kind, std::uint32_t seed) {
    std::mt19937 rng(seed);
    series s;
    s.t.resize(rows);
    s.raw.resize(rows);
    std::uniform_int_distribution<int> small(-40, 40);
    std::normal_distribution<double> noise(0.0, 1e-3);
    std::uniform_int_distribution<int> pick(0, 199);
    for (std::int64_t i = 0; i < rows; ++i) {
        s.t[i] = 0.001 * static_cast<double>(i) + 3.0;
        switch (kind) {
        case data::steps:  // few distinct values: ties everywhere
            // The values are the 81 multiples of 0.125 from -5 to 5.
            s.raw[i] = small(rng) / 8.0;
            break;
        case data::noise_on_offset:  // values a float relative to the first can't all tell apart
            s.raw[i] = 1000.0 + noise(rng);
            break;
        case data::gaps: {
            const int p = pick(rng);
            // Each of NaN, +inf and -inf turns up in about one row of 200.
            s.raw[i] = p == 0 ? NaN : p == 1 ? INF : p == 2 ? -INF : std::sin(0.01 * static_cast<double>(i)) + small(rng) / 64.0;
            break;
        }
        }
    }
    return s;
}

struct m4_case {
    const char *name;
    std::int64_t rows;
    std::int64_t hint;
};

void PrintTo(const m4_case &c, std::ostream *os) { *os << c.rows << " rows, size hint " << c.hint; }

class StreamingM4 : public ::testing::TestWithParam<m4_case> {};

TEST_P(StreamingM4, EqualsDirectM4OnTheFinalBins) {
    const m4_case c = GetParam();
    // plot_start is called afresh for each kind. The final check that channel 1 has zero rows
    // relies on that.
    for (data kind : {data::steps, data::noise_on_offset, data::gaps}) {
        SCOPED_TRACE(static_cast<int>(kind));
        // The seed depends on the row count, so each length gets its own data.
        const series s = make(c.rows, kind, 7 + static_cast<std::uint32_t>(c.rows));
        const double scale = 2.5;
        plot_start(3, c.hint);
        // The fixed seed gives the same piece sizes on every run, so a failure can be reproduced.
        std::mt19937 rng(11);
        feed(2, s, scale, rng);
        const plot_bins_view got = plot_bins(2);
        ASSERT_EQ(got.rows, c.rows);
        // One to two bins per pixel column once the rows fill them, whatever the hint.
        EXPECT_LE(got.rows, got.width * NBIN);
        // At width 1 the lower bound is not required: 72 rows fill far fewer than half the bins,
        // and that is allowed.
        if (got.width > 1) {
            EXPECT_GT(got.rows, got.width * NBIN / 2);
        }
        // The direct M4 uses the streaming result's own width, so the comparison is bin for bin.
        const std::vector<plot_bin> want = direct_m4(s, scale, got.width);
        ASSERT_EQ(got.bins.size(), want.size());
        int wrong = 0;
        // Reporting stops after five wrong bins to keep the output readable.
        for (std::size_t i = 0; i < want.size() && wrong < 5; ++i) {
            const plot_bin &g = got.bins[i], &w = want[i];
            // Empty bins are compared only on emptiness; their vertices carry nothing to check.
            const bool ok = g.empty == w.empty &&
                            (w.empty || (same(g.first, w.first) && same(g.a, w.a) && same(g.b, w.b) && same(g.last, w.last)));
            if (!ok) {
                ++wrong;
                ADD_FAILURE() << "bin " << i << " of " << want.size() << " (width " << got.width << "): got first ("
                              << g.first.t << ", " << g.first.v << ") a (" << g.a.t << ", " << g.a.v << ") b (" << g.b.t << ", "
                              << g.b.v << ") last (" << g.last.t << ", " << g.last.v << "); want (" << w.first.t << ", "
                              << w.first.v << ") (" << w.a.t << ", " << w.a.v << ") (" << w.b.t << ", " << w.b.v << ") ("
                              << w.last.t << ", " << w.last.v << ")";
            }
        }
        // The other channels were given nothing.
        EXPECT_EQ(plot_bins(1).rows, 0);
    }
}

// Rows per bin start at 1 whatever the size hint, and double with each
// merge of the bins (NBIN rows fill them).
INSTANTIATE_TEST_SUITE_P(Lengths, StreamingM4,
                         ::testing::Values(m4_case{"one_row", 1, -1}, m4_case{"two_rows", 2, -1},
                                           m4_case{"one_bin_wide", 72, 100000}, m4_case{"one_bin_and_a_row", 73, 100000},
                                           m4_case{"bins_full", NBIN, -1}, m4_case{"first_merge", NBIN + 1, -1},
                                           m4_case{"second_merge", 2 * NBIN + 1, -1},
                                           m4_case{"hint_short_by_half", 150001, 100000},
                                           m4_case{"odd_millions", 3000001, -1},
                                           m4_case{"odd_millions_hinted", 3000001, 3000000}),
                         [](const ::testing::TestParamInfo<m4_case> &i) { return std::string(i.param.name); });

// Channels given from several threads at once, as the formatting threads
// do, come out as when given one after the other: no state is shared.
TEST(StreamingM4, ChannelsFromSeveralThreadsAtOnce) {
    // 200003 rows per channel, with gaps in odd channels and steps in even ones, each with its own
    // seed.
    const int nch = 20;
    std::vector<series> ch;
    for (int k = 0; k < nch; ++k) ch.push_back(make(200003, k % 2 ? data::gaps : data::steps, 100 + k));
    auto bins_of_all = [&] {
        std::vector<plot_bins_view> v;
        for (int k = 1; k <= nch; ++k) v.push_back(plot_bins(k));
        return v;
    };
    // The first pass feeds the channels one after another and serves as the reference.
    plot_start(nch, -1);
    for (int k = 1; k <= nch; ++k) {
        // The piece sizes are seeded by channel number in both passes, so only the threading
        // differs between them.
        std::mt19937 rng(k);
        feed(k, ch[k - 1], 1.5, rng);
    }
    const std::vector<plot_bins_view> one = bins_of_all();
    // The bins are reset before the threaded pass starts.
    plot_start(nch, -1);
    std::vector<std::thread> threads;
    // Thread w takes channels w+1, w+5, w+9 and so on; for example, w = 0 takes 1, 5, 9, 13 and
    // 17. Each channel is therefore fed by one thread only.
    for (int w = 0; w < 4; ++w)
        threads.emplace_back([&, w] {
            for (int k = 1 + w; k <= nch; k += 4) {
                std::mt19937 rng(k);
                feed(k, ch[k - 1], 1.5, rng);
            }
        });
    // Every thread is joined before any bins are read.
    for (std::thread &t : threads) t.join();
    const std::vector<plot_bins_view> many = bins_of_all();
    for (int k = 0; k < nch; ++k) {
        ASSERT_EQ(one[k].bins.size(), many[k].bins.size()) << "channel " << k + 1;
        for (std::size_t i = 0; i < one[k].bins.size(); ++i) {
            const plot_bin &a = one[k].bins[i], &b = many[k].bins[i];
            ASSERT_TRUE(a.empty == b.empty && (a.empty || (same(a.first, b.first) && same(a.a, b.a) && same(a.b, b.b) &&
                                                           same(a.last, b.last))))
                << "channel " << k + 1 << ", bin " << i;
        }
    }
}

// ---- What the lines must keep ----------------------------------------------

TEST(PlotLine, KeepsOneSampleSpikesInAMillionRows) {
    // A million rows of a small sine, with one large sample up and one down, far apart.
    const std::int64_t rows = 1000000;
    series s;
    s.t.resize(rows);
    s.raw.resize(rows);
    for (std::int64_t i = 0; i < rows; ++i) {
        s.t[i] = 0.001 * static_cast<double>(i);
        // The sine's amplitude is 0.1, or 1.0 after scale 10. The spikes of 4 and -3 become 40 and
        // -30, far outside it.
        s.raw[i] = 0.1 * std::sin(0.02 * static_cast<double>(i));
    }
    s.raw[777777] = 4.0;
    s.raw[123457] = -3.0;
    plot_start(1, -1);
    std::mt19937 rng(3);
    feed(1, s, 10.0, rng, 8192);
    bool up = false, down = false;
    // Only a and b, a bin's extremes, are searched. The first value is 0, so the base is 0, and 40
    // and -30 are exact in a float, which makes `==` valid here.
    for (const plot_bin &b : plot_bins(1).bins)
        for (const plot_vertex &v : {b.a, b.b}) {
            // Times are kept as floats relative to the first: to 1e-4 s here.
            up = up || (v.v == 40.0 && std::fabs(v.t - s.t[777777]) < 1e-4);
            down = down || (v.v == -30.0 && std::fabs(v.t - s.t[123457]) < 1e-4);
        }
    EXPECT_TRUE(up);
    EXPECT_TRUE(down);
    // And the panel's axis reaches both.
    plot_info in = info_for(1, rows);
    // The axis must reach strictly beyond both spikes, not just touch them.
    const plot_panel p = plot_layout(in)[0];
    EXPECT_GT(p.vtop, 40.0);
    EXPECT_LT(p.vbottom, -30.0);
}

// The y coordinates of the trace path of each panel, absolute, px.
std::vector<std::vector<double>> trace_ys(const std::string &doc) {
    std::vector<std::vector<double>> out;
    const std::string key = "stroke=\"#1f5fa8\"";
    // There is one trace path per panel, found by its stroke colour. Each search resumes just
    // after the previous match.
    for (std::size_t at = doc.find(key); at != std::string::npos; at = doc.find(key, at + 1)) {
        const std::size_t d = doc.find(" d=\"", at) + 4, e = doc.find('"', d);
        std::istringstream in(doc.substr(d, e - d));
        std::vector<double> ys;
        double y = 0;
        char c;
        bool absolute = false;
        int parity = 0;
        while (in >> std::ws && in.peek() != EOF) {
            c = static_cast<char>(in.peek());
            // Only "M" and "l" are read. Any other letter, such as "h", fails the number read and
            // ends the parse: "M10 20h4" gives the ys {20}.
            if (c == 'M' || c == 'l') {
                in.get();
                absolute = c == 'M';
                parity = 0;
                continue;
            }
            double v;
            in >> v;
            // parity counts the numbers since the last command letter, so every second one is a y.
            if (parity++ % 2 == 1) {
                y = absolute ? v : y + v;
                ys.push_back(y);
                // Only the pair right after M is absolute; the pairs that follow add to y.
                if (absolute) absolute = false, parity = 0;  // after "M x y" come relative pairs
            }
        }
        out.push_back(ys);
    }
    return out;
}

TEST(PlotLine, FlatChannelIsALevelLineMidPanel) {
    series s;
    // 5000 rows of 0.25, which is 2.5 after scale 10, so the channel's minimum equals its maximum.
    for (int i = 0; i < 5000; ++i) s.t.push_back(0.001 * i), s.raw.push_back(0.25);
    plot_start(1, 5000);
    std::mt19937 rng(5);
    feed(1, s, 10.0, rng);
    plot_info in = info_for(1, 5000);
    in.ch[0] = {"", "2.500000", "0.000000", "2.500000", "0.000000", "flat", {}};
    const plot_panel p = plot_layout(in)[0];
    EXPECT_GT(p.vtop, 2.5);
    EXPECT_LT(p.vbottom, 2.5);
    const std::string doc = plot_svg(in);
    const auto ys = trace_ys(doc);
    ASSERT_EQ(ys.size(), 1u);
    ASSERT_FALSE(ys[0].empty());
    // Every vertex must lie on the panel's vertical middle, within 0.1 px, so the axis is centred
    // on a constant value.
    for (double y : ys[0]) EXPECT_NEAR(y, 0.5 * (p.y0 + p.y1), 0.1);
    EXPECT_NE(doc.find(">flat</tspan>"), std::string::npos);
    EXPECT_FALSE(has_bad_number(doc));
}

TEST(PlotLine, ALoneSampleShowsAsADash) {
    // A zero-length segment is drawn by some renderers and not by others.
    const double t = 0.5, v = -0.2;
    // A hint of 1 and a single row at t = 0.5 s with value -0.2, stored as -2.0 after scale 10.
    plot_start(1, 1);
    plot_add(1, &t, &v, 10.0, 1);
    const std::string doc = plot_svg(info_for(1, 1));
    const auto ys = trace_ys(doc);
    ASSERT_EQ(ys.size(), 1u);
    const plot_panel p = plot_layout(info_for(1, 1))[0];
    // The lone vertex is drawn as a 4 px horizontal run that closes the path.
    EXPECT_NE(doc.find("h4\"/>"), std::string::npos);
    ASSERT_EQ(ys[0].size(), 1u);
    // This is the same mapping as y_of, with v = -2: y0 + (vtop + 2) / (vtop - vbottom) * (y1 -
    // y0).
    EXPECT_NEAR(ys[0][0], p.y0 + (p.vtop + 2.0) / (p.vtop - p.vbottom) * (p.y1 - p.y0), 0.05);
}

TEST(PlotLine, ClippedRunsAreMarkedOnTheirRail) {
    // A sine of 12 G clipped at +8 and -6: one run at each rail per period.
    series s;
    std::vector<std::pair<double, double>> spans;
    double start = -1;
    // 20 s at 1 ms with a period of 4 s gives five periods. The sine rises first, so the runs
    // alternate between top and bottom, five at each rail.
    for (int i = 0; i < 20000; ++i) {
        const double t = 0.001 * i;
        double v = 1.2 * std::sin(2 * M_PI * t / 4.0);
        const bool clip = v > 0.8 || v < -0.6;
        v = std::clamp(v, -0.6, 0.8);
        if (clip && start < 0) start = t;
        // A run spans from its first clipped row to its last, one step before the first unclipped
        // row.
        if (!clip && start >= 0) spans.push_back({start, t - 0.001}), start = -1;
        s.t.push_back(t), s.raw.push_back(v);
    }
    ASSERT_EQ(spans.size(), 10u);
    plot_start(2, -1);
    std::mt19937 rng(9);
    // Only channel 2 is fed; channel 1 is left without rows.
    feed(2, s, 10.0, rng);
    plot_info in = info_for(2, 20000);
    in.ch[1] = {"", "-6.000000", "2.xxx", "8.000000", "0.5xx", "clipped", spans};
    const plot_panel p = plot_layout(in)[1];
    const std::string doc = plot_svg(in);
    EXPECT_NE(doc.find(">clipped</tspan>"), std::string::npos);
    // Each run: a red bar over the trace on its rail (+8 for the first, -6 for the next, ...).
    std::vector<std::array<double, 3>> bars;
    for (std::size_t at = doc.find("<rect x=\""); at != std::string::npos; at = doc.find("<rect x=\"", at + 1)) {
        const std::size_t end = doc.find('>', at);
        const std::string r = doc.substr(at, end - at);
        // Run bars are told apart from other rects by their height of 4 and their red fill.
        if (r.find("height=\"4\" fill=\"#d0201a\"") == std::string::npos) continue;
        double x, y, w;
        // y + 2 is a bar's centre line, which is compared with the rail's y below.
        if (std::sscanf(r.c_str(), "<rect x=\"%lf\" y=\"%lf\" width=\"%lf\"", &x, &y, &w) == 3) bars.push_back({x, y + 2, w});
    }
    ASSERT_EQ(bars.size(), spans.size());
    for (std::size_t i = 0; i < spans.size(); ++i) {
        // Runs alternate between rails, starting at the top, as the sine does.
        const double rail = i % 2 == 0 ? 8.0 : -6.0;
        const double x0 = p.x0 + (spans[i].first - p.t0) / (p.t1 - p.t0) * (p.x1 - p.x0);
        const double x1 = p.x0 + (spans[i].second - p.t0) / (p.t1 - p.t0) * (p.x1 - p.x0);
        const double y = p.y0 + (p.vtop - rail) / (p.vtop - p.vbottom) * (p.y1 - p.y0);
        const bool found = std::any_of(bars.begin(), bars.end(), [&](const std::array<double, 3> &b) {
            // A bar must start at the run's first time and end at its last, within 0.2 and 0.3 px.
            return std::fabs(b[1] - y) < 0.2 && std::fabs(b[0] - x0) < 0.2 && std::fabs(b[0] + b[2] - x1) < 0.3;
        });
        EXPECT_TRUE(found) << "run " << i << " at " << spans[i].first << " s";
    }
    // Channel 1 got no rows: a panel, no line, no marks.
    EXPECT_NE(doc.find("no values"), std::string::npos);
}

// ---- The document ------------------------------------------------------------

struct doc_case {
    const char *name;
    std::int64_t rows;
    int kind;  // how the values and times go: see make_doc
};

// A plot of 3 channels of the given kind, with awkward texts.
std::string make_doc(const doc_case &c) {
    // A size hint is given only for more than 10 rows; otherwise there is none (-1).
    plot_start(3, c.rows > 10 ? c.rows : -1);
    series s;
    for (std::int64_t i = 0; i < c.rows; ++i) {
        double t = 0.002 * static_cast<double>(i), v = std::sin(0.001 * static_cast<double>(i));
        switch (c.kind) {
        case 1: v = i % 3 == 0 ? NaN : i % 3 == 1 ? INF : -INF; break;  // no number at all
        case 2: v = i % 97 == 0 ? NaN : i % 89 == 0 ? -INF : v; break;   // some
        case 3: t = 100.0 - 0.01 * static_cast<double>(i % 5000) - (i % 7 == 0 ? 50 : 0); break;  // falling stamps
        case 4: v = i % 2 ? 1e300 : -1e300; break;
        case 5: v = 1.0 + (i % 2 ? DBL_EPSILON : 0.0); break;
        case 6: v = i % 2 ? DBL_MAX : -DBL_MAX; break;
        case 7: v = i % 2 ? 4.9406564584124654e-324 : 0.0; break;  // the smallest double above 0
        }
        s.t.push_back(t);
        s.raw.push_back(v);
    }
    std::mt19937 rng(1);
    // Channel 3 gets scale 0, so its values are 0, and any infinity becomes NaN, since inf × 0 is
    // NaN. Pieces hold at most 300 rows.
    for (int k = 1; k <= 3; ++k) feed(k, s, k == 3 ? 0.0 : 1.0, rng, 300);
    plot_info in = info_for(3, c.rows);
    in.input = "runs & \"tests\" <'5'> Beschl\xC3\xBCnigung \xCE\xB1\xE2\x86\x92\xF0\x9F\x93\x88 bad\xFF\xC3( \x01.txt";
    in.scale = {1.0, 9.80665, 0.0};
    in.ch[0] = {"A1 & <x>", "-1.000000", "0.5", "1.000000", "0.1", "", {}};
    in.ch[1] = {"\xC3\xB8 \"kn\xC3\xB6" "del\"", "", "", "", "", "dead", {}};
    // One clip span starts at NaN; even so, the document must hold no NaN.
    in.ch[2] = {"", "0.000000", "0.000000", "0.000000", "0.000000", "flat", {{0.0, 0.01}, {NaN, 1.0}}};
    in.irregular = 12;
    // The irregular times include a huge value, a NaN and a negative value, none of which may
    // reach the document as a bad number.
    in.irregular_times = {0.004, 1e9, NaN, -5.0};
    // The falling-stamps kind gets a negative interval to go with its stamps.
    in.interval_s = c.kind == 3 ? -0.01 : 0.002;
    return plot_svg(in);
}

void PrintTo(const doc_case &c, std::ostream *os) { *os << c.rows << " rows of kind " << c.kind; }

class PlotDocument : public ::testing::TestWithParam<doc_case> {};

TEST_P(PlotDocument, IsWellFormedWithNoNaN) {
    // The test fails, rather than skipping, when the tool is missing.
    ASSERT_TRUE(have("xmllint")) << "xmllint is needed (Debian's libxml2-utils)";
    const std::string doc = make_doc(GetParam());
    EXPECT_EQ(xml_problems(doc, GetParam().name), "");
    EXPECT_FALSE(has_bad_number(doc));
    // No script and no link may appear, whatever the texts hold.
    EXPECT_EQ(doc.find("<script"), std::string::npos);
    EXPECT_EQ(doc.find("href"), std::string::npos);
    EXPECT_NE(doc.find("sans-serif\""), std::string::npos);
    // The name's text survives escaping, its bad bytes replaced.
    EXPECT_NE(doc.find("runs &amp; &quot;tests&quot; &lt;&apos;5&apos;&gt; Beschl\xC3\xBCnigung"), std::string::npos);
    EXPECT_NE(doc.find("bad\xEF\xBF\xBD\xEF\xBF\xBD( \xEF\xBF\xBD.txt"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlotDocument,
                         ::testing::Values(doc_case{"no_rows", 0, 0}, doc_case{"one_row", 1, 0}, doc_case{"two_rows", 2, 0},
                                           doc_case{"sine", 20000, 0}, doc_case{"no_number", 5000, 1},
                                           doc_case{"some_not_numbers", 20000, 2}, doc_case{"falling_time", 20000, 3},
                                           doc_case{"huge", 5000, 4}, doc_case{"narrow", 5000, 5},
                                           doc_case{"extreme", 5000, 6}, doc_case{"smallest", 5000, 7}),
                         [](const ::testing::TestParamInfo<doc_case> &i) { return std::string(i.param.name); });

TEST(PlotDocument, TwentyChannelsOfNoiseStayUnderTwoMegabytes) {
    // A million rows of 20 noise channels, fed in batches of 8192 rows that share one run of
    // stamps.
    const int rows = 1000000;
    std::vector<double> t(8192), raw(8192);
    std::mt19937 rng(2);
    std::normal_distribution<double> noise(0.0, 1.0);
    plot_start(20, -1);
    for (int r0 = 0; r0 < rows; r0 += 8192) {
        const int n = std::min(8192, rows - r0);
        for (int i = 0; i < n; ++i) t[i] = 0.001 * (r0 + i);
        for (int k = 1; k <= 20; ++k) {
            // Each channel draws new noise for each batch, so no two channels repeat each other.
            for (int i = 0; i < n; ++i) raw[i] = noise(rng);
            plot_add(k, t.data(), raw.data(), 10.0, n);
        }
    }
    plot_info in = info_for(20, rows);
    const std::string doc = plot_svg(in);
    // The caps are 2,000,000 bytes for the document and 1 MiB (1,048,576 bytes) for the plot's
    // state across 20 channels.
    EXPECT_LE(doc.size(), 2000000u);
    EXPECT_EQ(xml_problems(doc, "noise20"), "");
    EXPECT_LE(plot_state_bytes(20), std::size_t{1} << 20);
}

// ---- A real renderer's picture ------------------------------------------------

struct image {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
};

image read_png(const std::string &path) {
    image im;
    png_image p{};
    p.version = PNG_IMAGE_VERSION;
    // On any failure the image comes back with w = 0, which callers check before using it.
    if (!png_image_begin_read_from_file(&p, path.c_str())) return im;
    // RGB gives 3 bytes a pixel. A row stride of 0 in the finish call means the rows are packed.
    p.format = PNG_FORMAT_RGB;
    im.rgb.resize(PNG_IMAGE_SIZE(p));
    if (!png_image_finish_read(&p, nullptr, im.rgb.data(), 0, nullptr)) return image{};
    im.w = static_cast<int>(p.width);
    im.h = static_cast<int>(p.height);
    return im;
}

image render(const std::string &doc, const std::string &name) {
    const std::string svg = scratch() + "/" + name + ".svg", png = scratch() + "/" + name + ".png";
    spit(svg, doc);
    // Removing the old picture first means a failed conversion cannot leave a stale PNG to be
    // read.
    fs::remove(png);
    if (std::system(("rsvg-convert -o '" + png + "' '" + svg + "'").c_str()) != 0) return image{};
    return read_png(png);
}

// Top and bottom rows of the trace's colour in one pixel column between
// rows y0 and y1; {-1, -1} when there is none. The trace is the one blue
// thing drawn; partly covered pixels count from a quarter on.
std::pair<int, int> trace_extent(const image &im, int x, int y0, int y1) {
    int top = -1, bottom = -1;
    // The rows searched are clamped to the image, so the 2 px margins callers add stay in bounds.
    for (int y = std::max(0, y0); y <= std::min(im.h - 1, y1); ++y) {
        const unsigned char *p = &im.rgb[3 * (static_cast<std::size_t>(y) * im.w + x)];
        // "Blue" is blue minus red above 34. The trace colour gives 168 - 31 = 137, white gives 0.
        // A pixel a quarter covered on white is about red 199 and blue 233, a difference of 34.25,
        // just counted.
        if (p[2] - p[0] > 34) {
            if (top < 0) top = y;
            bottom = y;
        }
    }
    return {top, bottom};
}

// Twenty channels of the kinds recordings hold.
double signal(int k, int i, std::mt19937 &rng) {
    std::normal_distribution<double> noise(0.0, 1.0);
    const double t = 0.001 * i;
    // Channel k takes kind k % 10, so channels 10 to 19 repeat kinds 0 to 9 at larger scales.
    switch (k % 10) {
    case 0: return std::sin(2 * M_PI * (0.5 + 2.0 * t) * t);                 // sweep
    case 1: return 0.3 * noise(rng);                                          // noise
    case 2: return (i / 700) % 2 ? 1.0 : -1.0;                               // square wave
    case 3: return 0.05 * noise(rng) + (i == 12345 ? 3.0 : 0.0) + (i == 4321 ? -2.0 : 0.0);  // spikes
    case 4: return std::clamp(1.5 * std::sin(2 * M_PI * t / 3.0), -1.0, 1.0); // clipped
    case 5: return i % 5000 < 30 ? NaN : std::sin(2 * M_PI * t * 0.7);        // gaps
    case 6: return 0.25;                                                      // flat
    case 7: return std::exp(-t) * std::sin(2 * M_PI * 8 * t) + 0.01 * noise(rng);  // decaying
    case 8: return t * 0.1 + 0.2 * noise(rng);                                // drift
    default: return std::sin(2 * M_PI * 40 * t) * (t > 10 ? 2 : 1);          // dense tone
    }
}

TEST(PlotRender, EachPixelColumnSpansWhatEverySampleDraws) {
    ASSERT_TRUE(have("rsvg-convert")) << "rsvg-convert is needed (Debian's librsvg2-bin)";
    const int rows = 20011, nch = 20;
    std::mt19937 rng(4);
    // Channels are indexed from 1, so ch[0] stays unused.
    std::vector<series> ch(nch + 1);
    // The noise draws go row by row across all channels, and this order fixes what each channel
    // gets.
    for (int i = 0; i < rows; ++i)
        for (int k = 1; k <= nch; ++k) {
            ch[k].t.push_back(0.001 * i);
            ch[k].raw.push_back(signal(k, i, rng));
        }
    plot_start(nch, -1);
    // Channel k is scaled by 1 + k, the same factor the reference path uses.
    for (int k = 1; k <= nch; ++k) feed(k, ch[k], 1.0 + k, rng, 8192);
    plot_info in = info_for(nch, rows);
    const std::string doc = plot_svg(in);
    const std::vector<plot_panel> panels = plot_layout(in);

    // The reference: the same document with each line drawn through every sample.
    std::string ref = doc;
    {
        const std::string key = "stroke=\"#1f5fa8\"";
        std::size_t at = 0;
        for (int k = 1; k <= nch; ++k) {
            // Each search starts at the previous path's data, so the k-th match is panel k's
            // trace.
            at = ref.find(key, at);
            ASSERT_NE(at, std::string::npos);
            const std::size_t d = ref.find(" d=\"", at) + 4, e = ref.find('"', d);
            const plot_panel &p = panels[k - 1];
            std::string path;
            bool open = false;
            char b[64];
            for (int i = 0; i < rows; ++i) {
                const double v = (1.0 + k) * ch[k].raw[i];
                // The reference also skips non-finite values and starts a new subpath after them,
                // as the plot does.
                if (!std::isfinite(v)) {  // no number: the line breaks, as the plot's does
                    open = false;
                    continue;
                }
                const double x = p.x0 + (ch[k].t[i] - p.t0) / (p.t1 - p.t0) * (p.x1 - p.x0);
                const double y = p.y0 + (p.vtop - v) / (p.vtop - p.vbottom) * (p.y1 - p.y0);
                // A subpath opens with a zero-length "M…L" segment, and later bare pairs continue
                // as line-to. A lone sample therefore still has a segment.
                if (open)
                    std::snprintf(b, sizeof b, " %.1f %.1f", x, y);
                else
                    std::snprintf(b, sizeof b, "M%.1f %.1fL%.1f %.1f", x, y, x, y);
                path += b;
                open = true;
            }
            // The replacement changes the document's length. Searching on from d stays valid,
            // because the new path contains no stroke attribute.
            ref.replace(d, e - d, path);
            at = d;
        }
    }
    const image got = render(doc, "render20"), want = render(ref, "render20_every_sample");
    ASSERT_GT(got.w, 0) << "rsvg-convert gave no picture";
    ASSERT_EQ(got.w, want.w);
    ASSERT_EQ(got.h, want.h);

    // Column by column: the trace's top and bottom within a pixel of those
    // of every sample's line. A bin may straddle a column's edge, and its
    // extreme then lies in the next column, at most one over: there the
    // extent is taken over the column and its two neighbours.
    int columns = 0, strict = 0, off = 0, worst = 0;
    for (int k = 1; k <= nch; ++k) {
        const plot_panel &p = panels[k - 1];
        // A 2 px margin above and below the panel catches strokes drawn across the frame.
        const int y0 = static_cast<int>(p.y0) - 2, y1 = static_cast<int>(p.y1) + 2;
        std::vector<std::pair<int, int>> g, w;
        for (int x = static_cast<int>(p.x0); x < static_cast<int>(p.x1); ++x) {
            g.push_back(trace_extent(got, x, y0, y1));
            w.push_back(trace_extent(want, x, y0, y1));
        }
        // The union of the extents of columns i-1, i and i+1, clipped at the ends. If none of them
        // is drawn, top stays at INT32_MAX and bottom at -1.
        auto around = [](const std::vector<std::pair<int, int>> &e, std::size_t i) {
            int top = INT32_MAX, bottom = -1;
            for (std::size_t j = i ? i - 1 : 0; j <= std::min(i + 1, e.size() - 1); ++j)
                if (e[j].first >= 0) top = std::min(top, e[j].first), bottom = std::max(bottom, e[j].second);
            return std::pair<int, int>{top, bottom};
        };
        for (std::size_t i = 0; i < g.size(); ++i) {
            ++columns;
            // One picture drawing in a column where the other draws nothing always counts as off.
            if ((g[i].first < 0) != (w[i].first < 0)) {
                ++off;
                ADD_FAILURE() << "channel " << k << ", column " << i << ": drawn " << (g[i].first >= 0) << ", every sample "
                              << (w[i].first >= 0);
                continue;
            }
            if (g[i].first < 0) continue;
            // worst covers every drawn column, including those that pass only through their
            // neighbours.
            worst = std::max({worst, std::abs(g[i].first - w[i].first), std::abs(g[i].second - w[i].second)});
            if (std::abs(g[i].first - w[i].first) <= 1 && std::abs(g[i].second - w[i].second) <= 1) {
                ++strict;
                continue;
            }
            // Each within a pixel of the other's extent over the neighbours.
            const auto gn = around(g, i), wn = around(w, i);
            // The check runs both ways with 1 px slack: the plot's extent must lie within the
            // reference's over the neighbours, and the reference's within the plot's.
            const bool inside = g[i].first >= wn.first - 1 && g[i].second <= wn.second + 1;
            const bool covers = w[i].first >= gn.first - 1 && w[i].second <= gn.second + 1;
            if (!inside || !covers) {
                // Every miss is counted, but only the first 20 are reported.
                if (++off <= 20)
                    ADD_FAILURE() << "channel " << k << ", column " << i << ": drawn rows " << g[i].first << ".." << g[i].second
                                  << ", every sample " << w[i].first << ".." << w[i].second;
            }
        }
    }
    EXPECT_EQ(off, 0);
    // The summary shows how many columns match within their own column and the largest offset
    // found.
    std::printf("%d of %d pixel columns within a pixel in the column itself (at worst %d px off there); the rest within"
                " one of a neighbour\n",
                strict, columns, worst);
}

}  // namespace
