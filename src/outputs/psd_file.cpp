#include "psd_file.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "fail.h"
#include "outputs.h"
#include "platform.h"
#include "say.h"
#include "table.h"
#include "welch.h"

namespace {

std::vector<plot_spectrum> for_plot;  // the spectra as the plot draws them (psd_feed::report)

// The shortest text that reads back as x.
void append_shortest(std::string &s, double x) {
    char b[64];
    const auto r = std::to_chars(b, b + sizeof b, x);
    s.append(b, r.ptr);
}

// A number as people read it in a report.
std::string shown(double x) { return std::isfinite(x) ? say("%.6g", x) : std::string("-"); }

// Where the rows' time breaks, followed for one channel across its
// batches: a step between stamps that is not the interval (within half of
// it), a fall other than midnight's, or a row without a stamp. Each
// channel keeps its own, as channels may be fed on either thread.
struct stamp_breaks {
    bool have_stamp = false;       // a stamp has been seen, and the last row had one
    double last_stamp = 0;         // ... the last one as read, ms
    std::int64_t last_break = -1;  // the last run row whose step from the row before is broken; -1 none

    // breaks[c]: the last broken row at or before row b.row0 + c. `inside`:
    // every row of the batch is stamped and every step within it is the
    // interval (clean_inside). `same`: the value every one of breaks[0..
    // BATCH) holds, -2 when they differ, kept up to date, so that a batch
    // without a break rewrites them only when its value is another.
    void scan(const batch &b, bool inside, double step_ms, std::int64_t *breaks, std::int64_t &same) {
        // Most batches have no break: then neither has their first step.
        bool clean = inside && b.n > 0 && (b.row0 == 0 || have_stamp);
        if (clean && have_stamp) clean = std::fabs((b.stamp[0] - last_stamp) - step_ms) <= 0.5 * step_ms;
        if (clean) {
            if (same != last_break) std::fill(breaks, breaks + BATCH, last_break);
            same = last_break;
            have_stamp = true;
            last_stamp = b.stamp[b.n - 1];
            return;
        }
        same = -2;
        for (int c = 0; c < b.n; ++c) {
            const std::int64_t row = b.row0 + c;
            if (b.supplied[c] == 0) {
                last_break = row;
                have_stamp = false;
            } else {
                const double raw = b.stamp[c];
                if (have_stamp) {
                    const double day = raw < last_stamp && passed_midnight(raw, last_stamp) ? DAY_MS : 0.0;
                    if (!(std::fabs((raw + day - last_stamp) - step_ms) <= 0.5 * step_ms)) last_break = row;
                } else if (row > 0) {
                    last_break = row;
                }
                have_stamp = true;
                last_stamp = raw;
            }
            breaks[c] = last_break;
        }
    }
};

// Whether every row of b is stamped and every step within it is the
// interval; worked out once a batch on each thread.
bool clean_inside(const batch &b, double step_ms) {
    thread_local const batch *seen = nullptr;
    thread_local std::int64_t seen_row0 = -1;
    thread_local bool seen_clean = false;
    if (seen == &b && seen_row0 == b.row0) return seen_clean;
    bool clean = b.n > 0 && b.supplied[0] != 0;
    for (int c = 1; c < b.n; ++c)
        clean &= (b.supplied[c] != 0) & (std::fabs((b.stamp[c] - b.stamp[c - 1]) - step_ms) <= 0.5 * step_ms);
    seen = &b;
    seen_row0 = b.row0;
    seen_clean = clean;
    return clean;
}

struct psd_feed : sink {
    std::string name;              // PREFIX.psd.csv
    double df = 0;                 // the resolution asked for, Hz; 0: the default segment
    recording rec;                 // (begin)
    std::unique_ptr<welch> w;      // the sums; null when there is no known interval (timed)
    double step_ms = 0;            // the interval between stamps, ms (timed)
    std::vector<stamp_breaks> track;  // [k-1] channel k's breaks (channels)

    void names(std::vector<std::string> &out) const override { out.push_back(name); }
    void begin(const recording &r) override { rec = r; }

    void timed(const time_column &t) override {
        if (!(t.dt > 0) || !std::isfinite(t.dt) || !(t.dt_ms > 0)) return;
        const double rate = 1000.0 / t.dt_ms;
        int n = PSD_POINTS;
        if (df > 0) {
            n = psd_points(rate, df);
            if (n == 0)
                fail(say("--psd=%s: a resolution of %s Hz is not below the Nyquist frequency of the recording, %s Hz"
                         " (%s samples/s)", shown(df).c_str(), shown(df).c_str(), shown(rate / 2).c_str(),
                         shown(rate).c_str()));
            if (n < 0)
                fail(say("--psd=%s: a resolution of %s Hz at %s samples/s needs segments of over %d points (2^20);"
                         " ask for %s Hz or more", shown(df).c_str(), shown(df).c_str(), shown(rate).c_str(),
                         PSD_MAX_POINTS, shown(rate / PSD_MAX_POINTS).c_str()));
        }
        step_ms = t.dt_ms;
        w = std::make_unique<welch>(rec.channels, n, rate);
        track.assign(static_cast<std::size_t>(rec.channels), stamp_breaks{});
    }

    // On whichever thread does the channels: the work is shared as the
    // channels' text is.
    int channels(batch &b, int k1, int k2, const std::string **) override {
        if (!w) return 0;
        thread_local std::vector<std::int64_t> breaks;
        thread_local std::int64_t same = -2;  // what every one of breaks holds; -2: they differ
        thread_local std::vector<unsigned char> missing;
        if (breaks.empty()) {
            breaks.assign(BATCH, -1);
            same = -1;
        }
        missing.resize(BATCH);
        // Lines that held every value (the rule) leave none missing.
        bool whole = true;
        for (int c = 0; c < b.n; ++c) whole &= b.supplied[c] > rec.channels;
        const bool inside = k1 <= k2 && clean_inside(b, step_ms);
        for (int k = k1; k <= k2; ++k) {
            track[static_cast<std::size_t>(k - 1)].scan(b, inside, step_ms, breaks.data(), same);
            if (!whole)
                for (int c = 0; c < b.n; ++c) missing[static_cast<std::size_t>(c)] = b.supplied[c] <= k;
            w->feed(k, b.val[k], rec.scale[static_cast<std::size_t>(k)], whole ? nullptr : missing.data(), b.n, b.row0,
                    breaks.data());
        }
        return 0;
    }

    std::string report() override {
        if (!w)
            return "\n\n Warning:  no spectra (--psd): the sample interval is not known; " + name +
                   " was not written. \n";
        const int n = w->points();
        const std::int64_t rows_seen = w->channel(1).rows();
        if (rows_seen < n)
            return say("\n\n Warning:  no spectra (--psd): %lld record%s, fewer than one segment of %d points"
                       " (--psd=DF with a larger DF makes shorter segments); %s was not written. \n",
                       static_cast<long long>(rows_seen), rows_seen == 1 ? "" : "s", n, name.c_str());
        const double res = w->resolution();
        std::string s = say("\n\n Spectra (Welch, Hann, %d-point segments, 50%% overlap; %s Hz; band %s-%s Hz): \n", n,
                            shown(res).c_str(), shown(res).c_str(), shown(w->rate() / 2).c_str());
        s += "  channel          rms (PSD)      rms (values)   segments used \n";
        bool none = true;
        for (int k = 1; k <= rec.channels; ++k) {
            const welch_channel &c = w->channel(k);
            const std::string &unit = rec.units[static_cast<std::size_t>(k - 1)];
            none = none && c.used == 0;
            s += say("  %-12s %13s %-2s %13s %-2s  %lld of %lld \n", rec.names[static_cast<std::size_t>(k - 1)].c_str(),
                     shown(w->band_rms(k)).c_str(), unit.c_str(), shown(w->value_rms(k)).c_str(), unit.c_str(),
                     static_cast<long long>(c.used), static_cast<long long>(c.used + c.left_out));
        }
        for (int k = 1; k <= rec.channels && !none; ++k) {
            plot_spectrum ps;
            ps.p = w->density(k);
            for (std::size_t j = 0; j < ps.p.size(); ++j) ps.f.push_back(w->frequency(static_cast<int>(j)));
            ps.rms = w->band_rms(k);
            ps.unit = rec.units[static_cast<std::size_t>(k - 1)];
            for_plot.push_back(std::move(ps));
        }
        if (none)
            s += " Warning:  every segment spans a break in the stamps or holds a value that is missing or no finite"
                 " number; " + name + " was not written. \n";
        return s;
    }

    void end(const run_facts &) override {
        if (!w || w->channel(1).rows() < w->points()) return;
        std::vector<std::vector<double>> p;
        bool any = false;
        for (int k = 1; k <= rec.channels; ++k) {
            p.push_back(w->density(k));
            any = any || !p.back().empty();
        }
        if (!any) return;
        std::string t = "frequency (Hz)";
        for (int k = 1; k <= rec.channels; ++k) {
            const std::string unit = rec.units[static_cast<std::size_t>(k - 1)] + "^2/Hz";
            t += ',';
            t += header_field(rec.names[static_cast<std::size_t>(k - 1)], unit.c_str());
        }
        t += LINE_END;
        std::FILE *f = output_create(name);
        const int bins = w->points() / 2 + 1;
        for (int j = 0; j < bins; ++j) {
            if (t.size() >= (std::size_t{1} << 20)) {
                if (int err = write_bytes(f, t.data(), t.size())) fail_sys(name, err);
                t.clear();
            }
            append_shortest(t, w->frequency(j));
            for (const std::vector<double> &d : p) {
                t += ',';
                // A channel without a used segment has no density: empty fields.
                if (!d.empty()) append_shortest(t, d[static_cast<std::size_t>(j)]);
            }
            t += LINE_END;
        }
        if (int err = write_bytes(f, t.data(), t.size())) fail_sys(name, err);
        output_close(f);
    }
};

}  // namespace

std::unique_ptr<sink> psd_file(const std::string &name, double df) {
    auto p = std::make_unique<psd_feed>();
    p->name = name;
    p->df = df;
    return p;
}

std::vector<plot_spectrum> psd_for_plot() { return for_plot; }
