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
#include "checks.h"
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
    double steps[FIRST_TIMES];  // ... the steps found there, ms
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

// ---- Channels ------------------------------------------------------------

constexpr int FEW = 128;          // distinct values a channel is counted by, all of them, while it has no more
constexpr int KEPT = 48;          // distinct values counted next to each extreme beyond that
constexpr int HASH = 256;         // places in the table that finds a value's level: a power of two, 2 * FEW or more
static_assert((HASH & (HASH - 1)) == 0 && HASH >= 2 * FEW, "levels: an open table, at most half full");
constexpr int CODES = 512;        // most codes the few may span for a sample to find its level by its code:
                                  // a power of two
constexpr int SPANS = 20;         // runs kept per level, for the findings
constexpr int WATCH = 9;          // values next to each extreme whose arrivals and runs are followed: a
                                  // band's (rail_verdict::band; a value only moves away from the extremes,
                                  // so one in a band at the end was followed from its first sample)
constexpr int DETAILS = 2 * WATCH + 1;  // what is followed of them, a place each, one spare
constexpr int FAR = 10;           // how far (in values) an arrival is told apart from farther ones
static_assert(KEPT >= 33 && KEPT > WATCH && FEW >= KEPT, "levels: a band's four widths, kept at each extreme");

// One distinct value of a channel and what is counted of it.
struct level {
    double raw;               // the value as read, before the scale
    std::int64_t count;       // supplied samples at it
    std::int64_t entries;     // ... that follow a sample not at it (or none): arrivals, the runs begun
    std::int64_t first_row;   // run row of the first sample at it
    double first_time;        // ... its time column, s
    short det;                // its place in channel_summary::det while it is next to an extreme; -1 none
};

// What is followed of a value next to an extreme, from its first sample on
// (a value only moves away from the extremes as others come).
struct detail {
    std::int32_t from[2][FAR + 1];  // arrivals from a smaller [0] and a larger [1] value, by how many values
                              // lie between (d - 1 for from[.][d], d = 1..FAR-1); [FAR]: more, or from a
                              // value not counted
    std::int64_t returns;     // arrivals back from an excursion of one sample
    double least_in;          // the least step of an arrival from a known sample (raw); +inf none
    int spans;                // runs kept: 0..SPANS
    double span[SPANS][2];    // the first runs' first and last times, s
};

// The values kept next to one extreme of the raw values once a channel has
// more than FEW of them: the KEPT largest (dir +1) or smallest (dir -1),
// nearest the extreme first, each counted exactly from the moment it is
// among them (levels.cpp).
struct side {
    double dir;               // +1 the largest raw values, -1 the smallest
    int n;                    // levels kept: 0..KEPT
    bool dropped;             // a value has left the kept ones: values beyond the last are not all counted
    double key[KEPT];         // dir * raw of the kept values, descending: key[0] the extreme
    unsigned char slot[KEPT]; // ... where each one's level is in pool
    level pool[KEPT + 1];     // the levels; one place spare for a value arriving while all are taken
};

// What finds a sample's level among the few (few_levels.cpp): a table by bits, and one by code when the few are
// whole multiples of one step (a converter's codes): a value's code is
// llrint(raw * channel_summary::cinv), its place that modulo CODES.
struct few_tables {
    std::uint64_t hkey[HASH]; // a value's bits ...
    short hidx[HASH];         // ... and its level in few; -1 an empty place
    std::uint64_t craw[CODES];  // the bits of the level at each code's place; where none, another level's
    unsigned char clev[CODES];  // ... its place in few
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
    // Every distinct finite value, while there are at most FEW: levels in
    // the order they came, found by their code or their bits (ft).
    bool wide;                // more than FEW values: the sides count the extremes instead
    int nfew;                 // levels in few: 0..FEW
    level few[FEW];
    short rank[FEW];          // each level's place among them by value, 0 the smallest
    double cinv;              // 1 / the step of the codes (few_tables::craw)
    int ncodes;               // levels placed by code: nfew, or 0 (the table alone finds levels)
    int prev, prev2;          // the level of the last sample and of the one before (few), -1: none, or
                              // not supplied
    double prev_raw, prev2_raw;  // the last sample and the one before, raw (the sides' arrivals)
    bool prev_ok, prev2_ok;   // ... they were supplied and finite
    // The tables serve while the channel has few values, the sides once it
    // has more (widen, levels.cpp, readies them): one place for both.
    union {
        few_tables ft;        // (!wide)
        side ends[2];         // (wide) [0] the largest raw values, [1] the smallest
    };
    detail det[DETAILS];      // what is followed of the values next to the extremes
    unsigned char spare[DETAILS];  // det places free ...
    int nspare;               // ... how many
};

extern channel_summary summary[MAX_CHAN + 1];  // [k] channel k, 1..nch; [0] unused (summary.cpp)
extern bool vectors;      // the counting and the sums take their AVX2 ways: use_avx2(), set by checks_start
extern bool plain_ways;   // keeps them to the plain ways, every batch looked at (tests compare the two)

// Readies channel k's levels (checks_start).
void start_levels(channel_summary &cs);

// The four lanes of a batch's sums (summary.cpp): lane j takes the values
// 4i + j, each lane's smallest and largest written value, its sum with the
// error of each addition, its squares, its smallest and largest raw value.
struct lanes {
    double mn[4], mx[4], s[4], sc[4], q[4], rmn[4], rmx[4];
};

// Sums the counting of a channel's few values makes as it goes, in the same
// pass, where it counts four samples a step with AVX2 (few_levels.cpp).
struct summing {
    lanes *L;                 // the lanes it adds to
    double sk;                // the channel's scale
    int done;                 // the batch's values 0..done-1 added: a multiple of 4 (set by the counting)
};

// Counts a batch's supplied finite samples of channel k in its levels;
// raw_lo and raw_hi are the batch's smallest and largest raw values, NaN
// passed over, or -inf and +inf; `sum`, when given, takes what the
// counting summed as it went (levels.cpp).
void count_levels(channel_summary &cs, const batch &b, int k, double raw_lo, double raw_hi, summing *sum = nullptr);

// The levels known next to one extreme of the written values (scale times
// raw): sign +1 the largest, -1 the smallest; nearest the extreme first.
// `all` tells whether they are every value the channel took (levels.cpp).
struct levels_view {
    std::vector<const level *> lv;
    std::vector<double> s;    // sign * written value of each
    bool all;                 // every distinct value is among them
    bool dropped;             // values beyond the last were not all counted
    int inward;               // detail::from[inward] counts the arrivals from values farther from the extreme
    const detail *det;        // the channel's details: lv[i]->det indexes them
    const detail *detail_of(const level *L) const { return L->det >= 0 ? &det[L->det] : nullptr; }
};
levels_view view_levels(const channel_summary &cs, double sign, double scale);

// The step of the decimals the values were read with: the fewest, up to 9,
// that write every one of them; 0 when none does (levels.cpp).
double decimal_step(const std::vector<const level *> &lv);

// ---- Judgement -------------------------------------------------------------

// One extreme of a channel, judged (marks.cpp).
constexpr int BAND = 9;           // most values a rail's band takes: 8 codes, or their 9 values when
                                  // the values are not whole codes
struct rail_verdict {
    bool clipped;             // samples pile up at it
    int band;                 // levels in its band: 1..BAND (1: the extreme value alone)
    std::int64_t count;       // samples in the band
    std::int64_t first_row;   // run row of the first of them
    double first_time;        // ... its time column, s
    double extreme, inner;    // the band's values as written: the extreme and the one farthest inside
    const level *at[BAND];    // the band's levels, [0..band)
    const detail *det[BAND];  // ... what was followed of them (none: nullptr)
};

// Everything said about a channel (judge, marks.cpp).
struct channel_judgement {
    std::string cell[6];      // min, at, max, at, mean, rms
    const char *mark;         // "", "flat", "quiet", "clipped"
    rail_verdict top, bottom; // the extremes; clipped only when the mark is
};

// Which extremes of a channel are rails, into j.top and j.bottom: sk is
// the channel's scale, st its figures (the mean and SD weigh a rail of a
// few samples) (rails.cpp).
void judge_rails(const channel_summary &cs, double sk, const channel_stats &st, channel_judgement &j);

// Channel k's cells and mark, from its summary (marks.cpp).
channel_judgement judge(int k);

// Adds the runs of a clipped extreme's band to `out` (the first SPANS) and
// returns how many there were in all; nothing and 0 when the extreme is
// not clipped. A run is rows in a row at the band's values (marks.cpp).
std::int64_t band_runs(const rail_verdict &v, std::vector<std::pair<double, double>> &out);

// ---- Text ------------------------------------------------------------------

// x as printf("%lf") writes it (marks.cpp).
std::string lf(double x);

// x in the channel format's six decimals, rounded from the wider format
// (marks.cpp).
std::string lf_wide(long double x);

}  // namespace checks_detail
