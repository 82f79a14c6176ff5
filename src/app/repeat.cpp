// The command line that repeats a run from the same folder, every answer
// given as an option: written to the run record, so that a run can be made
// again exactly.
#include <charconv>
#include <cstring>
#include <string>

#include "job.h"
#include "options.h"
#include "quote.h"

namespace {

// The shortest text that reads back as x.
std::string shortest(double x) {
    char b[64];
    const auto r = std::to_chars(b, b + sizeof b, x);
    return std::string(b, r.ptr);
}

}  // namespace

std::string repeat_command() {
    std::string c = "tarnvel";
    if (cmd.no_wait) c += " -n";
    c += " --columns=" + std::to_string(job.ic - 1);
    // A negative count answered skips none.
    c += " --skip=" + std::to_string(job.nhead > 0 ? job.nhead : 0);
    c += job.izero == 2 ? " --start=stamp" : " --start=zero";
    if (job.time_stamps) c += " --time=stamps";
    if (cmd.csv) c += " --csv";
    if (cmd.no_plot) c += " --no-plot";
    if (cmd.psd) c += cmd.psd_df > 0 ? " --psd=" + shortest(cmd.psd_df) : std::string(" --psd");
    if (!cmd.arg_names.empty()) {
        std::string names;
        for (const std::string &n : cmd.arg_names) names.append(names.empty() ? "" : ",").append(n);
        c.append(" ").append(option_text("--names=" + names));
    }
    if (!cmd.arg_units.empty()) {
        std::string units;
        for (const std::string &u : cmd.arg_units) units.append(units.empty() ? "" : ",").append(u);
        c.append(" ").append(option_text("--units=" + units));
    }
    // One factor when all are the same, else one per channel; each the
    // shortest text that reads back as the very factor used.
    bool same = true;
    for (int k = 2; k < job.ic; ++k) same = same && std::memcmp(&job.scale[k], &job.scale[1], sizeof(double)) == 0;
    c += " --scale=";
    for (int k = 1; k < (same ? 2 : job.ic); ++k) c.append(k > 1 ? "," : "").append(shortest(job.scale[k]));
    // A name that starts with '-' would read as an option.
    if (job.fname[0].rfind('-', 0) == 0 || job.prefix.rfind('-', 0) == 0) c += " --";
    c.append(" ").append(option_text(job.fname[0])).append(" ").append(option_text(job.prefix));
    return c;
}
