// The check of the time base: each batch's stamps against the sample
// interval (steps off it, midnights passed), and what is found of it after
// the last batch.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "checks.h"
#include "checks_internal.h"

using namespace checks_detail;

stamp_watch checks_detail::tb;
recording checks_detail::rec;
time_column checks_detail::column;

namespace {

// An interval the time column can rise by.
bool sound_interval() { return column.dt > 0.0 && std::isfinite(column.dt); }

}  // namespace

// The samples a step between stamps leaves out: one less than the intervals
// it spans, when it is a whole number of them (within a tenth), 2 or more.
std::int64_t checks_detail::samples_missing(double step, double interval) {
    const double ratio = step / interval, whole = std::nearbyint(ratio);
    if (!(whole >= 2.0 && std::fabs(ratio - whole) <= 0.1 && whole < 9.2e18)) return 0;
    return static_cast<std::int64_t>(whole) - 1;
}

namespace {

}  // namespace

void checks_timed(const time_column &t) { column = t; }

void check_time_base(const batch &b) {
    if (b.n > 0) {
        if (tb.rows == 0) tb.time_first = b.time[0];
        tb.time_last = b.time[b.n - 1];
    }
    tb.rows += b.n;
    if (!sound_interval()) return;
    const double expect = column.dt_ms, slack = 0.5 * column.dt_ms;
    bool prev_ok = tb.prev_ok;
    double prev = tb.prev;
    for (int c = 0; c < b.n; ++c) {
        if (b.supplied[c] == 0) {
            prev_ok = false;
            continue;
        }
        // A recorder's clock passing midnight starts its stamps again at 0;
        // any other fall is a fault of the stamps.
        const double raw = b.stamp[c];
        const bool after_fall = tb.fell;
        tb.fell = false;
        if (tb.row_b >= 0 && raw < tb.raw_b) {
            if (passed_midnight(raw, tb.raw_b)) {
                tb.day += DAY_MS;
            } else {
                tb.fell = true;
                if (tb.falls++ == 0) {
                    tb.fall_row = b.row0 + c;
                    tb.fall_from = tb.raw_b;
                    tb.fall_to = raw;
                    tb.fall_time = b.time[c];
                }
            }
        }
        tb.raw_b = raw;
        const double s = raw + tb.day;
        if (prev_ok && !(std::fabs((s - prev) - expect) <= slack)) {
            if (tb.irregular++ == 0) {
                tb.first_row = b.row0 + c;
                tb.first_step = s - prev;
                tb.first_time = b.time[c];
            }
            if (tb.ntimes < FIRST_TIMES) {
                tb.steps[tb.ntimes] = s - prev;
                tb.times[tb.ntimes++] = b.time[c];
            }
            if (!after_fall) tb.missing += samples_missing(s - prev, expect);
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

std::vector<finding> found_in_time_base() {
    std::vector<finding> out;
    if (tb.rows < 2) return out;  // one row or none: no time column to speak of
    if (!sound_interval()) {
        finding f{finding_kind::time_not_rising, 0, 0, 0, 0.0, column.dt_seen, column.dt, 0.0, 0, false};
        if (column.dt_row >= 0) {
            f.line = rec.line_of_row0 + column.dt_row;
            f.line_to = f.line + 1;
        }
        out.push_back(f);
        return out;
    }
    if (tb.irregular > 0) {
        finding f{finding_kind::irregular_steps, 0, rec.line_of_row0 + tb.first_row, 0, tb.first_time, tb.irregular,
                  tb.first_step, column.dt_ms, 0, false};
        f.missing = tb.missing;
        out.push_back(f);
    }
    if (tb.falls > 0)
        out.push_back({finding_kind::stamps_fall, 0, rec.line_of_row0 + tb.fall_row, 0, tb.fall_time, tb.falls,
                       tb.fall_from, tb.fall_to, 0, false});
    // With --time=stamps the time column is the stamps: it cannot drift.
    // Stamps that fall back say nothing of a drift.
    if (tb.row_b > tb.row_a && !column.stamps && tb.falls == 0) {
        const double written = column.time_of(tb.row_b) - column.time_of(tb.row_a);
        const double stamped = (tb.stamp_b - tb.stamp_a) * 0.001;
        if (!(std::fabs(written - stamped) <= 0.5 * column.dt))
            out.push_back({finding_kind::drift, 0, rec.line_of_row0 + tb.row_a, rec.line_of_row0 + tb.row_b, 0.0, 0,
                           stamped, written, 0, false});
    }
    return out;
}

time_findings findings_of_time_base() {
    time_findings f;
    f.irregular = tb.irregular;
    f.first_times.assign(tb.times, tb.times + tb.ntimes);
    f.first_steps.assign(tb.steps, tb.steps + tb.ntimes);
    f.first_time = tb.time_first;
    f.last_time = tb.time_last;
    return f;
}
