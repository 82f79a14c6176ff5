// What the files of the checks share among themselves: the state gathered
// batch by batch (the stamps seen, each channel's summary and the values
// counted next to its extremes), the judgement of a channel that the
// reports and the findings are made from, and the helpers more than one of
// them calls. Private to src/checks/; the interface is checks.h.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "batch.h"
#include "sink.h"

namespace checks_detail {

// The recording and its time column, as the sink was told them
// (checks_start, checks_timed).
extern recording rec;
extern time_column column;

// ---- Time base -------------------------------------------------------------

constexpr int FIRST_TIMES = 10;  // times kept of the first irregular steps

// What the stamps have shown so far: reset by checks_start, followed by
// check_time_base, read by report_time_base and findings_of_time_base.
struct stamp_watch {
    bool prev_ok;             // the row before supplied its stamp
    double prev;              // ... which was this, ms (a day added per midnight passed)
    std::int64_t irregular;   // steps off the interval by more than half of it
    std::int64_t first_row;   // run row of the first such step's second row; -1 none
    double first_step;        // ... the step found there, ms
    double first_time;        // ... that row's time column, s
    double times[FIRST_TIMES];  // time column at the second row of the first irregular steps, s
    int ntimes;               // ... how many: 0..FIRST_TIMES
    double day;               // ms to add for the times the stamps passed midnight
    std::int64_t row_a, row_b;  // the first and the last row that supplied a stamp; -1 none
    double stamp_a, stamp_b;  // ... their stamps, ms, days added
    std::int64_t rows;        // rows looked at
    double raw_b;             // the last stamp as read, ms (no days added)
    std::int64_t missing;     // samples missing over every step that is a whole number (2 or more) of intervals
    std::int64_t falls;       // falls of the stamps that are no midnight passed
    std::int64_t fall_row;    // run row of the first such fall's second row; -1 none
    double fall_from, fall_to;  // ... the stamps before and at it, ms, as read
    double fall_time;         // ... that row's time column, s
    bool fell;                // the last stamp fell so: the step out of it is no gap in the samples
    double time_first, time_last;  // the time column at the first and the last row looked at, s
};
extern stamp_watch tb;  // (time_base.cpp)

// The samples a step between stamps leaves out: one less than the intervals
// it spans when it is a whole number of them (within a tenth), 2 or more;
// else 0 (time_base.cpp).
std::int64_t samples_missing(double step, double interval);

// ---- Channels --------------------------------------------------------------

constexpr int BAND = 8;           // most values a rail's band takes
constexpr int LEVELS = 32;        // distinct values counted next to each extreme: a power of two, at least
                                  // a band and twice as many inside
static_assert((LEVELS & (LEVELS - 1)) == 0 && LEVELS >= 3 * BAND, "levels: a ring, holding a band and twice as many");
constexpr int SPANS = 20;         // runs kept per level, for the findings

// One of the distinct values nearest an extreme.
struct level {
    double s;                 // the value as written, times the side's sign: larger is nearer the extreme
    double raw;               // the value as read, before the scale
    std::int64_t count;       // supplied samples at it
    std::int64_t first_row;   // run row of the first
    double first_time;        // ... its time column, s
};

// The runs of consecutive rows whose values reach a level (are at it or
// beyond it): the spans of a band.
struct level_runs {
    int n;                    // runs ended and kept: 0..SPANS
    std::int64_t total;       // runs ended, kept or not
    double span[SPANS][2];    // ... their first and last times, s
    bool open;                // a run has started
    std::int64_t last_row;    // ... its last row so far
    double start, last;       // ... its first and last times so far, s
};

// What is counted at one extreme of a channel.
// Filled by look_at_side (levels.cpp); judged by the rules of marks.cpp.
struct side {
    double sign;              // +1 the largest values, -1 the smallest (set by checks_start)
    double scale;             // the channel's scale: written value = scale * raw (summarize_channel)
    int n;                    // levels known: 0..LEVELS
    bool dropped;             // a level has been pushed off the end: not every value was counted
    level ring[LEVELS];       // the levels, in a ring: a new extreme takes the place of the one dropped
    int head;                 // ring[head] is the level nearest the extreme: 0..LEVELS-1
    level &lv(int i) { return ring[(head + i) & (LEVELS - 1)]; }  // the i-th level from the extreme
    const level &lv(int i) const { return ring[(head + i) & (LEVELS - 1)]; }
    unsigned char slot[BAND]; // runs[slot[i]] are lv[i]'s runs, i < BAND; a permutation of 0..BAND-1
    level_runs runs[BAND];
    std::int64_t run;         // samples in a row at lv[0], up to the last one looked at
    double run_in;            // the step onto that run, times sign; NaN when unknown
    std::int64_t steep;       // samples in runs at lv[0] entered and left steeply
};

// The largest or the smallest value of a channel so far (summarize_channel).
struct extreme {
    double value;             // the largest (smallest) written value so far; -inf (+inf) before any number
    std::int64_t row;         // run row where it first occurs; -1 before any number
    double time;              // ... that row's time column, s
};

// One channel's summary: reset by checks_start, added to by
// summarize_channel batch by batch, judged after the last one.
struct channel_summary {
    extreme hi, lo;           // of every written value, supplied or not
    long double sum, sum_c;   // sum of the finite values and its compensation (Neumaier)
    long double sq, sq_c;     // sum of their squares, likewise
    std::int64_t n;           // values summarized (rows)
    std::int64_t nums;        // ... of them numbers (not NaN)
    std::int64_t pos_inf, neg_inf;  // ... of them +inf, -inf
    std::int64_t nonfinite_row;  // run row of the first value that is NaN or infinite; -1 none
    side top, bottom;         // the levels next to the largest and the smallest values
    double last;              // the last value summarized, as written
    bool last_ok;             // ... it was supplied and a number
    std::int64_t isolated;    // samples unlike both neighbours, counted while the channel has at most
                              // three values: a flickering input
    double last2;             // the value before `last`
    int has_last;             // values summarized so far, up to 2
    std::int64_t dead_rows;   // rows looked at for `isolated`
};

extern channel_summary summary[MAX_CHAN + 1];  // [k] channel k, 1..nch; [0] unused (summary.cpp)

// Looks at a batch for one extreme of channel k: its samples at or beyond
// the last level counted, the runs at the top level followed (levels.cpp).
void look_at_side(side &sd, channel_summary &cs, const batch &b, int k, double sk, double extreme);

// The step of the decimals the side's values were read with: the fewest,
// up to 9, that write every one of them; 0 when none does (levels.cpp).
double decimal_step(const side &sd);

// ---- Judgement -------------------------------------------------------------

// One extreme of a channel, judged (judge_side, marks.cpp).
struct rail_verdict {
    bool clipped;             // samples pile up at it
    int band;                 // levels in its band: 1..BAND (1: the extreme value alone)
    std::int64_t count;       // samples in the band
    std::int64_t first_row;   // run row of the first of them
    double first_time;        // ... its time column, s
    double extreme, inner;    // the band's values as written: the extreme and the one farthest inside
};

// Everything said about a channel (judge, marks.cpp).
struct channel_judgement {
    std::string cell[6];      // min, at, max, at, mean, rms
    const char *mark;         // "", "flat", "quiet", "clipped"
    rail_verdict top, bottom; // the extremes; clipped only when the mark is
};

// Channel k's cells and mark, from its summary (marks.cpp).
channel_judgement judge(int k);

// Adds the runs of a clipped extreme's band to `out` (the first SPANS) and
// returns how many there were in all; nothing and 0 when the extreme is
// not clipped (marks.cpp).
std::int64_t band_runs(const side &sd, const rail_verdict &v, std::vector<std::pair<double, double>> &out);

// ---- Text ------------------------------------------------------------------

// x as printf("%lf") writes it (marks.cpp).
std::string lf(double x);

// x in the channel format's six decimals, rounded from the wider format
// (marks.cpp).
std::string lf_wide(long double x);

}  // namespace checks_detail
