// The plot against what real recordings hold: a size hint that is wrong,
// samples in the first and last rows, gaps in the stamps, values that are
// no finite number, and more clipped runs than are marked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "plot.h"
#include "plot_testdata.h"

namespace {

// Rows at 1 ms from time 0 of a slow sine, 1 V high.
series sine(std::int64_t rows) {
    series s;
    for (std::int64_t i = 0; i < rows; ++i) {
        s.t.push_back(0.001 * static_cast<double>(i));
        s.raw.push_back(std::sin(0.0003 * static_cast<double>(i)));
    }
    return s;
}

// Gives channel k its rows in batches of `batch`.
void feed(int k, const series &s, int batch = 8192) {
    for (std::size_t i = 0; i < s.t.size(); i += batch) {
        const int n = static_cast<int>(std::min<std::size_t>(batch, s.t.size() - i));
        plot_add(k, s.t.data() + i, s.raw.data() + i, 1.0, n);
    }
}

plot_info info_for(int nch, std::int64_t records) {
    plot_info in;
    in.input = "data.txt";
    in.records = records;
    in.interval_s = 0.001;
    in.scale.assign(nch, 1.0);
    in.ch.resize(nch);
    in.irregular = 0;
    return in;
}

// Writes the document where a person can look at it (SVG, and PNG when
// rsvg-convert is there).
void keep(const std::string &doc, const std::string &name) {
    const fs::path d = fs::path(SCRATCH_DIR) / "plot_data";
    fs::create_directories(d);
    std::ofstream((d / (name + ".svg")).string(), std::ios::binary) << doc;
    if (std::system("command -v rsvg-convert >/dev/null 2>&1") == 0)
        std::system(("rsvg-convert -o '" + (d / (name + ".png")).string() + "' '" + (d / (name + ".svg")).string() + "'").c_str());
}

struct point {
    double x, y;
};
using stretch = std::vector<point>;  // one subpath's vertices, absolute px

// The trace of the first panel: its path's subpaths ("M x y", relative
// "l" pairs, "h" runs), absolute.
std::vector<stretch> trace(const std::string &doc) {
    std::vector<stretch> out;
    const std::size_t at = doc.find("stroke=\"#1f5fa8\"");
    if (at == std::string::npos) return out;
    const std::size_t d = doc.find(" d=\"", at) + 4, e = doc.find('"', d);
    std::istringstream in(doc.substr(d, e - d));
    char cmd = 0;
    double x = 0, y = 0;
    while (in >> std::ws && in.peek() != EOF) {
        if (std::isalpha(in.peek())) cmd = static_cast<char>(in.get());
        if (cmd == 'h') {
            double dx;
            in >> dx;
            x += dx;
        } else {
            double a, b;
            in >> a >> b;
            if (cmd == 'M') {
                x = a, y = b;
                out.emplace_back();
                cmd = 'L';  // (bare pairs after M: not written, but read as absolute)
            } else {
                x += a, y += b;
            }
        }
        if (!in) break;
        out.back().push_back({x, y});
    }
    return out;
}

double x_of(const plot_panel &p, double t) { return p.x0 + (t - p.t0) / (p.t1 - p.t0) * (p.x1 - p.x0); }
double y_of(const plot_panel &p, double v) { return p.y0 + (p.vtop - v) / (p.vtop - p.vbottom) * (p.y1 - p.y0); }

// A segment of the trace that joins a point left of xa to one right of xb.
bool crosses(const std::vector<stretch> &tr, double xa, double xb) {
    for (const stretch &s : tr)
        for (std::size_t i = 1; i < s.size(); ++i) {
            const double l = std::min(s[i - 1].x, s[i].x), r = std::max(s[i - 1].x, s[i].x);
            if (l < xa && r > xb) return true;
        }
    return false;
}

// ---- The bins follow the rows, whatever the hint ----------------------------

struct hint_case {
    const char *name;
    std::int64_t rows, hint;
};

void PrintTo(const hint_case &c, std::ostream *os) { *os << c.name; }

class PlotResolution : public ::testing::TestWithParam<hint_case> {};

// However far off the hint, the final bins are one to two per pixel column
// (a row each, below that), and the line has vertices in every pixel column
// the rows reach.
TEST_P(PlotResolution, FullWhateverTheHint) {
    const hint_case c = GetParam();
    plot_start(1, c.hint);
    feed(1, sine(c.rows));
    const plot_bins_view b = plot_bins(1);
    ASSERT_EQ(b.rows, c.rows);
    if (c.rows <= NBIN) {
        EXPECT_EQ(b.width, 1);
    } else {
        EXPECT_GT(b.rows, b.width * NBIN / 2) << "width " << b.width;
        EXPECT_LE(b.rows, b.width * NBIN);
    }
    const plot_info in = info_for(1, c.rows);
    const std::string doc = plot_svg(in);
    const plot_panel p = plot_layout(in)[0];
    std::set<long> columns;
    for (const stretch &s : trace(doc))
        for (const point &v : s) columns.insert(std::lround(std::floor(v.x)));
    const double reach = x_of(p, 0.001 * static_cast<double>(c.rows - 1)) - x_of(p, 0.0);
    EXPECT_GE(static_cast<double>(columns.size()), std::min(reach, static_cast<double>(c.rows)) - 2);
}

INSTANTIATE_TEST_SUITE_P(Hints, PlotResolution,
                         ::testing::Values(hint_case{"none_small", 700, -1}, hint_case{"huge_small", 700, 700000},
                                           hint_case{"none", 100003, -1}, hint_case{"exact", 100003, 100003},
                                           hint_case{"thousand_times_too_many", 100003, 100003000},
                                           hint_case{"ten_times_too_few", 100003, 10000}, hint_case{"zero", 100003, 0},
                                           hint_case{"huge_million", 1000003, 4000000000}),
                         [](const ::testing::TestParamInfo<hint_case> &i) { return std::string(i.param.name); });

// ---- A one-sample spike at either end is inside the frame ---------------------

struct spike_case {
    const char *name;
    std::int64_t rows;
    bool last;     // in the last row, else the first
    double value;  // V
};

void PrintTo(const spike_case &c, std::ostream *os) { *os << c.name; }

class PlotSpikeAtTheEdge : public ::testing::TestWithParam<spike_case> {};

TEST_P(PlotSpikeAtTheEdge, IsDrawnInsideTheFrame) {
    const spike_case c = GetParam();
    series s = sine(c.rows);
    const std::size_t at = c.last ? s.raw.size() - 1 : 0;
    s.raw[at] = c.value;
    plot_start(1, -1);
    feed(1, s);
    const plot_info in = info_for(1, c.rows);
    const plot_panel p = plot_layout(in)[0];
    const std::string doc = plot_svg(in);
    keep(doc, std::string("spike_") + c.name);
    // The spike's vertex: at the spike's time, clear of the frame's stroke.
    const double want_y = y_of(p, c.value);
    bool found = false;
    for (const stretch &st : trace(doc))
        for (const point &v : st)
            if (std::fabs(v.y - want_y) < 0.1) {
                found = true;
                EXPECT_NEAR(v.x, x_of(p, s.t[at]), 0.1);
                EXPECT_GE(v.x, p.x0 + 3);
                EXPECT_LE(v.x, p.x1 - 3);
            }
    EXPECT_TRUE(found) << "no vertex at the spike's value";
}

INSTANTIATE_TEST_SUITE_P(Rows, PlotSpikeAtTheEdge,
                         ::testing::Values(spike_case{"last_up", 100000, true, 5.0}, spike_case{"last_down", 100000, true, -4.0},
                                           spike_case{"first_up", 100000, false, 5.0},
                                           spike_case{"last_of_few", 40, true, 3.0}),
                         [](const ::testing::TestParamInfo<spike_case> &i) { return std::string(i.param.name); });

// ---- Breaks in the line -------------------------------------------------------

struct break_case {
    const char *name;
    std::int64_t rows;
    std::int64_t from, to;  // rows [from, to) are made missing (see kind)
    int kind;               // 0 NaN values; 1 the stamps skip them; 2 the stamps go back by their length;
                            // 3 the stamps skip them, times not checked; 4 one +inf and one -inf value
    std::size_t stretches;  // subpaths the line must have
};

void PrintTo(const break_case &c, std::ostream *os) { *os << c.name; }

class PlotBreaks : public ::testing::TestWithParam<break_case> {};

// No segment of the line joins the samples on either side of a stretch of
// NaN or of a gap in the stamps (or a step back); the line has one stretch
// more for each.
TEST_P(PlotBreaks, NoSegmentAcrossTheGap) {
    const break_case c = GetParam();
    series s = sine(c.rows);
    const double len = 0.001 * static_cast<double>(c.to - c.from);
    series g;  // the rows as given
    for (std::int64_t i = 0; i < c.rows; ++i) {
        double t = s.t[i], v = s.raw[i];
        const bool in_gap = i >= c.from && i < c.to;
        if (c.kind == 0 && in_gap) v = NaN;
        if ((c.kind == 1 || c.kind == 3) && in_gap) continue;
        if (c.kind == 2 && i >= c.to) t -= 2 * len;
        if (c.kind == 4 && i == c.from) v = INF;
        if (c.kind == 4 && i == c.to) v = -INF;
        g.t.push_back(t), g.raw.push_back(v);
    }
    plot_start(1, -1);
    if (c.kind == 1 || c.kind == 2) plot_breaks(0.0015);
    feed(1, g, 5000);
    plot_info in = info_for(1, static_cast<std::int64_t>(g.t.size()));
    const plot_panel p = plot_layout(in)[0];
    const std::string doc = plot_svg(in);
    keep(doc, std::string("break_") + c.name);
    const std::vector<stretch> tr = trace(doc);
    EXPECT_EQ(tr.size(), c.stretches);
    const double before = 0.001 * static_cast<double>(c.from - 1), after = 0.001 * static_cast<double>(c.to);
    switch (c.kind) {
    case 0:
    case 1:  // nothing drawn strictly between the samples either side
        EXPECT_FALSE(crosses(tr, x_of(p, before) + 0.2, x_of(p, after) - 0.2));
        break;
    case 2:  // the line never goes back
        for (const stretch &st : tr)
            for (std::size_t i = 1; i < st.size(); ++i) EXPECT_GE(st[i].x, st[i - 1].x - 0.05) << "vertex " << i;
        break;
    case 3:  // times computed: the line is whole
        EXPECT_TRUE(crosses(tr, x_of(p, before) + 0.2, x_of(p, after) - 0.2));
        break;
    case 4: {  // red marks inside the top edge at the +inf, the bottom edge at the -inf
        const std::size_t r = doc.find("<path fill=\"#d0201a\" stroke=\"none\" d=\"");
        ASSERT_NE(r, std::string::npos);
        const std::string d = doc.substr(r, doc.find("/>", r) - r);
        double x1, y1, x2, y2;
        ASSERT_EQ(std::sscanf(d.c_str(), "<path fill=\"#d0201a\" stroke=\"none\" d=\"M%lf %lfl-4 8h8zM%lf %lfl-4 -8h8z",
                              &x1, &y1, &x2, &y2),
                  4)
            << d;
        EXPECT_NEAR(x1, x_of(p, s.t[c.from]), 1.0);
        EXPECT_NEAR(y1, p.y0, 1.0);
        EXPECT_NEAR(x2, x_of(p, s.t[c.to]), 1.0);
        EXPECT_NEAR(y2, p.y1, 1.0);
        // A bin a row: the break is at the row itself (else within its bin, under a pixel).
        if (c.rows <= NBIN) {
            EXPECT_FALSE(crosses(tr, x_of(p, 0.001 * static_cast<double>(c.from - 1)) + 0.2,
                                 x_of(p, 0.001 * static_cast<double>(c.from + 1)) - 0.2));
        }
        break;
    }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, PlotBreaks,
    ::testing::Values(break_case{"nan_row_of_few", 100, 40, 41, 0, 2}, break_case{"nan_stretch_of_few", 100, 40, 55, 0, 2},
                      break_case{"nan_stretch", 100000, 40000, 45000, 0, 2},
                      break_case{"nan_stretch_in_millions", 2000000, 1000001, 1040001, 0, 2},
                      break_case{"nan_at_the_start", 10000, 0, 3000, 0, 1},
                      break_case{"stamps_skip_of_few", 100, 40, 42, 1, 2},
                      break_case{"stamps_skip", 100000, 40000, 45000, 1, 2},
                      break_case{"stamps_skip_in_millions", 2000000, 1000001, 1040001, 1, 2},
                      break_case{"stamps_back", 100000, 40000, 45000, 2, 2},
                      break_case{"stamps_back_of_few", 100, 40, 45, 2, 2},
                      break_case{"times_computed", 100000, 40000, 45000, 3, 1},
                      break_case{"infinities", 100000, 40000, 70000, 4, 3},
                      break_case{"infinities_of_few", 100, 40, 70, 4, 3}),
    [](const ::testing::TestParamInfo<break_case> &i) { return std::string(i.param.name); });

// ---- The flags of the bins through the merges -------------------------------

struct flag_case {
    const char *name;
    std::int64_t rows;
    std::vector<std::int64_t> at;  // rows whose value is NaN (at[i] % 3 == 0), +inf (1) or -inf (2)
};

void PrintTo(const flag_case &c, std::ostream *os) { *os << c.name; }

class PlotBinFlags : public ::testing::TestWithParam<flag_case> {};

// Each flag sits on the bin its row is in (a break: the bin of the next
// row with a number), in whichever half of a flags byte, through every
// merge; no other bin has one.
TEST_P(PlotBinFlags, FollowTheirRows) {
    const flag_case c = GetParam();
    series s = sine(c.rows);
    for (std::int64_t r : c.at) s.raw[r] = r % 3 == 0 ? NaN : r % 3 == 1 ? INF : -INF;
    plot_start(2, -1);
    feed(2, s, 3001);
    const plot_bins_view b = plot_bins(2);
    ASSERT_EQ(b.rows, c.rows);
    std::vector<bool> brk(b.bins.size()), pos(b.bins.size()), neg(b.bins.size());
    for (std::int64_t r : c.at) {
        std::int64_t next = r + 1;
        while (std::count(c.at.begin(), c.at.end(), next)) ++next;
        if (next < c.rows && r > 0) brk[next / b.width] = true;
        if (r % 3 == 1) pos[r / b.width] = true;
        if (r % 3 == 2) neg[r / b.width] = true;
    }
    for (std::size_t i = 0; i < b.bins.size(); ++i) {
        EXPECT_EQ(b.bins[i].breaks, brk[i]) << "bin " << i << " of width " << b.width;
        EXPECT_EQ(b.bins[i].pos_inf, pos[i]) << "bin " << i;
        EXPECT_EQ(b.bins[i].neg_inf, neg[i]) << "bin " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, PlotBinFlags,
    ::testing::Values(flag_case{"few", 100, {3, 4, 50, 98}},
                      flag_case{"one_merge", NBIN + 7, {1, 2, 3, 1000, 1001, 1602}},
                      flag_case{"odd_and_even_bins", 20000, {12, 25, 37, 4001, 4013, 4026, 19999}},
                      flag_case{"a_million", 1000003, {0, 333333, 333334, 500000, 777778, 999998, 1000002}}),
    [](const ::testing::TestParamInfo<flag_case> &i) { return std::string(i.param.name); });

// ---- What the header says ---------------------------------------------------

struct note_case {
    const char *name;
    std::size_t spans;
    std::int64_t runs, nans, pos_infs, neg_infs;
    const char *want;  // text the header must hold; "" none of the notes
};

void PrintTo(const note_case &c, std::ostream *os) { *os << c.name; }

class PlotNotes : public ::testing::TestWithParam<note_case> {};

TEST_P(PlotNotes, SayWhatTheLineCannot) {
    const note_case c = GetParam();
    plot_start(1, -1);
    feed(1, sine(20000));
    plot_info in = info_for(1, 20000);
    plot_channel &ch = in.ch[0];
    ch = {"", "-1.000000", "1.0", "1.000000", "5.2", c.spans ? "clipped" : "", {}};
    for (std::size_t i = 0; i < c.spans; ++i) ch.clipped.push_back({0.5 * i, 0.5 * i + 0.1});
    ch.clipped_runs = c.runs;
    ch.nans = c.nans, ch.pos_infs = c.pos_infs, ch.neg_infs = c.neg_infs;
    const std::string doc = plot_svg(in);
    keep(doc, std::string("notes_") + c.name);
    if (*c.want) {
        EXPECT_NE(doc.find(c.want), std::string::npos) << doc.substr(doc.find("<g>"), 800);
    } else {
        EXPECT_EQ(doc.find("runs marked"), std::string::npos);
        EXPECT_EQ(doc.find("NaN"), std::string::npos);
        EXPECT_EQ(doc.find("inf<"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PlotNotes,
                         ::testing::Values(note_case{"more_runs", 20, 137, 0, 0, 0, ">(20 of 137 clipped runs marked)<"},
                                           note_case{"all_runs", 3, 3, 0, 0, 0, ""},
                                           note_case{"runs_not_counted", 2, 0, 0, 0, 0, ""},
                                           note_case{"nan", 0, 0, 1200, 0, 0, ">1200 NaN<"},
                                           note_case{"all_kinds", 0, 0, 5, 1, 2, ">5 NaN, 1 +inf, 2 -inf<"},
                                           note_case{"infs", 0, 0, 0, 0, 7, ">7 -inf<"}),
                         [](const ::testing::TestParamInfo<note_case> &i) { return std::string(i.param.name); });

}  // namespace
