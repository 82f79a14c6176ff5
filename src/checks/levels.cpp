// The distinct values counted next to each extreme of a channel, batch by
// batch: how many samples sit at each, since when, the runs of rows that
// reach them, and the steep runs at the extreme value. The clipped and dead
// marks are judged on these; why they are counted so is told with the rules
// (marks.cpp).
#include <algorithm>
#include <cmath>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "checks_internal.h"

using namespace checks_detail;

// The decimals the values were read with: the fewest, up to 9, that write
// every one of them; the step of the last one.
double checks_detail::decimal_step(const side &sd) {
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

namespace {

// The least gap between neighbouring levels inside the top one: every gap is
// a whole number of steps of the values' resolution, so this is no less
// than one step. +inf with fewer than three levels.
double least_gap(const side &sd) {
    double g = INFINITY;
    for (int i = 1; i + 1 < sd.n; ++i) g = std::min(g, sd.lv(i).s - sd.lv(i + 1).s);
    return g;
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
    if (r.open) {
        ++r.total;
        if (r.n < SPANS) {
            r.span[r.n][0] = r.start;
            r.span[r.n][1] = r.last;
            ++r.n;
        }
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
            sd.runs[fresh].total = 0;
            sd.runs[fresh].open = false;
        }
    }
    return i;
}

}  // namespace

// Looks at a batch for one extreme: its samples at or beyond the last level
// counted, the runs at the top level followed. `extreme` is the batch's
// value nearest that extreme (times sign).
void checks_detail::look_at_side(side &sd, channel_summary &cs, const batch &b, int k, double sk, double extreme) {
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
