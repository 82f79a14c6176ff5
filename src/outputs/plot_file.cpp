#include "plot_file.h"

#include "checks.h"
#include "fail.h"
#include "outputs.h"
#include "platform.h"
#include "plot.h"
#include "psd_file.h"

namespace {

// The picture: every channel's line, with what the checks found.
void write_plot(const std::string &name, const recording &rec, const time_column &column, std::int64_t rows) {
    plot_info info;
    info.input = rec.input;
    info.records = rows;
    info.interval_s = column.dt;
    for (int k = 1; k <= rec.channels; ++k) {
        info.scale.push_back(rec.scale[static_cast<std::size_t>(k)]);
        const channel_findings f = findings_of_channel(k);
        plot_channel c;
        if (rec.named) c.name = rec.names[static_cast<std::size_t>(k - 1)];
        if (static_cast<std::size_t>(k) <= rec.units.size()) c.unit = rec.units[static_cast<std::size_t>(k - 1)];
        c.min = f.min;
        c.min_at = f.min_at;
        c.max = f.max;
        c.max_at = f.max_at;
        c.mark = f.mark;
        c.clipped = f.clipped;
        c.clipped_runs = f.clipped_runs;
        c.nans = f.nans;
        c.pos_infs = f.pos_infs;
        c.neg_infs = f.neg_infs;
        info.ch.push_back(c);
    }
    const time_findings t = findings_of_time_base();
    info.irregular = t.irregular;
    info.irregular_times = t.first_times;
    info.irregular_steps = t.first_steps;
    info.spectra = psd_for_plot();
    const std::string svg = plot_svg(info);
    std::FILE *f = output_create(name);
    if (int err = write_bytes(f, svg.data(), svg.size())) fail_sys(name, err);
    output_close(f);
}

struct plot_feed : sink {
    std::string name;    // PREFIX.svg
    recording rec;       // (begin)
    time_column column;  // (timed)
    void names(std::vector<std::string> &out) const override { out.push_back(name); }
    // (The plot's bins follow the rows as they come: the hint sets nothing.)
    void begin(const recording &r) override {
        rec = r;
        column = {};
        plot_start(r.channels, r.rows_hint);
    }
    // With each row's own stamp for its time, samples missing (a step of
    // more than 1.5 intervals) or a clock going back break the line.
    void timed(const time_column &t) override {
        column = t;
        if (t.stamps && t.dt > 0) plot_breaks(1.5 * t.dt);
    }
    int channels(batch &b, int k1, int k2, const std::string **) override {
        for (int k = k1; k <= k2; ++k) plot_add(k, b.time, b.val[k], rec.scale[static_cast<std::size_t>(k)], b.n);
        return 0;
    }
    void end(const run_facts &f) override { write_plot(name, rec, column, f.rows); }
};

}  // namespace

std::unique_ptr<sink> plot_file(const std::string &name) {
    auto p = std::make_unique<plot_feed>();
    p->name = name;
    return p;
}
