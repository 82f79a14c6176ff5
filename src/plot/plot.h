// The plot: every channel drawn in one SVG document, stacked panels on one
// time axis. The lines come from an aggregation made as the values go by
// (plot_add, where the summary reads them), in a fixed amount of memory
// whatever the input's length; plot_svg draws them after the last row.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Readies the plot of channels 1..nch (1..20), forgetting any earlier one.
// rows_hint: the expected number of rows (from the input's size), -1 when
// it is unknown (a pipe). It sets nothing: an estimate may be off by any
// factor, and the bins start one row wide and widen with the rows given,
// so that the picture has its full resolution whatever the hint.
void plot_start(int nch, std::int64_t rows_hint);

// Times that come from the input (each row's own stamp) may skip or go
// back: a step between consecutive rows' times of more than max_step (s),
// or going back, then breaks the line there. 0 (the default after
// plot_start): the times are not checked. Called before the first row.
void plot_breaks(double max_step);

// Channel k's rows of one batch, in order: their times (s, the time column
// as written) and raw values (volts). The value drawn is scale * raw[i], a
// double, as the summary computes it. A value that is no finite number
// breaks the line (no segment joins the samples on either side of it); an
// infinite one is also marked at its panel's top or bottom edge. Calls for one channel come in row order from one thread;
// different channels may come from different threads at once (each
// channel's state is its own).
void plot_add(int k, const double *time, const double *raw, double scale, int n);

// One panel's texts.
struct plot_channel {
    std::string name;     // the channel's name; may be empty
    std::string min, min_at, max, max_at;  // extremes and their times, as the summary prints them; "", "-" or "nan": none
    std::string mark;     // "", "flat", "clipped" or "quiet"
    std::vector<std::pair<double, double>> clipped;  // time spans of the clipped runs, s (first, last row); may be empty
    std::int64_t clipped_runs = 0;  // clipped runs in all: more than clipped.size() when not all are given;
                                    // -1: more than those given, how many not known
    std::int64_t nans = 0, pos_infs = 0, neg_infs = 0;  // values that are no finite number: NaN, +inf, -inf
    std::string unit = "G";  // the unit of its values (its axis, its extremes), which its scale factor gives per volt
};

// One channel's spectrum (--psd), drawn on log-log axes beside its trace.
struct plot_spectrum {
    std::vector<double> f;   // the bins' frequencies, Hz, rising; those at 0 are not drawn
    std::vector<double> p;   // the density at each, unit^2/Hz; empty: no spectrum for the channel
    double rms = 0;          // the rms from the density over its band, unit
    std::string unit = "G";  // the channel's unit
};

// What the plot says beyond the lines.
struct plot_info {
    std::string input;              // the input file's name, any bytes (escaped; bad UTF-8 shown as U+FFFD)
    std::int64_t records;           // rows converted
    double interval_s;              // sample interval of the time column, s
    std::vector<double> scale;      // factor per channel, G per volt: [0] is channel 1
    std::vector<plot_channel> ch;   // [0] is channel 1; as many as plot_start's nch
    std::int64_t irregular;         // irregular steps of the time base found: 0..
    std::vector<double> irregular_times;  // times of the first few of them, s
    std::vector<double> irregular_steps;  // ... the steps between stamps found there, ms (as many, or none)
    std::vector<plot_spectrum> spectra;   // [0] is channel 1; empty: no spectra panels (the drawing as without --psd)
};

// The whole SVG document (UTF-8), drawn from what plot_add has been given.
std::string plot_svg(const plot_info &info);

// ---- For tests -------------------------------------------------------------

// One vertex of a channel's line: a sample's time (s) and value (G), as
// stored (see binning.cpp: times and values are kept as floats relative to
// the channel's first).
struct plot_vertex {
    double t, v;
};

// One bin: the first and last samples with a number, and the first samples
// reaching the smallest and the largest value, those two in row order.
struct plot_bin {
    bool empty;                // no sample with a number
    plot_vertex first, a, b, last;  // a is the earlier of the two extremes, b the later
    bool breaks;               // the line breaks between the sample with a number before `first` and `last`
    bool pos_inf, neg_inf;     // a value of +inf, of -inf fell in it
};

// Channel k's bins as they stand: rows [i*width, (i+1)*width) of the run
// are in bins[i]; the last may be partly filled.
struct plot_bins_view {
    std::int64_t width;         // rows per bin
    std::int64_t rows;          // rows given so far
    std::vector<plot_bin> bins;
};
plot_bins_view plot_bins(int k);

// Where plot_svg puts a panel: its box in px (x rightwards, y downwards)
// and the time and value at its edges.
struct plot_panel {
    double x0, x1, y0, y1;      // box: left, right, top, bottom, px
    double t0, t1;              // times at x0 and x1, s
    double vtop, vbottom;       // values at y0 and y1, G
};
std::vector<plot_panel> plot_layout(const plot_info &info);
// Size of the whole drawing, px.
std::pair<int, int> plot_size(const plot_info &info);
// Bytes of aggregation state held for nch channels.
std::size_t plot_state_bytes(int nch);
