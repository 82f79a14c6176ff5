// What the checks found, as data, and the reports rendered from it: the
// time base's warnings, a warning for each clipped channel and the channel
// summary table; and what was found of each channel, for the plot.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "checks.h"
#include "checks_internal.h"
#include "numio.h"
#include "say.h"

using namespace checks_detail;

namespace {

// What channel k's judgement says, as findings.
void add_findings(int k, const channel_judgement &j, std::vector<finding> &out) {
    const channel_summary &cs = summary[k];
    // A non-finite row at or above zero marks a channel holding at least one value that is no
    // finite number. The finding's line is the input line, found by adding that row to the line of
    // row 0. Values that are no number are cs.n less cs.nums, while the infinities are counted
    // apart, so count is the sum of all three kinds.
    if (cs.nonfinite_row >= 0) {
        finding f{finding_kind::not_finite, k, rec.line_of_row0 + cs.nonfinite_row, 0, 0.0, 0, 0.0, 0.0, 0, false};
        f.nans = cs.n - cs.nums;
        f.pos_infs = cs.pos_inf;
        f.neg_infs = cs.neg_inf;
        f.count = f.nans + f.pos_infs + f.neg_infs;
        out.push_back(f);
    }
    // judge sets at most one mark, so at most one of these findings is added. The mark is a C
    // string, so it is compared with strcmp and not by pointer.
    if (std::strcmp(j.mark, "quiet") == 0) out.push_back({finding_kind::quiet, k, 0, 0, 0.0, 0, 0.0, 0.0, 0, false});
    if (std::strcmp(j.mark, "flat") == 0) out.push_back({finding_kind::flat, k, 0, 0, 0.0, 0, 0.0, 0.0, 0, false});
    // Only a clipped channel gets past here.
    if (std::strcmp(j.mark, "clipped") != 0) return;
    // The top rail is visited before the bottom one. When both are clipped, their two findings sit
    // next to each other, top first. report_channels depends on that order when it groups a
    // channel's rails into one warning.
    for (const rail_verdict *v : {&j.top, &j.bottom})
        if (v->clipped)
            out.push_back({finding_kind::clipped, k, rec.line_of_row0 + v->first_row, 0, v->first_time, v->count,
                           v->extreme, v->inner, v->band, v == &j.top});
}

}  // namespace

// Channels are numbered from 1 to rec.channels. judge is run afresh for each channel on every
// call.
std::vector<finding> found_in_channels() {
    std::vector<finding> out;
    for (int k = 1; k <= rec.channels; ++k) add_findings(k, judge(k), out);
    return out;
}

std::string report_time_base() {
    std::string out;
    const std::string &name = rec.input;
    // Each kind of time-base finding becomes its own warning. Kinds with no case here add nothing.
    for (const finding &f : found_in_time_base()) {
        switch (f.kind) {
        case finding_kind::time_not_rising:
            out += say("\n\n Warning:  the time column does not rise: its sample interval is %s s", lf(f.value).c_str());
            // A positive line means two stamped lines in a row were found. Without one, a count of
            // zero or more is how many leading lines were looked at, and a negative count means
            // the whole input was searched.
            if (f.line > 0)
                out += say(", from the stamps of lines %lld and %lld of %s.", static_cast<long long>(f.line),
                           static_cast<long long>(f.line_to), name.c_str());
            else
                out += f.count >= 0 ? say(": no two lines in a row of the first %lld supplied their stamps (a pipe is"
                                          " not read ahead further).",
                                          static_cast<long long>(f.count))
                                    : std::string(": no two lines in a row supplied their stamps.");
            out += say("\n Check the millisecond column of %s. \n", name.c_str());
            break;
        case finding_kind::irregular_steps: {
            // What the first step means: samples lost when it is a whole
            // number of intervals, a stamp written twice, or stamps going
            // back.
            std::string what;
            // The first step picks the note in brackets. A zero step is a repeated stamp and a
            // negative one is stamps going back. Otherwise samples_missing is tried, and a zero
            // result leaves the note empty.
            const double step = f.value;
            if (step == 0.0)
                what = " (the stamp repeats)";
            else if (step < 0.0)
                what = " (the stamps go back)";
            else if (const auto missing = static_cast<long long>(samples_missing(step, f.other)))
                what = say(" (%lld sample%s missing)", missing, missing == 1 ? "" : "s");
            out += say("\n\n Warning:  %lld step%s between stamps differ%s from the sample interval of %s ms by more"
                       " than half of it;\n the first is at line %lld of %s, time %s s: %s ms where %s ms was"
                       " expected%s. \n",
                       static_cast<long long>(f.count), f.count == 1 ? "" : "s", f.count == 1 ? "s" : "",
                       lf(f.other).c_str(), static_cast<long long>(f.line), name.c_str(), lf(f.time).c_str(),
                       lf(f.value).c_str(), lf(f.other).c_str(), what.c_str());
            // Later gaps: what all of them leave out.
            if (f.missing > samples_missing(step, f.other))
                out += say(" In all, %lld samples are missing. \n", static_cast<long long>(f.missing));
            // The counted time column is off from there on: name the fix.
            if (!column.stamps)
                out += " The times from there on are counted (records x interval), not stamped;\n"
                       " --time=stamps writes each record's own stamp. \n";
            break;
        }
        case finding_kind::stamps_fall:
            // The inner say builds a temporary string, and its c_str stays valid until the outer
            // call returns. For example, a count of 3 adds ", and 2 times more".
            out += say("\n\n Warning:  the stamps fall back at line %lld of %s, time %s s: from %s ms to %s ms%s.\n"
                       " A clock passing midnight falls from the last hour of a day to the first of the next;"
                       " this is a fault of the\n stamps (a clock restarted, or a stamp written wrong): no day"
                       " is added for it. \n",
                       static_cast<long long>(f.line), name.c_str(), lf(f.time).c_str(), lf(f.value).c_str(),
                       lf(f.other).c_str(),
                       f.count > 1 ? say(", and %lld time%s more", static_cast<long long>(f.count - 1),
                                         f.count == 2 ? "" : "s")
                                         .c_str()
                                   : "");
            break;
        case finding_kind::drift:
            out += say("\n\n Warning:  the time column drifts from the stamps: from line %lld to line %lld of %s"
                       "\n the stamps advance %s s, the time column %s s. \n",
                       static_cast<long long>(f.line), static_cast<long long>(f.line_to), name.c_str(),
                       lf(f.value).c_str(), lf(f.other).c_str());
            break;
        default: break;
        }
    }
    return out;
}

namespace {

// Channel k's unit: G unless the recording says otherwise.
const std::string &unit_of(int k) {
    // This is static, so the reference returned for a channel with no unit given stays valid after
    // the call.
    static const std::string g = "G";
    // Units are stored from index 0 for channel 1, so channel k reads units[k - 1]. Any channel
    // past the end of the list gets G.
    return static_cast<std::size_t>(k) <= rec.units.size() ? rec.units[static_cast<std::size_t>(k - 1)] : g;
}

}  // namespace

std::string report_channels() {
    std::string out;
    const int nch = rec.channels;
    // Each channel is judged once, and the rows and findings are kept for the warnings, the table
    // and the notes below it.
    std::vector<channel_judgement> rows;
    std::vector<finding> found;
    for (int k = 1; k <= nch; ++k) {
        rows.push_back(judge(k));
        add_findings(k, rows.back(), found);
    }

    // A warning for each clipped channel: where its values pile up, how
    // many, and since when (a rail a finding, the largest first).
    for (std::size_t i = 0; i < found.size();) {
        if (found[i].kind != finding_kind::clipped) {
            ++i;
            continue;
        }
        const int k = found[i].channel;
        std::string where;
        for (; i < found.size() && found[i].kind == finding_kind::clipped && found[i].channel == k; ++i) {
            const finding &v = found[i];
            if (!where.empty()) where += ";\n and ";
            const char *which = v.top ? "largest" : "smallest";
            // A band of one value prints that value. A wider band prints the range from the lesser
            // to the greater of its extreme and inner value. For the bottom rail, the extreme is
            // the lesser one.
            if (v.band == 1)
                where += say("%lld samples sit at %s, its %s value; the first at %s s", static_cast<long long>(v.count),
                             lf(v.value).c_str(), which, lf(v.time).c_str());
            else
                where += say("%lld samples sit within %s to %s, its %d %s values; the first at %s s",
                             static_cast<long long>(v.count), lf(std::min(v.other, v.value)).c_str(),
                             lf(std::max(v.other, v.value)).c_str(), v.band, which, lf(v.time).c_str());
        }
        out += say("\n\n Warning:  channel %d looks clipped: %s.\n The signal went beyond a limit of the recording"
                   " chain there; its peaks are lost. \n",
                   k, where.c_str());
    }

    // Each channel's scale factor as used, the shortest text that reads
    // back as it, with its unit per volt: a factor typed wrong shows here.
    std::vector<std::string> scales;
    // The heading names G only when every channel's unit is G.
    bool all_g = true;
    for (int k = 1; k <= nch; ++k) {
        char b[FORMAT_SHORTEST_MAX];
        const std::string &unit = unit_of(k);
        all_g = all_g && unit == "G";
        // The scale is indexed by the channel number itself, as in judge, while the unit is
        // indexed from k - 1.
        scales.emplace_back(std::string(b, format_shortest(b, rec.scale[static_cast<std::size_t>(k)])) + " " + unit +
                            "/V");
    }
    const char *head[8] = {"ch", "scale", "min", "at s", "max", "at s", "mean", "rms"};
    std::size_t w[8];
    // Each column is as wide as its heading or its widest cell, whichever is more. The ch column
    // also fits the digits of the largest channel number. Columns 2 to 7 map to cells 0 to 5 (min,
    // its time, max, its time, mean, rms).
    for (int i = 0; i < 8; ++i) {
        w[i] = std::string(head[i]).size();
        if (i == 0) w[i] = std::max(w[i], std::to_string(nch).size());
        if (i == 1)
            for (const std::string &s : scales) w[i] = std::max(w[i], s.size());
        for (const channel_judgement &r : rows)
            if (i > 1) w[i] = std::max(w[i], r.cell[i - 2].size());
    }
    out += all_g ? "\n\n Channel summary (G; times in s): \n"
                 : "\n\n Channel summary (in each channel's unit; times in s): \n";
    // Every field is right-aligned to its column width, with one space before it.
    for (int i = 0; i < 8; ++i) out += say(" %*s", static_cast<int>(w[i]), head[i]);
    out += "\n";
    for (int k = 1; k <= nch; ++k) {
        const channel_judgement &r = rows[static_cast<std::size_t>(k - 1)];
        out += say(" %*d", static_cast<int>(w[0]), k);
        out += say(" %*s", static_cast<int>(w[1]), scales[static_cast<std::size_t>(k - 1)].c_str());
        for (int i = 2; i < 8; ++i) out += say(" %*s", static_cast<int>(w[i]), r.cell[i - 2].c_str());
        // Only a channel with a mark gets it, written two spaces after the rms cell.
        if (*r.mark) out += say("  %s", r.mark);
        out += "\n";
    }
    // What a quiet mark says, once, under the table: the size of the
    // variation is all the data shows, not its cause.
    for (const finding &f : found)
        if (f.kind == finding_kind::quiet) {
            out += " quiet: the values stay within one step of the converter (a sensor at rest and an open\n"
                   " input look alike). \n";
            break;
        }
    // Values that are no finite number, under the table: how many of each
    // kind, and the line of the first.
    for (const finding &f : found) {
        if (f.kind != finding_kind::not_finite) continue;
        std::string kinds;
        // Only kinds with a count above zero are listed, joined by commas. For example, 2 nan and
        // 1 inf gives "2 nan, 1 inf".
        for (auto [n, what] : {std::pair<std::int64_t, const char *>{f.nans, "nan"}, {f.pos_infs, "inf"},
                               {f.neg_infs, "-inf"}})
            if (n > 0) kinds += say("%s%lld %s", kinds.empty() ? "" : ", ", static_cast<long long>(n), what);
        // The verb agrees with the count: "1 value is", but "3 values are".
        out += say(" Channel %d: %lld value%s no finite number (%s), the first at line %lld of %s.\n", f.channel,
                   static_cast<long long>(f.count), f.count == 1 ? " is" : "s are", kinds.c_str(),
                   static_cast<long long>(f.line), rec.input.c_str());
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
    // Each call to band_runs appends up to SPANS runs of its rail to f.clipped and returns that
    // rail's run count. A count of -1 means the number of runs is not known.
    const std::int64_t top = band_runs(j.top, f.clipped);
    const std::int64_t bottom = band_runs(j.bottom, f.clipped);
    // If either rail's count is unknown, the total is unknown as well.
    f.clipped_runs = top < 0 || bottom < 0 ? -1 : top + bottom;
    // Both rails' runs are merged in time order and then cut back to SPANS, so the earliest runs
    // of the two are kept.
    std::sort(f.clipped.begin(), f.clipped.end());
    if (f.clipped.size() > static_cast<std::size_t>(SPANS)) f.clipped.resize(SPANS);
    const channel_summary &cs = summary[k];
    f.nans = cs.n - cs.nums;
    f.pos_infs = cs.pos_inf;
    f.neg_infs = cs.neg_inf;
    // A zero line means the channel holds no non-finite value.
    f.nonfinite_line = cs.nonfinite_row < 0 ? 0 : rec.line_of_row0 + cs.nonfinite_row;
    return f;
}
