// The check of the time base: each batch's stamps against the sample
// interval (steps off it, midnights passed), and what is reported and
// found of it after the last batch.
#include <cmath>
#include <cstdint>
#include <string>

#include "checks.h"
#include "checks_internal.h"
#include "say.h"

using namespace checks_detail;

stamp_watch checks_detail::tb;

namespace {

// An interval the time column can rise by.
bool sound_interval() { return job.dt > 0.0 && std::isfinite(job.dt); }

}  // namespace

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
                       : std::string(": no two lines in a row supplied their stamps.");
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

time_findings findings_of_time_base() {
    time_findings f;
    f.irregular = tb.irregular;
    f.first_times.assign(tb.times, tb.times + tb.ntimes);
    return f;
}
