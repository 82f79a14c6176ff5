// What the rows feed. Every output (channel files, the table, the plot, the
// run record) and the checks are sinks: chosen once at setup, in order, and
// fed by the pipeline batch by batch; none of them is a branch inside
// another stage. Adding an output is one new sink and one line where the
// sinks are chosen (setup_channels).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "batch.h"

// What the sinks are told of the recording before the first batch.
struct recording {
    /* The input (open_files) */
    std::string input;          // its name as given
    /* The channels (setup_channels) */
    int channels;               // 1..MAX_CHAN
    std::vector<std::string> names;  // channel k's name at [k-1]: its own, or ch1, ch2...
    bool named;                 // ... the channels' own names (--names, the header)
    std::vector<double> scale;  // [k] channel k's factor: written value = scale * raw; [0] unused
    std::vector<std::string> units;  // channel k's unit at [k-1], which its factor gives per volt: G unless told
    /* The rows (the conversion, at its first row) */
    std::int64_t line_of_row0;  // input line number of the run's row 0, header lines counted: 1..
    std::int64_t rows_hint;     // rows a regular file is likely to give, counted low; -1 not known (a pipe)
    std::string first_clock;    // the clock field of row 0's line as written ("+13:05:21"); empty without rows
};

// The time column, fixed by the first rows; sinks learn it before the first
// batch reaches them.
struct time_column {
    double dt;                  // sample interval, s: dt_ms * 0.001; 0 (or worse) when none was found
    double dt_ms;               // the step between the stamps that gave it, ms
    std::int64_t dt_row;        // they are rows dt_row and dt_row+1; -1: none
    std::int64_t dt_seen;       // rows looked at for the interval; -1 the whole input
    double t0;                  // the first row's stamp, s
    bool from_stamp;            // every time is offset by t0 (time zero at the first stamp)
    bool stamps;                // --time=stamps: each row's time is its own stamp
    double time_of(std::int64_t n) const {
        const double t = static_cast<double>(n) * dt;
        return from_stamp ? t0 + t : t;
    }
};

// The facts of a run once every row is in, for the sinks that write at the
// end (the plot, the run record).
struct run_facts {
    /* The rows (the driver) */
    std::int64_t rows;          // records converted: 0..
    /* What the run reported, as printed in the transcript (the driver) */
    std::string command;        // the command line that repeats the run
    std::string interval;       // "Sample interval: ..." line
    std::string warnings;       // every warning, in order; empty when none
    std::string summary;        // the channel summary table, with its heading
};

// A recorder's clock passing midnight starts its stamps (milliseconds of the
// day) again at 0: a fall from a stamp in the last hour of a day to one in
// the first hour of the next is a day passed. Any other fall (a clock that
// restarts from its own start, a corrupt stamp) is a fault of the stamps,
// and no day is added for it.
constexpr double DAY_MS = 86400000.0;
constexpr double HOUR_MS = 3600000.0;
inline bool passed_midnight(double stamp, double before) {
    return before >= DAY_MS - HOUR_MS && before < DAY_MS && stamp >= 0.0 && stamp < HOUR_MS;
}

struct sink {
    virtual ~sink() = default;
    // The files it will write, final names, in the order it creates them;
    // checked all together before anything is written.
    virtual void names(std::vector<std::string> &) const {}
    // Before the first batch, on the reader's thread: makes its files and
    // buffers. The recording outlives the run's sinks.
    virtual void begin(const recording &) {}
    // Once the first rows have fixed the time column, before the first
    // batch, on the reader's thread.
    virtual void timed(const time_column &) {}
    // Channels k1..k2 of a batch, on whichever thread does those channels
    // (the reader and the writer may call it at once, for different
    // channels of one batch). Returns 0, or the errno of a failed write with
    // the file's name in *failed.
    virtual int channels(batch &, int, int, const std::string **) { return 0; }
    // The whole batch, once, on the writer's thread, after its channels.
    // Returns as channels() does.
    virtual int rows(const batch &, const std::string **) { return 0; }
    // After the last batch: writes out what it holds and closes its files
    // (a failure ends the run with a message).
    virtual void finish() {}
    // After the channel summary is printed, before any end(): what it adds
    // to the reports (printed after the summary, and kept with it in the
    // run record); empty when nothing.
    virtual std::string report() { return ""; }
    // After the reports: writes what it makes of the whole run.
    virtual void end(const run_facts &) {}
};
