// The rows a recording gives a campaign table (campaign_rows.h).
#include "campaign_rows.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "checks.h"
#include "fail.h"
#include "lines.h"
#include "platform.h"
#include "psd_file.h"
#include "say.h"
#include "table.h"

const char kCampaignHeader[] =
    "file,XXH3-64,channel,name,unit,rows,start,duration (s),interval (s),min,max,mean,RMS,SD,peak,"
    "crest factor,Grms,Grms band (Hz),gaps,samples missing,marks,status,message";

namespace {

// The shortest text that reads back as x ("nan", "inf", "-inf" as such).
std::string num(double x) {
    char b[64];
    const auto r = std::to_chars(b, b + sizeof b, x);
    return std::string(b, r.ptr);
}

// A value of the data (a reading times its factor) to 15 digits, the
// decimals of the product as a person works it out (0.299997 x 10 is
// 2.99997, not the double's 2.9999700000000002); the shortest text of the
// double when that is shorter still.
std::string reading(double x) {
    if (!std::isfinite(x)) return num(x);
    const std::string short15 = say("%.15g", x);
    return std::strtod(short15.c_str(), nullptr) == x ? num(x) : short15;
}

struct rows_feed : sink {
    std::string name;          // where the rows go (the campaign's file for this recording)
    std::string shown;         // the file column
    recording rec;             // (begin)
    time_column column{};      // (timed)
    void begin(const recording &r) override { rec = r; }
    void timed(const time_column &t) override { column = t; }
    void end(const run_facts &f) override;
};

void rows_feed::end(const run_facts &f) {
    std::int64_t gaps = 0, missing = 0;
    for (const finding &t : found_in_time_base())
        if (t.kind == finding_kind::irregular_steps) {
            gaps = t.count;
            missing = t.missing;
        }
    const bool timed = column.dt > 0.0 && std::isfinite(column.dt);
    double duration = NAN;
    if (timed) {
        duration = static_cast<double>(f.rows) * column.dt;
        if (column.stamps && f.rows > 0) {
            const time_findings t = findings_of_time_base();
            if (t.last_time >= t.first_time) duration = t.last_time - t.first_time + column.dt;
        }
    }
    const std::string message = text_field(one_line(f.warnings));
    // The clock time as a time of day: without the record format's sign,
    // which a spreadsheet would take for a formula.
    std::string start = rec.first_clock;
    if (!start.empty() && start[0] == '+') start.erase(0, 1);
    const std::vector<plot_spectrum> spectra = psd_for_plot();
    std::string out;
    for (int k = 1; k <= rec.channels; ++k) {
        const std::size_t i = static_cast<std::size_t>(k - 1);
        const channel_stats s = stats_of_channel(k);
        const channel_findings c = findings_of_channel(k);
        std::string marks = c.mark;
        if (c.nans + c.pos_infs + c.neg_infs > 0) marks += marks.empty() ? "not finite" : " not finite";
        const bool crest = s.rms > 0.0 && std::isfinite(s.rms);
        out += text_field(shown);
        out += say(",%016llx,%d,", static_cast<unsigned long long>(input_checksum()), k);
        out += text_field(rec.names[i]) + "," + text_field(rec.units[i]) + ",";
        out += std::to_string(s.rows) + "," + text_field(start) + ",";
        // The span and the interval to 15 digits as well: 700 x 0.001 s is
        // 0.7 s, not the double's 0.7000000000000001.
        out += (timed ? reading(duration) : "") + "," + (timed ? reading(column.dt) : "") + ",";
        if (s.numbers > 0) {
            out += reading(s.min) + "," + reading(s.max) + ",";
            for (double x : {s.mean, s.rms, s.sd}) out += num(x) + ",";
            out += reading(s.peak) + ",";
        } else {
            out += ",,,,,,";
        }
        out += (crest ? num(s.peak / s.rms) : "") + ",";
        // The rms from the spectrum (--psd) and its band, from the
        // resolution to the Nyquist frequency; empty without one.
        if (i < spectra.size() && spectra[i].p.size() > 1)
            out += num(spectra[i].rms) + "," + num(spectra[i].f[1]) + "-" + num(spectra[i].f.back()) + ",";
        else
            out += ",,";
        out += std::to_string(gaps) + "," + std::to_string(missing) + ",";
        out += text_field(marks) + ",ok," + message + "\n";
    }
    int err = 0;
    std::FILE *fp = create_new(name, &err);
    if (!fp) fail_sys(name, err);
    const bool ok = std::fwrite(out.data(), 1, out.size(), fp) == out.size();
    if (std::fclose(fp) != 0 || !ok) fail_sys(name, errno);
}

}  // namespace

std::string one_line(const std::string &text) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t'))
            ++at;
        std::size_t z = at;
        while (z < text.size() && !(text[z] == ' ' || text[z] == '\n' || text[z] == '\r' || text[z] == '\t')) ++z;
        if (z == at) break;
        const std::string word = text.substr(at, z - at);
        if (word != "Warning:") out.append(out.empty() ? "" : " ").append(word);
        at = z;
    }
    return out;
}

std::unique_ptr<sink> campaign_rows(const std::string &name, const std::string &shown) {
    auto r = std::make_unique<rows_feed>();
    r->name = name;
    r->shown = shown;
    return r;
}
