// The checks of the recording: the time base against its stamps, and each
// channel's summary, gathered batch by batch as the rows go by, in fixed
// memory.
//
// Clipping. A signal stopped by a limit of the recording chain (the
// converter's full scale, an amplifier's supply) piles up at that limit:
// every sample that would have gone beyond it sits at it instead, while just
// inside it the values are as sparse as the signal's own distribution makes
// them. A clean signal thins out towards its extremes (noise, random
// vibration, shocks), or at most gathers there as a sine does at its peaks,
// where its top values hold under 2.8 times as many samples, width for
// width, as the values next inside them. So for each extreme the checks
// count, exactly, the samples at each of the 32 distinct values nearest it.
// The channel is clipped at that extreme when its top 1 to 8 values (a
// band: a rail that flickers by a converter step or two spreads over a few)
// hold at least 10 samples, at least 6 times as many as the values within
// twice the band's width inside it, and a band value at least 4 times as
// many as the mean value inside (periodic signals come in lines of values
// far apart). A second witness covers periodic signals whose values repeat
// exactly every cycle: runs of 3 or more samples at the extreme value,
// entered and left by steps too large for a smooth peak rounded to the
// values' resolution (a smooth peak that stays within one step q for L
// samples moves by at most 4L/(L-1)^2 q, and a q of rounding, onto and off
// it); 6 such samples mark the channel. Neither mark is given when the band
// holds more than half of the samples, nor when the two extremes together
// leave less than a tenth of them in between: a quiet baseline under
// one-sided pulses, a square wave or a trigger line is no clipping.
#include "checks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <string>
#include <vector>

#include "numio.h"
#include "say.h"

namespace {

// ---- Time base -------------------------------------------------------------

constexpr int FIRST_TIMES = 10;  // times kept of the first irregular steps

struct {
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
} tb;

// An interval the time column can rise by.
bool sound_interval() { return job.dt > 0.0 && std::isfinite(job.dt); }

// ---- Channels --------------------------------------------------------------

constexpr int BAND = 8;           // most values a rail's band takes
constexpr int LEVELS = 32;        // distinct values counted next to each extreme: a power of two, at least
                                  // a band and twice as many inside
static_assert((LEVELS & (LEVELS - 1)) == 0 && LEVELS >= 3 * BAND, "levels: a ring, holding a band and twice as many");
constexpr int SPANS = 20;         // runs kept per level, for the findings
constexpr std::int64_t PILE_MIN = 10;  // samples a band needs to be a rail
constexpr double PILE_RATIO = 6.0;     // ... how many times the samples next inside, by value
constexpr double LINE_RATIO = 4.0;     // ... and its fullest value against those inside
constexpr std::int64_t STEEP_MIN = 6;  // samples in steep runs at the extreme that make a rail
constexpr std::int64_t DEAD_ROWS = 1000;  // rows a channel needs to be called dead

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
    double span[SPANS][2];    // ... their first and last times, s
    bool open;                // a run has started
    std::int64_t last_row;    // ... its last row so far
    double start, last;       // ... its first and last times so far, s
};

// What is counted at one extreme of a channel.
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

struct extreme {
    double value;             // the largest (smallest) written value so far; -inf (+inf) before any number
    std::int64_t row;         // run row where it first occurs; -1 before any number
    double time;              // ... that row's time column, s
};

struct channel_summary {
    extreme hi, lo;           // of every written value, supplied or not
    long double sum, sum_c;   // sum of the finite values and its compensation (Neumaier)
    long double sq, sq_c;     // sum of their squares, likewise
    std::int64_t n;           // values summarized (rows)
    std::int64_t nums;        // ... of them numbers (not NaN)
    std::int64_t pos_inf, neg_inf;  // ... of them +inf, -inf
    side top, bottom;         // the levels next to the largest and the smallest values
    double last;              // the last value summarized, as written
    bool last_ok;             // ... it was supplied and a number
    std::int64_t isolated;    // samples unlike both neighbours, counted while the channel has at most
                              // three values: a flickering input
    double last2;             // the value before `last`
    int has_last;             // values summarized so far, up to 2
    std::int64_t dead_rows;   // rows looked at for `isolated`
};

channel_summary summary[MAX_CHAN + 1];

// Adds x to the compensated sum (s, c): the lost low-order part of each
// addition is kept in c.
void add_compensated(long double &s, long double &c, long double x) {
    const long double t = s + x;
    if (std::fabs(s) >= std::fabs(x))
        c += (s - t) + x;
    else
        c += (x - t) + s;
    s = t;
}

// s + x exactly as the pair (s, c + error): Knuth's two-sum, no branch.
inline void two_sum(double &s, double &c, double x) {
    const double t = s + x;
    const double bp = t - s;
    c += (s - (t - bp)) + (x - bp);
    s = t;
}

// A batch's extremes and sums of written values sk * raw[0..n-1].
struct batch_sums {
    double lo, hi;            // smallest and largest, NaN passed over (+inf and -inf when there is no number)
    double s, sc;             // sum of the values as s + sc, all but exact
    double q;                 // sum of their squares, plainly in four lanes: the RMS is a square root,
                              // which no rounding tie of the printed digits falls on
};

// One pass over the batch in four lanes, the sum with its error kept
// (two-sum): exact but for the compensation's own rounding, far below
// anything printed. A NaN, an infinity or squares beyond the
// range of doubles leave a sum not finite: the caller then sums again.
batch_sums sums_of(const double *raw, double sk, int n) {
    double mn = INFINITY, mx = -INFINITY;
    double s[4] = {}, sc[4] = {}, q[4] = {};
    int c = 0;
#if defined(__SSE2__)
    // minpd(v, m) is v < m ? v : m, as the loop below: a NaN v leaves m.
    const __m128d k = _mm_set1_pd(sk);
    __m128d mn2[2], mx2[2], s2[2], sc2[2], q2[2];
    for (int l = 0; l < 2; ++l) {
        mn2[l] = _mm_set1_pd(INFINITY);
        mx2[l] = _mm_set1_pd(-INFINITY);
        s2[l] = sc2[l] = q2[l] = _mm_setzero_pd();
    }
    auto two_sum2 = [](__m128d &a, __m128d &e, __m128d x) {
        const __m128d t = _mm_add_pd(a, x);
        const __m128d bp = _mm_sub_pd(t, a);
        e = _mm_add_pd(e, _mm_add_pd(_mm_sub_pd(a, _mm_sub_pd(t, bp)), _mm_sub_pd(x, bp)));
        a = t;
    };
    for (; c + 4 <= n; c += 4)
        for (int l = 0; l < 2; ++l) {
            const __m128d v = _mm_mul_pd(_mm_loadu_pd(raw + c + 2 * l), k);
            mn2[l] = _mm_min_pd(v, mn2[l]);
            mx2[l] = _mm_max_pd(v, mx2[l]);
            two_sum2(s2[l], sc2[l], v);
            q2[l] = _mm_add_pd(q2[l], _mm_mul_pd(v, v));
        }
    for (int l = 0; l < 2; ++l) {
        double t[2];
        _mm_storeu_pd(t, mn2[l]);
        for (double x : t) mn = x < mn ? x : mn;
        _mm_storeu_pd(t, mx2[l]);
        for (double x : t) mx = x > mx ? x : mx;
        _mm_storeu_pd(s + 2 * l, s2[l]);
        _mm_storeu_pd(sc + 2 * l, sc2[l]);
        _mm_storeu_pd(q + 2 * l, q2[l]);
    }
#endif
    for (; c < n; ++c) {
        const double v = sk * raw[c];
        mn = v < mn ? v : mn;
        mx = v > mx ? v : mx;
        two_sum(s[0], sc[0], v);
        q[0] += v * v;
    }
    batch_sums r{mn, mx, 0.0, 0.0, 0.0};
    for (int l = 0; l < 4; ++l) {
        two_sum(r.s, r.sc, s[l]);
        r.sc += sc[l];
        r.q += q[l];
    }
    return r;
}

// The sums of a batch that holds NaN, infinities or huge values, one value
// at a time in the wider format: NaN left out, the infinities counted.
void sum_slowly(channel_summary &cs, const double *raw, double sk, int n) {
    for (int c = 0; c < n; ++c) {
        const double v = sk * raw[c];
        if (std::isnan(v)) continue;
        ++cs.nums;
        if (std::isinf(v)) {
            ++(v > 0 ? cs.pos_inf : cs.neg_inf);
            continue;
        }
        const long double x = v;
        add_compensated(cs.sum, cs.sum_c, x);
        add_compensated(cs.sq, cs.sq_c, x * x);
    }
}

// The least gap between neighbouring levels inside the top one: every gap is
// a whole number of steps of the values' resolution, so this is no less
// than one step. +inf with fewer than three levels.
double least_gap(const side &sd) {
    double g = INFINITY;
    for (int i = 1; i + 1 < sd.n; ++i) g = std::min(g, sd.lv(i).s - sd.lv(i + 1).s);
    return g;
}

// The decimals the values were read with: the fewest, up to 9, that write
// every one of them; the step of the last one.
double decimal_step(const side &sd) {
    for (int d = 0; d <= 9; ++d) {
        const double p = std::pow(10.0, d);
        bool all = true;
        for (int i = 0; i < sd.n && all; ++i) {
            const double x = sd.lv(i).raw * p;
            all = std::fabs(x - std::nearbyint(x)) <= 1e-9 * std::max(1.0, std::fabs(x));
        }
        if (all) return 1.0 / p;
    }
    return 0.0;
}

// The run at the top level has ended with a step `out` off it (NaN when
// unknown). A smooth peak that stays within one step q of its values for
// L samples moves onto and off that step by at most 4L/(L-1)^2 q, and one
// more q for the rounding: steps beyond that (and half a step of margin),
// both ways, are a signal stopped at a limit. The step q is taken as the
// least gap between the levels plus one unit of the decimals the values
// were read with: converter steps written with few decimals come out one
// unit longer or shorter by turns.
void end_run(side &sd, double out) {
    const std::int64_t len = sd.run;
    sd.run = 0;
    if (len < 3) return;
    const double l = static_cast<double>(len);
    const double q = least_gap(sd) + std::fabs(sd.scale) * decimal_step(sd);
    const double need = (4.0 * l / ((l - 1.0) * (l - 1.0)) + 1.5) * q;
    if (sd.run_in > need && out > need) sd.steep += len;
}

void follow_runs(level_runs &r, std::int64_t row, double time) {
    if (r.open && r.last_row == row - 1) {
        r.last_row = row;
        r.last = time;
        return;
    }
    if (r.open && r.n < SPANS) {
        r.span[r.n][0] = r.start;
        r.span[r.n][1] = r.last;
        ++r.n;
    }
    r.open = true;
    r.start = r.last = time;
    r.last_row = row;
}

// Counts a supplied sample s (times the side's sign) at or beyond the last
// level: a new level when its value is new, the last one dropping off when
// all are taken. Returns the sample's level.
int add_level(side &sd, double s, double raw, std::int64_t row, double time) {
    int i = 0;
    while (i < sd.n && sd.lv(i).s > s) ++i;
    if (i < sd.n && sd.lv(i).s == s) {
        ++sd.lv(i).count;
        return i;
    }
    if (sd.n == LEVELS)
        sd.dropped = true;
    else
        ++sd.n;
    // The levels from i on move one place inwards, the last dropping off
    // when all are taken: for a new extreme, the ring turns.
    if (i == 0) {
        sd.head = (sd.head + LEVELS - 1) & (LEVELS - 1);
    } else {
        for (int m = sd.n - 1; m > i; --m) sd.lv(m) = sd.lv(m - 1);
    }
    sd.lv(i) = {s, raw, 1, row, time};
    if (i < BAND) {
        // The last place with runs gives up its slot (its level has none
        // yet, or moves beyond the band); the new level has reached its
        // value exactly where the level next beyond it has reached that
        // one, as no sample fell between the two.
        const int last = std::min(sd.n, BAND) - 1;
        const unsigned char fresh = sd.slot[last];
        for (int m = last; m > i; --m) sd.slot[m] = sd.slot[m - 1];
        sd.slot[i] = fresh;
        if (i > 0) {
            sd.runs[fresh] = sd.runs[sd.slot[i - 1]];
        } else {
            sd.runs[fresh].n = 0;
            sd.runs[fresh].open = false;
        }
    }
    return i;
}

// Looks at a batch for one extreme: its samples at or beyond the last level
// counted, the runs at the top level followed. `extreme` is the batch's
// value nearest that extreme (times sign).
void look_at_side(side &sd, channel_summary &cs, const batch &b, int k, double sk, double extreme) {
    const double *raw = b.val[k];
    const int n = b.n;
    const double ks = sd.sign * sk;  // s = ks * raw: exactly sign * (sk * raw), the sign being 1 or -1
    // Sample c, times sign, and whether the line supplied it as a number.
    auto at = [&](int c, double *s) {
        *s = ks * raw[c];
        return b.supplied[c] > k && !std::isnan(*s);
    };
    double thr = sd.n == LEVELS ? sd.lv(LEVELS - 1).s : -INFINITY;
    if (!(extreme >= thr)) {
        // Nothing reaches the levels: a run at the top ends with the first row.
        if (sd.run) {
            double s;
            const bool ok = at(0, &s);
            end_run(sd, ok ? sd.lv(0).s - s : NAN);
        }
        return;
    }
    // From one sample at or beyond the last level to the next: the rows
    // between are below every level and only end a run at the top.
    int c = 0;
    for (;;) {
        int next = c;
#if defined(__SSE2__)
        const __m128d kv = _mm_set1_pd(ks), tv = _mm_set1_pd(thr);
        while (next + 2 <= n &&
               !_mm_movemask_pd(_mm_cmpge_pd(_mm_mul_pd(_mm_loadu_pd(raw + next), kv), tv)))
            next += 2;
#endif
        while (next < n && !(ks * raw[next] >= thr)) ++next;
        if (sd.run && next > c) {
            double s;
            const bool ok = at(c, &s);
            end_run(sd, ok ? sd.lv(0).s - s : NAN);
        }
        if (next >= n) break;
        c = next;
        double s;
        const bool ok = at(c, &s);
        if (!ok) {
            if (sd.run) end_run(sd, NAN);
            ++c;
            continue;
        }
        if (sd.n == 0 || s > sd.lv(0).s) {
            // A new extreme: what was seen at the old one was no rail.
            sd.run = 0;
            sd.steep = 0;
        }
        const std::int64_t row = b.row0 + c;
        const int i = add_level(sd, s, raw[c], row, b.time[c]);
        if (sd.n == LEVELS) thr = sd.lv(LEVELS - 1).s;
        for (int m = i, e = std::min(sd.n, BAND); m < e; ++m) follow_runs(sd.runs[sd.slot[m]], row, b.time[c]);
        if (i == 0) {
            if (sd.run++ == 0) {
                double p = sd.sign * cs.last;
                const bool p_ok = c > 0 ? at(c - 1, &p) : cs.last_ok && cs.has_last > 0;
                sd.run_in = p_ok ? s - p : NAN;
            }
        } else if (sd.run) {
            end_run(sd, sd.lv(0).s - s);
        }
        ++c;
    }
}

// While a channel has at most three distinct values: how many of its
// samples differ from both neighbours (a converter flickering by a step
// does that; a trigger line or a clock holds each level for a while).
void count_isolated(channel_summary &cs, const double *raw, double sk, int n) {
    double a = cs.last2, m = cs.last;
    int have = cs.has_last;
    for (int c = 0; c < n; ++c) {
        const double v = sk * raw[c];
        if (have >= 2 && m != a && m != v) ++cs.isolated;
        a = m;
        m = v;
        have = have < 2 ? have + 1 : 2;
    }
    cs.dead_rows += n;
}

// First index of v in the batch's values.
int find(const double *raw, double sk, int n, double v) {
    for (int c = 0; c < n; ++c)
        if (sk * raw[c] == v) return c;
    return -1;
}

std::string lf(double x) {
    char b[FORMAT_LF_MAX];
    return std::string(b, format_lf(b, x));
}

// x in the channel format's six decimals, rounded from the wider format
// (ties to even, as for a double); beyond 2^32 the double's digits.
std::string lf_wide(long double x) {
    if (!std::isfinite(x) || std::fabs(x) >= 4294967296.0L) return lf(static_cast<double>(x));
    const long double k = std::nearbyint(std::fabs(x) * 1e6L);
    const auto u = static_cast<unsigned long long>(k);
    return say("%s%llu.%06llu", std::signbit(x) ? "-" : "", u / 1000000ULL, u % 1000000ULL);
}

// ---- Judgement -------------------------------------------------------------

// One extreme of a channel, judged.
struct rail_verdict {
    bool clipped;             // samples pile up at it
    int band;                 // levels in its band: 1..BAND (1: the extreme value alone)
    std::int64_t count;       // samples in the band
    std::int64_t first_row;   // run row of the first of them
    double first_time;        // ... its time column, s
    double extreme, inner;    // the band's values as written: the extreme and the one farthest inside
};

// The samples, and the levels, among levels j.. within [L0 - 3w, L0 - w]:
// two widths of values next inside a band of width w at the extreme L0.
// False when levels there were dropped uncounted.
bool inside_of(const side &sd, int j, double w, std::int64_t *samples, int *levels) {
    const double lowest = sd.lv(0).s - 3.0 * w;
    if (sd.dropped && sd.lv(sd.n - 1).s > lowest) return false;
    *samples = 0;
    *levels = 0;
    for (int i = j; i < sd.n && sd.lv(i).s >= lowest; ++i) {
        *samples += sd.lv(i).count;
        ++*levels;
    }
    return true;
}

// The pile-up at one extreme. For each band of the top j levels two
// comparisons with the values next inside must both hold:
// - by value: the band's samples against those within twice its width
//   (its span and one step) inside it, per width (PILE_RATIO). A smooth
//   peak, where values gather most, gives at most 2.7.
// - by level: the band's fullest level against the mean level within
//   twice the distance to the next value inside (LINE_RATIO). A periodic
//   signal's values come in lines far apart; where its samples fall near
//   a peak can leave the values just inside empty, but its lines hold
//   alike.
rail_verdict judge_side(const side &sd, std::int64_t all) {
    rail_verdict v{};
    v.band = 1;
    if (sd.n == 0) return v;
    double step = INFINITY;  // the least gap between known levels: one step of the values, or more
    for (int i = 0; i + 1 < sd.n; ++i) step = std::min(step, sd.lv(i).s - sd.lv(i + 1).s);
    double best = 0.0;
    std::int64_t at = 0, fullest = 0;
    for (int j = 1; j <= BAND && j < sd.n; ++j) {
        at += sd.lv(j - 1).count;
        fullest = std::max(fullest, sd.lv(j - 1).count);
        if (at * 2 > all) break;  // most of the samples: no rail but the signal's body
        std::int64_t in_value = 0, in_lines = 0;
        int levels_value = 0, levels_lines = 0;
        if (!inside_of(sd, j, sd.lv(0).s - sd.lv(j - 1).s + step, &in_value, &levels_value) ||
            !inside_of(sd, j, sd.lv(0).s - sd.lv(j).s, &in_lines, &levels_lines))
            break;
        const double by_value = 2.0 * static_cast<double>(at) / static_cast<double>(std::max<std::int64_t>(in_value, 1));
        const double by_level = static_cast<double>(fullest) * levels_lines / static_cast<double>(std::max<std::int64_t>(in_lines, 1));
        if (at >= PILE_MIN && by_value >= PILE_RATIO && by_level >= LINE_RATIO && by_value > best) {
            best = by_value;
            v.clipped = true;
            v.band = j;
        }
    }
    if (!v.clipped && sd.steep >= STEEP_MIN) v.clipped = true;
    v.first_row = -1;
    for (int i = 0; i < v.band; ++i) {
        v.count += sd.lv(i).count;
        if (v.first_row < 0 || sd.lv(i).first_row < v.first_row) {
            v.first_row = sd.lv(i).first_row;
            v.first_time = sd.lv(i).first_time;
        }
    }
    v.extreme = sd.sign * sd.lv(0).s;
    v.inner = sd.sign * sd.lv(v.band - 1).s;
    return v;
}

// A disconnected input: 1,000 rows or more, at most three distinct values
// a step apart (three equally spaced, or two whose step is one unit of the
// decimals they were read with), and flickering: at least one sample in a
// hundred unlike both its neighbours.
bool is_dead(const channel_summary &cs) {
    const side &sd = cs.top;
    if (cs.n < DEAD_ROWS || sd.dropped || sd.n < 2 || sd.n > 3) return false;
    if (cs.dead_rows != cs.n || cs.isolated * 100 < cs.n) return false;
    if (sd.n == 2) {
        const double step = decimal_step(sd);
        return step > 0.0 && std::fabs(std::fabs(sd.lv(0).raw - sd.lv(1).raw) - step) <= 1e-3 * step;
    }
    const double g1 = std::fabs(sd.lv(0).raw - sd.lv(1).raw), g2 = std::fabs(sd.lv(1).raw - sd.lv(2).raw);
    return std::fabs(g1 - g2) <= std::max(1.001 * decimal_step(sd), 0.02 * std::max(g1, g2));
}

// Everything said about a channel.
struct channel_judgement {
    std::string cell[6];      // min, at, max, at, mean, rms
    const char *mark;         // "", "flat", "dead", "clipped"
    rail_verdict top, bottom; // the extremes; clipped only when the mark is
};

channel_judgement judge(int k) {
    const channel_summary &cs = summary[k];
    channel_judgement j{};
    j.mark = "";
    if (cs.n == 0 || cs.lo.row < 0) {
        for (std::string &c : j.cell) c = cs.n == 0 ? "-" : "nan";
        return j;
    }
    j.cell[0] = lf(cs.lo.value);
    j.cell[1] = lf(cs.lo.time);
    j.cell[2] = lf(cs.hi.value);
    j.cell[3] = lf(cs.hi.time);
    const long double nums = static_cast<long double>(cs.nums);
    if (cs.pos_inf > 0 && cs.neg_inf > 0)
        j.cell[4] = lf(NAN);
    else if (cs.pos_inf > 0 || cs.neg_inf > 0)
        j.cell[4] = lf(cs.pos_inf > 0 ? INFINITY : -INFINITY);
    else if (cs.lo.value == cs.hi.value)
        j.cell[4] = lf(cs.lo.value);  // every number alike: the mean is it, exactly
    else
        j.cell[4] = lf_wide((cs.sum + cs.sum_c) / nums);
    if (cs.pos_inf + cs.neg_inf > 0)
        j.cell[5] = lf(INFINITY);
    else if (cs.lo.value == cs.hi.value)
        j.cell[5] = lf(std::fabs(cs.lo.value));
    else
        j.cell[5] = lf_wide(std::sqrt((cs.sq + cs.sq_c) / nums));

    if (cs.n < 2) return j;
    if (cs.lo.value == cs.hi.value && std::isfinite(cs.lo.value)) {
        j.mark = "flat";
        return j;
    }
    if (is_dead(cs)) {
        j.mark = "dead";
        return j;
    }
    j.top = judge_side(cs.top, cs.nums);
    j.bottom = judge_side(cs.bottom, cs.nums);
    // No rail holds most of the samples, and the rails leave a body of
    // values between them.
    const std::int64_t all = cs.nums;
    for (rail_verdict *v : {&j.top, &j.bottom})
        if (v->count * 2 > all) v->clipped = false;
    if ((all - j.top.count - j.bottom.count) * 10 < all) j.top.clipped = j.bottom.clipped = false;
    if (j.top.clipped || j.bottom.clipped) j.mark = "clipped";
    return j;
}

// The runs of a clipped extreme's band.
void band_runs(const side &sd, const rail_verdict &v, std::vector<std::pair<double, double>> &out) {
    if (!v.clipped) return;
    const level_runs &r = sd.runs[sd.slot[v.band - 1]];
    for (int i = 0; i < r.n; ++i) out.emplace_back(r.span[i][0], r.span[i][1]);
    if (r.open && r.n < SPANS) out.emplace_back(r.start, r.last);
}

}  // namespace

void checks_start(int nch) {
    tb = {};
    tb.first_row = tb.row_a = tb.row_b = -1;
    for (int k = 1; k <= nch; ++k) {
        channel_summary &cs = summary[k];
        cs = {};
        cs.hi = {-INFINITY, -1, 0.0};
        cs.lo = {INFINITY, -1, 0.0};
        cs.top.sign = 1.0;
        cs.bottom.sign = -1.0;
        for (side *sd : {&cs.top, &cs.bottom})
            for (int i = 0; i < BAND; ++i) sd->slot[i] = static_cast<unsigned char>(i);
    }
}

void check_time_base(const batch &b) {
    if (!sound_interval()) return;
    const double expect = job.dt_ms, slack = 0.5 * job.dt_ms;
    bool prev_ok = tb.prev_ok;
    double prev = tb.prev;
    for (int c = 0; c < b.n; ++c) {
        if (b.supplied[c] == 0) {
            prev_ok = false;
            continue;
        }
        // A recorder's clock passing midnight starts its stamps again at 0:
        // a fall of more than half a day is that, not a step back.
        if (tb.row_b >= 0 && passed_midnight(b.stamp[c] + tb.day, tb.stamp_b)) tb.day += DAY_MS;
        const double s = b.stamp[c] + tb.day;
        if (prev_ok && !(std::fabs((s - prev) - expect) <= slack)) {
            if (tb.irregular++ == 0) {
                tb.first_row = b.row0 + c;
                tb.first_step = s - prev;
                tb.first_time = b.time[c];
            }
            if (tb.ntimes < FIRST_TIMES) tb.times[tb.ntimes++] = b.time[c];
        }
        if (tb.row_a < 0) {
            tb.row_a = b.row0 + c;
            tb.stamp_a = s;
        }
        tb.row_b = b.row0 + c;
        tb.stamp_b = s;
        prev = s;
        prev_ok = true;
    }
    tb.prev_ok = prev_ok;
    tb.prev = prev;
}

void summarize_channel(int k, const batch &b) {
    channel_summary &cs = summary[k];
    const double sk = job.scale[k];
    const double *raw = b.val[k];
    const int n = b.n;
    if (n == 0) return;

    const batch_sums bs = sums_of(raw, sk, n);
    if (std::isfinite(bs.s + bs.sc) && std::isfinite(bs.q)) {
        add_compensated(cs.sum, cs.sum_c, bs.s);
        cs.sum_c += bs.sc;
        add_compensated(cs.sq, cs.sq_c, bs.q);
        cs.nums += n;
    } else {
        sum_slowly(cs, raw, sk, n);
    }
    cs.n += n;

    // The extremes: only a batch that reaches one is looked at again.
    struct {
        extreme &e;
        double v;
        bool beyond;
    } ends[] = {{cs.hi, bs.hi, bs.hi > cs.hi.value}, {cs.lo, bs.lo, bs.lo < cs.lo.value}};
    for (auto &end : ends) {
        if (end.beyond || (end.e.row < 0 && end.v == end.e.value)) {
            const int at = find(raw, sk, n, end.v);
            if (at < 0) continue;  // no number in the batch at all
            end.e = {end.v, b.row0 + at, b.time[at]};
        }
    }
    cs.top.scale = cs.bottom.scale = sk;
    look_at_side(cs.top, cs, b, k, sk, bs.hi);
    look_at_side(cs.bottom, cs, b, k, sk, -bs.lo);
    if (!cs.top.dropped && cs.top.n <= 3 && cs.dead_rows == cs.n - n) count_isolated(cs, raw, sk, n);

    const double last = sk * raw[n - 1];
    cs.last2 = n >= 2 ? sk * raw[n - 2] : cs.last;
    cs.last = last;
    cs.last_ok = b.supplied[n - 1] > k && !std::isnan(last);
    cs.has_last = static_cast<int>(std::min<std::int64_t>(cs.has_last + n, 2));
}

std::string report_time_base() {
    std::string out;
    const std::string &name = job.fname[0];
    const std::int64_t rows = static_cast<std::int64_t>(job.iblock - 1) * MAX_ROWS + job.imax;
    if (rows < 2) return out;  // one row or none: no time column to speak of
    if (!sound_interval()) {
        out += say("\n\n Warning:  the time column does not rise: its sample interval is %s s", lf(job.dt).c_str());
        if (job.dt_row >= 0)
            out += say(", from the stamps of lines %lld and %lld of %s.",
                        static_cast<long long>(job.line_of_row0 + job.dt_row),
                        static_cast<long long>(job.line_of_row0 + job.dt_row + 1), name.c_str());
        else
            out += job.dt_seen >= 0
                       ? say(": no two lines in a row of the first %lld supplied their stamps (a pipe is not read"
                             " ahead further).", static_cast<long long>(job.dt_seen))
                       : say(": no two lines in a row supplied their stamps.");
        out += say("\n Check the millisecond column of %s. \n", name.c_str());
        return out;
    }
    if (tb.irregular > 0) {
        // What the first step means: samples lost when it is a whole number
        // of intervals, a stamp written twice, or stamps going back.
        std::string what;
        const double step = tb.first_step, ratio = step / job.dt_ms;
        const double whole = std::nearbyint(ratio);
        if (step == 0.0)
            what = " (the stamp repeats)";
        else if (step < 0.0)
            what = " (the stamps go back)";
        else if (whole >= 2.0 && std::fabs(ratio - whole) <= 0.1 && whole < 9.2e18) {
            const auto missing = static_cast<long long>(whole) - 1;
            what = say(" (%lld sample%s missing)", missing, missing == 1 ? "" : "s");
        }
        out += say("\n\n Warning:  %lld step%s between stamps differ%s from the sample interval of %s ms by more"
                    " than half of it;\n the first is at line %lld of %s, time %s s: %s ms where %s ms was"
                    " expected%s. \n",
                    static_cast<long long>(tb.irregular), tb.irregular == 1 ? "" : "s", tb.irregular == 1 ? "s" : "",
                    lf(job.dt_ms).c_str(), static_cast<long long>(job.line_of_row0 + tb.first_row), name.c_str(),
                    lf(tb.first_time).c_str(), lf(tb.first_step).c_str(), lf(job.dt_ms).c_str(), what.c_str());
    }
    // With --time=stamps the time column is the stamps: it cannot drift.
    if (tb.row_b > tb.row_a && !job.time_stamps) {
        const time_base t = job_time_base();
        const double written = t.time_of(tb.row_b) - t.time_of(tb.row_a);
        const double stamped = (tb.stamp_b - tb.stamp_a) * 0.001;
        if (!(std::fabs(written - stamped) <= 0.5 * job.dt))
            out += say("\n\n Warning:  the time column drifts from the stamps: from line %lld to line %lld of %s"
                        "\n the stamps advance %s s, the time column %s s. \n",
                        static_cast<long long>(job.line_of_row0 + tb.row_a),
                        static_cast<long long>(job.line_of_row0 + tb.row_b), name.c_str(),
                        lf(stamped).c_str(), lf(written).c_str());
    }
    return out;
}

std::string report_channels() {
    std::string out;
    const int nch = job.ic - 1;
    std::vector<channel_judgement> rows;
    for (int k = 1; k <= nch; ++k) rows.push_back(judge(k));

    // A warning for each clipped channel: where its values pile up, how
    // many, and since when.
    for (int k = 1; k <= nch; ++k) {
        const channel_judgement &j = rows[static_cast<std::size_t>(k - 1)];
        if (std::strcmp(j.mark, "clipped") != 0) continue;
        std::string where;
        for (const rail_verdict *v : {&j.top, &j.bottom}) {
            if (!v->clipped) continue;
            if (!where.empty()) where += ";\n and ";
            const char *which = v == &j.top ? "largest" : "smallest";
            if (v->band == 1)
                where += say("%lld samples sit at %s, its %s value; the first at %s s", static_cast<long long>(v->count),
                             lf(v->extreme).c_str(), which, lf(v->first_time).c_str());
            else
                where += say("%lld samples sit within %s to %s, its %d %s values; the first at %s s",
                             static_cast<long long>(v->count), lf(std::min(v->inner, v->extreme)).c_str(),
                             lf(std::max(v->inner, v->extreme)).c_str(), v->band, which, lf(v->first_time).c_str());
        }
        out += say("\n\n Warning:  channel %d looks clipped: %s.\n The signal went beyond a limit of the recording"
                   " chain there; its peaks are lost. \n",
                   k, where.c_str());
    }

    const char *head[7] = {"ch", "min", "at s", "max", "at s", "mean", "rms"};
    std::size_t w[7];
    for (int i = 0; i < 7; ++i) {
        w[i] = std::string(head[i]).size();
        if (i == 0) w[i] = std::max(w[i], std::to_string(nch).size());
        for (const channel_judgement &r : rows)
            if (i > 0) w[i] = std::max(w[i], r.cell[i - 1].size());
    }
    out += say("\n\n Channel summary (G; times in s): \n");
    for (int i = 0; i < 7; ++i) out += say(" %*s", static_cast<int>(w[i]), head[i]);
    out += "\n";
    for (int k = 1; k <= nch; ++k) {
        const channel_judgement &r = rows[static_cast<std::size_t>(k - 1)];
        out += say(" %*d", static_cast<int>(w[0]), k);
        for (int i = 1; i < 7; ++i) out += say(" %*s", static_cast<int>(w[i]), r.cell[i - 1].c_str());
        if (*r.mark) out += say("  %s", r.mark);
        out += "\n";
    }
    return out;
}

channel_findings findings_of_channel(int k) {
    channel_findings f;
    const channel_judgement j = judge(k);
    f.min = j.cell[0];
    f.min_at = j.cell[1];
    f.max = j.cell[2];
    f.max_at = j.cell[3];
    f.mark = j.mark;
    band_runs(summary[k].top, j.top, f.clipped);
    band_runs(summary[k].bottom, j.bottom, f.clipped);
    std::sort(f.clipped.begin(), f.clipped.end());
    if (f.clipped.size() > static_cast<std::size_t>(SPANS)) f.clipped.resize(SPANS);
    return f;
}

time_findings findings_of_time_base() {
    time_findings f;
    f.irregular = tb.irregular;
    f.first_times.assign(tb.times, tb.times + tb.ntimes);
    return f;
}
