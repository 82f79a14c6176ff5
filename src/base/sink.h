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

struct sink {
    virtual ~sink() = default;
    // The files it will write, final names, in the order it creates them;
    // checked all together before anything is written.
    virtual void names(std::vector<std::string> &) const {}
    // Before the first batch, on the reader's thread: makes its files and
    // buffers. `rows_hint` is the rows a regular file is likely to give, or
    // -1 when not known (a pipe).
    virtual void begin(std::int64_t) {}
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
    // After the reports: writes what it makes of the whole run.
    virtual void end(const run_facts &) {}
};
