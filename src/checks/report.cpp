// The text of the channel checks: the numbers as the summary writes them,
// a warning for each clipped channel and the channel summary table; and
// what was found of each channel, for the plot and the run record.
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

std::string checks_detail::lf(double x) {
    char b[FORMAT_LF_MAX];
    return std::string(b, format_lf(b, x));
}

// x in the channel format's six decimals, rounded from the wider format
// (ties to even, as for a double); beyond 2^32 the double's digits.
std::string checks_detail::lf_wide(long double x) {
    if (!std::isfinite(x) || std::fabs(x) >= 4294967296.0L) return lf(static_cast<double>(x));
    const long double k = std::nearbyint(std::fabs(x) * 1e6L);
    const auto u = static_cast<unsigned long long>(k);
    return say("%s%llu.%06llu", std::signbit(x) ? "-" : "", u / 1000000ULL, u % 1000000ULL);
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
    out += "\n\n Channel summary (G; times in s): \n";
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
