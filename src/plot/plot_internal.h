// What the plot's files share behind plot.h: each channel's aggregation
// state (kept by binning.cpp, read by the layout and the drawing), the
// frame the layout makes for the drawing (layout.cpp), and the escaping of
// the texts that go into the document (xml.cpp).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "sizes.h"
#include "plot.h"

namespace plot_detail {

constexpr int MAX_PLOT_CHAN = MAX_CHAN;  // channels a plot can hold
constexpr int COLS = 800;          // pixel columns of a panel
constexpr int NBIN = 2 * COLS;     // bins per channel; even

// ---- Aggregation (binning.cpp) ---------------------------------------------

// One bin: the M4 of its rows, as floats relative to its channel's t0 and
// v0 (s and G). Made and merged by binning.cpp; drawn by svg.cpp.
struct bin {
    float ft, fv;  // first sample with a number: time and value, relative to the channel's t0 and v0; fv NaN: empty
    float at, av;  // the earlier of the bin's extremes (first occurrences of the smallest and largest av/bv)
    float bt, bv;  // the later one; the same sample as a when every value is equal
    float lt, lv;  // last sample with a number
};
static_assert(sizeof(bin) == 32, "a bin is 32 bytes");

constexpr float EMPTY = std::numeric_limits<float>::quiet_NaN();

// What a bin's four samples do not say, four bits a bin beside the bins
// (two bins a byte): OR-ed together when bins merge.
constexpr unsigned F_BREAK = 1;   // the line breaks somewhere between the sample with a number before this bin's
                                  // first one and this bin's last one: values that are no number (NaN, +-inf)
                                  // or, when times are checked (plot_breaks), a time step too long or going back
constexpr unsigned F_POS_INF = 2; // a value of +inf fell in this bin
constexpr unsigned F_NEG_INF = 4; // a value of -inf fell in this bin

// Time steps beyond this (s), or going back, break the line; 0: times are
// not checked. Set by plot_breaks before the first row.
extern double break_step;

// One channel's aggregation. Reset by plot_start and advanced by plot_add
// (binning.cpp); the layout and the drawing only read it, after the last
// row.
struct alignas(64) channel {
    bin *bins;                // NBIN bins, in binning.cpp's `store` (plot_start); an empty bin's ft and lt are the
                              // times of its first and last rows (NaN before any)
    std::uint8_t *flags;      // NBIN/2 bytes, F_* of bin i in bits 4*(i%2).. of byte i/2 (flags_of)
    int cur;                  // bin being filled: 0..NBIN-1
    std::int64_t width;       // rows per bin: 1.., doubled by each merge
    std::int64_t fill;        // rows in the current bin so far: 0..width
    std::int64_t rows;        // rows given so far
    bool has_t0, has_v0;      // the bases below are set
    double t0;                // first finite time given, s: times are stored relative to it
    double v0;                // first finite value, G: values are stored relative to it
    double lo, hi;            // smallest and largest finite value, exact; +inf/-inf before any
    double t_first, t_last;   // time of the first and of the last row given, s
    bool pending;             // a break (a value with no number, a time step out of bounds) since the last sample
                              // with a number: the next one sets F_BREAK on its bin
};

extern channel chans[MAX_PLOT_CHAN + 1];  // [k] is channel k, 1..nchan; [0] unused
extern int nchan;                         // channels of the plot: 0..MAX_PLOT_CHAN, set by plot_start

// A bin no sample with a number has fallen in.
inline bool empty(const bin &b) { return std::isnan(b.fv); }

// Bin i's F_* flags.
inline unsigned flags_of(const channel &c, int i) { return (c.flags[i >> 1] >> ((i & 1) * 4)) & 15u; }

// ---- Layout (layout.cpp) ---------------------------------------------------

constexpr double X0 = 84;           // the panels' left edge, px (the right: X0 + their columns, layout.cpp)

// An axis from lo to hi, its ticks and their texts. Made by the layout,
// drawn by svg.cpp.
struct axis {
    double lo, hi;                  // its range: s for the time axis, G for a value axis
    std::vector<double> at;         // the ticks, rising; none when the range is empty or would take 100 or more
    std::vector<std::string> text;  // at[i] as written under or beside its tick
};

// Where everything goes: made by make_frame from the channels as they
// stand and the texts of info, drawn by plot_svg.
struct frame {
    int width, height;              // the whole drawing, px
    axis time;                      // the shared time axis, s
    std::vector<plot_panel> panels; // one per channel: [0] is channel 1
    std::vector<axis> values;       // each panel's value axis, G: [0] is channel 1
};

frame make_frame(const plot_info &info);

// Where time t (s) and value v (G) fall in panel p, px.
inline double x_of(const plot_panel &p, double t) { return p.x0 + (t - p.t0) / (p.t1 - p.t0) * (p.x1 - p.x0); }
inline double y_of(const plot_panel &p, double v) { return p.y0 + (p.vtop - v) / (p.vtop - p.vbottom) * (p.y1 - p.y0); }

// ---- The spectra's panels (spectrum.cpp) -----------------------------------

// Width the spectra's panels add to the drawing, px: 0 without spectra.
double spectrum_room(const plot_info &info);
// Channel k's spectrum, beside its trace's box.
void draw_spectrum(std::string &o, const plot_info &info, int k, const plot_panel &trace);

// ---- Text (xml.cpp) --------------------------------------------------------

// Text for XML: & < > " ' escaped, bytes that are not UTF-8 (or are a
// character XML does not allow) shown as U+FFFD.
std::string xml(const std::string &in);

}  // namespace plot_detail
