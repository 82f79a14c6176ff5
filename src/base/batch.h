// A batch of rows: what the reader fills and every later stage reads (the
// channel text, the checks, the plot, the table). The ring that carries
// batches from the reader to the writer is in convert/ring.h.
#pragma once

#include <cstdint>
#include <memory>

#include "sizes.h"

constexpr int BATCH = 8192;  // rows in a batch
// Distance between two columns of a batch's values, in doubles: a batch and
// a little more, so that the same row of neighbouring columns does not fall
// in the same set of the L1 cache (columns exactly 64 KiB apart all do, and
// a row touches every column).
constexpr int COLUMN = BATCH + 24;

struct batch {
    std::int64_t row0;                  // run row number of the first row: block * MAX_ROWS + row in block (reader)
    int n;                      // rows held: 0..BATCH (reader)
    int split;                  // the reader formats channels 1..split, the writer the rest: 0..ic-1 (reader)
    double *stamp;              // [BATCH] millisecond stamps; val[k] is stamp + k * COLUMN (read_record; the ring holds the storage)
    unsigned char *supplied;    // [BATCH] values the line supplied: the stamp, then channel 1 ...: 0..ic (read_record)
    double *val[MAX_CHAN + 1];  // val[k][row]: raw value of column k, volts; [0] unused (read_record)
    double *time;               // [BATCH] each row's time column, seconds, as written (publish, before hand-over)
    char *times;                // " <time> " of each row, made by the first to format the batch
    unsigned *tpos;             // [BATCH + 1] where each row's text starts in `times`
    bool timed_text;            // `times` is filled

    std::unique_ptr<unsigned char[]> flags_;  // behind supplied
    std::unique_ptr<char[]> text_;            // behind times
    std::unique_ptr<unsigned[]> tpos_;        // behind tpos
};
