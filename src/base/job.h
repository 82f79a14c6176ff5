// The one record of run state, and the driver's view of the stages.
//
// A run is a single pass: banner, setup dialogue, block loop, summary, key
// wait. The dialogue fills the answers; the conversion reads lines into a
// small ring of row batches (ring.h), which a second thread formats into
// channel text (text.h) and writes to the channel files (channels.h). The
// record below holds what the driver, the dialogue and the reports share;
// each stage keeps its own working state in its module.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sizes.h"


struct job_record {
    /* Dialogue answers */
    int ic;                     // data columns + 1: 2..21; channels are 1..ic-1 (setup_channels)
    std::int64_t nhead;         // header lines to skip, as answered or found: any 64-bit value (setup_channels)
    std::string last_header;    // the last header line skipped, line end and all; empty without a header (setup_channels)
    std::vector<std::string> names;  // channel k's name at [k-1], for the table and the plot (setup_channels)
    bool named;                 // ... the channels' own names (--names, the header), not ch1, ch2...
    int izero;                  // time-zero answer: 1 = start at 0, 2 = start at the first stamp (setup_channels)
    std::string prefix;         // output name prefix, any length (open_files)
    std::string fname[MAX_CHAN + 1];  // [0] input file, [k] channel k's file "prefix.k" (open_files)
    std::FILE *fp[MAX_CHAN + 1];      // [0] input stream, [k] channel k's output stream (dialogue)
    double scale[MAX_CHAN + 1];       // [k] channel k's factor, G per volt; [0] unused (setup_channels)

    /* Input lines (lines.cpp keeps its buffer to itself) */
    bool in_sized;              // the input is a regular file of in_size bytes when opened (open_files)
    std::uint64_t in_size;      // its size then, bytes
    std::int64_t nline;                 // lines read from the input so far, header lines included: 0.. (lines.cpp)
    const char *line;           // the line last read, with its line feed if it had one (lines.cpp)
    std::size_t linelen;        // bytes in `line` (lines.cpp)

    /* Block loop (run) */
    int iblock;                 // zero-based number of the block being processed
    int irow;                   // row being filled while a block is read: 0..MAX_ROWS-1
    int imax;                   // rows read into the current block: 0..MAX_ROWS
    int iflag;                  // 0 until the input is used up, then 1 for good (read_record)

    /* Time column, fixed by the first rows of the run (convert.cpp) */
    bool timed;                 // dt and t0 are known; rows are held back until then
    double dt;                  // sample interval, seconds: dt_ms * 0.001
    double dt_ms;               // the step between the stamps that gave it, milliseconds
    std::int64_t dt_row;                // they are rows dt_row and dt_row+1 of the run; -1: none, dt is 0
    double t0;                  // first row's stamp in seconds, added to every time when izero is 2
    std::int64_t dt_seen;       // rows looked at for the interval: -1 the whole input (a pipe: the first rows)
    bool time_stamps;           // --time=stamps: each row's time from its own stamp (options.cpp)
    std::int64_t line_of_row0;          // input line number of the run's row 0, header lines counted (read_record)

    /* Lines that did not supply every value (read_record) */
    std::int64_t nshort;                // how many
    std::int64_t first_short;           // input line number of the first, header lines counted, 1-based
    std::int64_t nextra;                // lines with a number after the last column declared
    std::int64_t first_extra;           // input line number of the first such line, 1-based

    /* Units (setup_channels) */
    std::vector<std::string> units;     // channel k's unit at [k-1]: --units, the header's NAME(U), else G

    /* A header count that does not fit the input (setup_channels) */
    std::string header_warning;         // the warning, reported with the others; empty: none
};

extern job_record job;

// Driver (tarnvel.cpp)
int run(int argc, char **argv);

// Setup dialogue (dialogue.cpp)
void open_files();
void setup_channels();

// Conversion (convert.cpp): the driver's two calls per block, and the end.
void read_record(int i);   // reads the next line into row i of the block; iflag = 1 at the end
void write_block();        // rows 0..imax-1 of the block are in the channel files' buffers
void end_conversion();     // all text written and every channel file closed, checked
bool any_row_stamped();    // some row's line supplied its stamp
