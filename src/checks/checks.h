// Checks of what is converted, made on the way: the time base (steps
// between stamps, drift of the time column from the stamps) and a summary
// of every channel (extremes and when they occur, mean, RMS, and the marks
// flat, quiet and clipped, and the values that are no finite numbers).
// Both are reported after the last block.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "batch.h"
#include "sink.h"

// The checks as what the rows feed: the time base on every batch, each
// channel's summary on its values. Always among the sinks, first.
std::unique_ptr<sink> checks_sink();

// Readies the checks of a recording's channels (before the first batch),
// then takes its time column (once it is fixed, before the first batch).
// Both records are kept for the reports.
void checks_start(const recording &r);
void checks_timed(const time_column &t);

// The stamps of a batch, against the interval. The batches come in order,
// from one thread at a time (the writer's).
void check_time_base(const batch &b);

// Channel k's written values of a batch (scale * raw). For each channel
// the batches come in order, from the thread that formats it.
void summarize_channel(int k, const batch &b);

// What the checks found, as data: the reports below render these, and so
// may any later table. Valid after the last batch.
enum class finding_kind {
    time_not_rising,  // the sample interval is not one the time column can rise by
    irregular_steps,  // steps between stamps off the interval by more than half of it
    drift,            // the time column drifts from the stamps by half an interval or more
    stamps_fall,      // the stamps fall back where no midnight was passed
    clipped,          // a channel's samples pile up at one of its extremes (one finding a rail)
    quiet,            // a channel whose values move within one step of its converter
    flat,             // a channel of one value
    not_finite,       // a channel's values that are no finite number (NaN, +inf, -inf)
};

struct finding {
    finding_kind kind;
    int channel;          // 1..20; 0 for the time base
    std::int64_t line;    // input line (1-based) where it is first seen; 0: no line (time_not_rising from no stamps)
    std::int64_t line_to; // drift: the last line compared; time_not_rising: the second stamp's line
    double time;          // time column, s, of the first sample concerned (irregular_steps, clipped)
    std::int64_t count;   // irregular_steps: steps; stamps_fall: falls; clipped: samples in the rail's band;
                          // time_not_rising without a line: lines looked at for stamps (-1: the whole input)
    double value;         // time_not_rising: the interval, s; irregular_steps: the first step, ms;
                          // stamps_fall: the stamp before the first fall, ms;
                          // drift: the stamps' advance, s; clipped: the extreme value
    double other;         // irregular_steps: the interval, ms; drift: the time column's advance, s;
                          // stamps_fall: the stamp it falls to, ms;
                          // clipped: the band's value farthest inside
    int band;             // clipped: the levels in the band, 1..; 1: the extreme value alone
    bool top;             // clipped: the largest values' rail (else the smallest)
    std::int64_t missing = 0;  // irregular_steps: samples missing over every step that is a whole number of intervals
    std::int64_t nans = 0, pos_infs = 0, neg_infs = 0;  // not_finite: how many of each (line: the first of them)
};

// The time base's findings, then each channel's in channel order (a
// clipped channel's largest rail first).
std::vector<finding> found_in_time_base();
std::vector<finding> found_in_channels();

// The reports, for a completed run, rendered from the findings: what is
// wrong with the time base (nothing is printed when it is sound), then a
// warning for each clipped channel and the channel summary.
std::string report_time_base();
std::string report_channels();

// What the checks found about one channel, for the plot and the run record;
// valid after the last batch.
struct channel_findings {
    std::string min, min_at;   // smallest value and the time it first occurs, as in the summary ("-" no rows, "nan" no number)
    std::string max, max_at;   // largest value, likewise
    std::string mark;          // "", "flat", "clipped" or "quiet"
    std::vector<std::pair<double, double>> clipped;  // first and last time, s, of the first runs of samples at the
                                                     // rail (or within its band), in time order: at most 20
    std::int64_t clipped_runs;  // such runs in all (more than clipped.size() when there were more than 20);
                                // -1: more than 20, how many not known (a band of several values)
    std::int64_t nans, pos_infs, neg_infs;  // values that are no finite number: NaN, +inf, -inf
    std::int64_t nonfinite_line;  // input line of the first of them; 0 none
};
channel_findings findings_of_channel(int k);

// One channel's figures as numbers, for tables that compare recordings;
// valid after the last batch. The mean and the RMS are those of the
// summary, the standard deviation is the population's (about the mean, n in
// the divisor). Without any number all but the counts are NaN.
struct channel_stats {
    std::int64_t rows;        // values summarized: 0..
    std::int64_t numbers;     // ... of them numbers (not NaN)
    double min, max;          // smallest and largest written value
    double mean, rms, sd;     // of the numbers; an infinity among them gives an infinite RMS
    double peak;              // the largest |value|: max(|min|, |max|)
};
channel_stats stats_of_channel(int k);

// What the checks found about the time base.
struct time_findings {
    std::int64_t irregular;           // steps between stamps off the interval by more than half of it
    std::vector<double> first_times;  // time column, s, at the second row of the first such steps: at most 10
    std::vector<double> first_steps;  // ... the steps found there, ms
    double first_time, last_time;     // the time column at the first and the last row, s (0 without rows)
};
time_findings findings_of_time_base();
