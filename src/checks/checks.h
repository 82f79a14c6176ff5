// Checks of what is converted, made on the way: the time base (steps
// between stamps, drift of the time column from the stamps) and a summary
// of every channel (extremes and when they occur, mean, RMS, and the marks
// flat, dead and clipped). Both are reported after the last block.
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

// Readies the checks of channels 1..nch (before the first batch).
void checks_start(int nch);

// The stamps of a batch, against the interval. The batches come in order,
// from one thread at a time (the writer's).
void check_time_base(const batch &b);

// Channel k's written values of a batch (scale * raw). For each channel
// the batches come in order, from the thread that formats it.
void summarize_channel(int k, const batch &b);

// The reports, for a completed run: what is wrong with the time base
// (nothing is printed when it is sound), then a warning for each clipped
// channel and the channel summary.
std::string report_time_base();
std::string report_channels();

// What the checks found about one channel, for the plot and the run record;
// valid after the last batch.
struct channel_findings {
    std::string min, min_at;   // smallest value and the time it first occurs, as in the summary ("-" no rows, "nan" no number)
    std::string max, max_at;   // largest value, likewise
    std::string mark;          // "", "flat", "clipped" or "dead"
    std::vector<std::pair<double, double>> clipped;  // first and last time, s, of the first runs of samples at the
                                                     // rail (or within its band), in time order: at most 20
};
channel_findings findings_of_channel(int k);

// What the checks found about the time base.
struct time_findings {
    std::int64_t irregular;           // steps between stamps off the interval by more than half of it
    std::vector<double> first_times;  // time column, s, at the second row of the first such steps: at most 10
};
time_findings findings_of_time_base();
