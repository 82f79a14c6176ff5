// The plot's document: the SVG drawing of the title, each channel's panel
// and line, and the time axis (plot_svg), from the frame the layout makes.
//
// The drawing
// -----------
// Plain SVG 1.1: a title line, then one panel per channel (a header line
// with its number, name, extremes, mark and the count of values that are
// no finite number; a box with the value axis in G on the left, a grid, the
// line as one path, broken where values have no number or the times skip,
// the clipped runs in red on their rail, the values of +-inf as red
// triangles at the top and bottom edges), then the shared time axis in
// s with the irregular steps of the time base marked under it. Coordinates
// are in pixels rounded to a tenth; the path is written relative, as the
// differences of the rounded positions, which keeps 20 channels under 2 MB.
#include "plot_internal.h"
#include "say.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace plot_detail {
namespace {

// The drawing's lettering and colours.
const char *const FONT = "DejaVu Sans, Verdana, Arial, Helvetica, sans-serif";
const char *const INK = "#222";
const char *const TRACE = "#1f5fa8";
const char *const RED = "#d0201a";
const char *const GRID = "#e4e4e4";

// ---- Numbers as text -------------------------------------------------------

// The shortest text that reads back as x ("-" for no number).
std::string shortest(double x) {
    if (!std::isfinite(x)) return std::isnan(x) ? "-" : x > 0 ? "inf" : "-inf";
    char b[64];
    auto r = std::to_chars(b, b + sizeof b, x);
    return std::string(b, r.ptr);
}

// A coordinate in tenths of a pixel, written as pixels.
void put_tenths(std::string &out, long v) {
    char b[24];
    char *p = b + sizeof b;
    const bool neg = v < 0;
    unsigned long u = neg ? -static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
    const unsigned frac = u % 10;
    u /= 10;
    if (frac) {
        *--p = static_cast<char>('0' + frac);
        *--p = '.';
    }
    do {
        *--p = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    if (neg) *--p = '-';
    out.append(p, b + sizeof b - p);
}

// x in tenths of a pixel, kept within a sane range (and 0 for no number).
long tenths(double x) {
    if (!(x == x)) return 0;
    x = std::clamp(x, -1e6, 1e6);
    return std::lround(x * 10.0);
}

// A coordinate as the document writes it, px.
std::string px(double x) {
    std::string s;
    put_tenths(s, tenths(x));
    return s;
}

// ---- Drawing ---------------------------------------------------------------

// The line of channel k as one path: each stretch between breaks a
// subpath, its first vertex absolute ("M"), the rest relative ("l"), as
// differences of the rounded positions. A stretch of a single point is
// drawn as a short dash that shows (a zero-length segment is drawn by some
// renderers and not by others).
//
// The line breaks before a bin when bins with no number lie between it and
// the last vertex. In a bin flagged F_BREAK, the break lies between two of
// five samples in row order: the last vertex drawn and the bin's four. A
// time step going back is where it is; else it is taken at the longest
// step, which is where it is whenever the break is longer than the steps
// around it (a gap in the times, a stretch of NaN wider than the bin's
// vertices are apart), and otherwise within the bin: less than a pixel
// column off.
void draw_line(std::string &o, int k, const plot_panel &p) {
    const channel &c = chans[k];
    o += "<path fill=\"none\" stroke=\"";
    o += TRACE;
    o += "\" stroke-width=\"1\" stroke-linejoin=\"round\" stroke-linecap=\"round\" d=\"";
    const std::size_t d0 = o.size();
    std::size_t sub = d0;  // where the stretch being drawn starts
    long px_ = 0, py = 0;
    int drawn = 0;  // vertices of the stretch written
    const double ys = (p.y1 - p.y0) / (p.vtop - p.vbottom), xs = (p.x1 - p.x0) / (p.t1 - p.t0);
    const double vb = c.v0 - p.vtop, tb = c.t0 - p.t0;
    auto end_stretch = [&] {
        if (drawn == 1) {
            o.resize(sub);
            o += 'M';
            put_tenths(o, px_ - 20);
            o += ' ';
            put_tenths(o, py);
            o += "h4";
        }
        drawn = 0;
    };
    auto vertex = [&](float t, float v) {
        const double x = p.x0 + (tb + static_cast<double>(t)) * xs;
        const double yv = p.y0 - (vb + static_cast<double>(v)) * ys;
        if (!std::isfinite(x)) return;
        const long X = tenths(x), Y = tenths(std::clamp(yv, p.y0 - 1, p.y1 + 1));
        if (drawn == 0) {
            sub = o.size();
            o += 'M';
            put_tenths(o, X);
            o += ' ';
            put_tenths(o, Y);
        } else {
            if (X == px_ && Y == py) return;
            o += drawn == 1 ? "l" : " ";
            put_tenths(o, X - px_);
            o += ' ';
            put_tenths(o, Y - py);
        }
        ++drawn;
        px_ = X;
        py = Y;
    };
    bool none = false;      // bins with no number since the last vertex
    bool before = false;    // a vertex was drawn before
    float last_t = 0;       // its time
    for (int i = 0; c.rows > 0 && i <= c.cur; ++i) {
        const bin &b = c.bins[i];
        if (empty(b)) {
            none = true;
            continue;
        }
        const float ts[4] = {b.ft, b.at, b.bt, b.lt}, vs[4] = {b.fv, b.av, b.bv, b.lv};
        int cut = -1;  // the stretch ends before vertex cut
        if (none) {
            cut = 0;
        } else if (flags_of(c, i) & F_BREAK) {
            double longest = -1;
            for (int j = before ? 0 : 1; j < 4; ++j) {
                const double step = static_cast<double>(ts[j]) - static_cast<double>(j ? ts[j - 1] : last_t);
                if (step < 0) {
                    cut = j;
                    break;
                }
                if (step > longest) longest = step, cut = j;
            }
        }
        for (int j = 0; j < 4; ++j) {
            if (j == cut) end_stretch();
            vertex(ts[j], vs[j]);
        }
        none = false;
        before = true;
        last_t = b.lt;
    }
    end_stretch();
    if (o.size() == d0) o += "M0 0";
    o += "\"/>\n";
}

// The values of +inf and -inf of channel k: small red triangles inside the
// panel, pointing at its top edge (+inf) or its bottom edge (-inf), at the
// times of the bins they fell in; one in 3 px at most.
void draw_infinite(std::string &o, int k, const plot_panel &p) {
    const channel &c = chans[k];
    std::string d;
    long top = -100000000, bottom = -100000000;  // where the last ones went, tenths of px
    for (int i = 0; c.rows > 0 && i <= c.cur; ++i) {
        const unsigned f = flags_of(c, i);
        if (!(f & (F_POS_INF | F_NEG_INF))) continue;
        const bin &b = c.bins[i];
        const double t = c.t0 + static_cast<double>(std::isfinite(b.ft) ? b.ft : b.lt);
        if (!std::isfinite(t)) continue;
        const long X = tenths(std::clamp(x_of(p, t), p.x0 + 4, p.x1 - 4));
        auto mark = [&](long &last, double y, const char *shape) {
            if (X - last < 30) return;
            d += 'M';
            put_tenths(d, X);
            d += ' ';
            d += px(y);
            d += shape;
            last = X;
        };
        if (f & F_POS_INF) mark(top, p.y0 + 0.5, "l-4 8h8z");
        if (f & F_NEG_INF) mark(bottom, p.y1 - 0.5, "l-4 -8h8z");
    }
    if (!d.empty()) o += "<path fill=\"" + std::string(RED) + "\" stroke=\"none\" d=\"" + d + "\"/>\n";
}

// The clipped runs of channel k: short red bars on the rail each ran along.
void draw_clipped(std::string &o, int k, const plot_panel &p, const std::vector<std::pair<double, double>> &spans) {
    const channel &c = chans[k];
    if (c.rows == 0 || !(c.lo <= c.hi)) return;
    struct bar {
        double x0, x1, y;
    };
    std::vector<bar> bars;
    const std::size_t most = 2000;  // spans looked at: the bars merge within a pixel anyway
    for (std::size_t s = 0; s < spans.size() && s < most; ++s) {
        double ta = spans[s].first, tb = spans[s].second;
        if (!std::isfinite(ta) || !std::isfinite(tb)) continue;
        if (ta > tb) std::swap(ta, tb);
        // Which rail: the extremes of the bins the run overlaps.
        double lo = INFINITY, hi = -INFINITY;
        for (int i = 0; i <= c.cur; ++i) {
            const bin &b = c.bins[i];
            if (empty(b)) continue;
            const double t1 = c.t0 + std::min(b.ft, b.lt), t2 = c.t0 + std::max(b.ft, b.lt);
            if (t2 < ta || t1 > tb) continue;
            lo = std::min(lo, c.v0 + std::min(b.av, b.bv));
            hi = std::max(hi, c.v0 + std::max(b.av, b.bv));
        }
        if (!(lo <= hi)) continue;
        const bool top = std::fabs(hi - c.hi) <= std::fabs(lo - c.lo);
        double x0 = x_of(p, ta), x1 = x_of(p, tb);
        const double mid = 0.5 * (x0 + x1);
        if (x1 - x0 < 8) x0 = mid - 4, x1 = mid + 4;
        x0 = std::max(x0, p.x0 - 2);
        x1 = std::min(x1, p.x1 + 2);
        bars.push_back({x0, x1, std::clamp(y_of(p, top ? c.hi : c.lo), p.y0, p.y1)});
    }
    std::sort(bars.begin(), bars.end(), [](const bar &a, const bar &b) { return a.y != b.y ? a.y < b.y : a.x0 < b.x0; });
    std::vector<bar> merged;
    for (const bar &b : bars) {
        if (!merged.empty() && merged.back().y == b.y && b.x0 <= merged.back().x1 + 1)
            merged.back().x1 = std::max(merged.back().x1, b.x1);
        else
            merged.push_back(b);
    }
    for (const bar &b : merged)
        o += "<rect x=\"" + px(b.x0) + "\" y=\"" + px(b.y - 2) + "\" width=\"" + px(b.x1 - b.x0) +
             "\" height=\"4\" fill=\"" + RED + "\" fill-opacity=\"0.85\"/>\n";
}

std::string text(double x, double y, const std::string &body, const char *extra = "") {
    return "<text x=\"" + px(x) + "\" y=\"" + px(y) + "\"" + extra + ">" + body + "</text>\n";
}

std::string title_line(const plot_info &info) {
    std::string s = std::to_string(info.records) + (info.records == 1 ? " record" : " records");
    // The interval as people say it: in ms, with the rate in Hz or kHz.
    const double ms = info.interval_s * 1000.0, hz = 1.0 / info.interval_s;
    if (info.interval_s > 0.0 && std::isfinite(info.interval_s) && std::isfinite(hz))
        s += ", sample interval " + say("%g ms (%g %s)", ms, hz >= 1000.0 ? hz / 1000.0 : hz, hz >= 1000.0 ? "kHz" : "Hz");
    else
        s += ", sample interval unknown";
    s += ", scale";
    bool same = !info.scale.empty(), all_g = true;
    for (double x : info.scale) same = same && (x == info.scale[0] || (std::isnan(x) && std::isnan(info.scale[0])));
    for (std::size_t i = 0; i < info.ch.size(); ++i) {
        same = same && info.ch[i].unit == info.ch[0].unit;
        all_g = all_g && info.ch[i].unit == "G";
    }
    const std::string unit = info.ch.empty() ? std::string("G") : info.ch[0].unit;
    if (same && info.scale.size() > 1) {
        s += ' ';  // appended apart: GCC 12 at -O3 warns of an overlap in " " + string that cannot happen
        s += xml(shortest(info.scale[0])) + " " + xml(unit) + "/V (every channel)";
    } else if (all_g || same) {
        s += " (" + xml(unit) + "/V):";
        for (std::size_t i = 0; i < info.scale.size(); ++i) s += (i ? ", " : " ") + xml(shortest(info.scale[i]));
    } else {
        s += ":";
        for (std::size_t i = 0; i < info.scale.size(); ++i)
            s += (i ? ", " : " ") + xml(shortest(info.scale[i])) + " " +
                 xml(i < info.ch.size() ? info.ch[i].unit : std::string("G")) + "/V";
    }
    return s;
}

}  // namespace
}  // namespace plot_detail

using namespace plot_detail;

// ---- Interface ---------------------------------------------------------------

std::string plot_svg(const plot_info &info) {
    const frame f = make_frame(info);
    std::string o;
    o.reserve(static_cast<std::size_t>(nchan) * NBIN * 40 + 65536);
    o += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    o += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + std::to_string(f.width) +
         "\" height=\"" + std::to_string(f.height) + "\" viewBox=\"0 0 " + std::to_string(f.width) + " " +
         std::to_string(f.height) + "\" font-family=\"" + FONT + "\" font-size=\"11\" fill=\"" + INK + "\">\n";
    o += "<title>" + xml(info.input) + "</title>\n";
    o += "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n";
    o += text(X0, 20, xml(info.input.empty() ? std::string("(no name)") : info.input),
              " font-size=\"14\" font-weight=\"bold\"");
    o += text(X0, 38, title_line(info));

    for (int k = 1; k <= nchan; ++k) {
        const plot_panel &p = f.panels[k - 1];
        const axis &va = f.values[k - 1];
        const plot_channel pc = k - 1 < static_cast<int>(info.ch.size()) ? info.ch[k - 1] : plot_channel{};
        o += "<g>\n";
        // Header: number, name, extremes, mark.
        // (Blanks in SVG text collapse to one: the parts are set apart by dx.)
        std::string head = "<tspan font-weight=\"bold\">" + std::to_string(k);
        if (!pc.name.empty()) head += "</tspan><tspan font-weight=\"bold\" dx=\"6\">" + xml(pc.name);
        head += "</tspan><tspan dx=\"14\">";
        if (!pc.min.empty() && pc.min != "-" && pc.min != "nan")
            head += "min " + xml(pc.min) + " " + xml(pc.unit) + " at " + xml(pc.min_at) + " s</tspan><tspan dx=\"14\">max " +
                    xml(pc.max) + " " + xml(pc.unit) + " at " +
                    xml(pc.max_at) + " s";
        else
            head += "no values";
        head += "</tspan>";
        if (!pc.mark.empty()) head += "<tspan dx=\"14\" fill=\"" + std::string(RED) + "\" font-weight=\"bold\">" + xml(pc.mark) + "</tspan>";
        // Clipped runs not all marked: how many are.
        if (pc.clipped_runs > static_cast<std::int64_t>(pc.clipped.size()))
            head += "<tspan dx=\"6\" fill=\"" + std::string(RED) + "\">(" + std::to_string(pc.clipped.size()) + " of " +
                    std::to_string(pc.clipped_runs) + " clipped runs marked)</tspan>";
        else if (pc.clipped_runs < 0)
            head += "<tspan dx=\"6\" fill=\"" + std::string(RED) + "\">(the first " + std::to_string(pc.clipped.size()) +
                    " clipped runs marked)</tspan>";
        // Values that are no finite number: gaps in the line, +-inf marked at the edges.
        if (pc.nans > 0 || pc.pos_infs > 0 || pc.neg_infs > 0) {
            std::string nf;
            auto part = [&](std::int64_t n, const char *what) {
                if (n > 0) nf += (nf.empty() ? "" : ", ") + std::to_string(n) + what;
            };
            part(pc.nans, " NaN");
            part(pc.pos_infs, " +inf");
            part(pc.neg_infs, " -inf");
            head += "<tspan dx=\"14\" fill=\"" + std::string(RED) + "\">" + nf + "</tspan>";
        }
        o += text(p.x0, p.y0 - 4, head);
        // Grid and value axis.
        std::string grid;
        for (std::size_t i = 0; i < va.at.size(); ++i) {
            const double y = y_of(p, va.at[i]);
            grid.append("M").append(px(p.x0)).append(" ").append(px(y)).append("H").append(px(p.x1));
            o += text(p.x0 - 5, y + 3.5, va.text[i], " text-anchor=\"end\"");
        }
        for (double t : f.time.at) {
            const double x = x_of(p, t);
            grid.append("M").append(px(x)).append(" ").append(px(p.y0)).append("V").append(px(p.y1));
        }
        if (!grid.empty()) o += "<path fill=\"none\" stroke=\"" + std::string(GRID) + "\" stroke-width=\"1\" d=\"" + grid + "\"/>\n";
        if (p.vbottom < 0 && p.vtop > 0)
            o += "<line x1=\"" + px(p.x0) + "\" y1=\"" + px(y_of(p, 0)) + "\" x2=\"" + px(p.x1) + "\" y2=\"" +
                 px(y_of(p, 0)) + "\" stroke=\"#b8b8b8\" stroke-width=\"1\"/>\n";
        const double mid = 0.5 * (p.y0 + p.y1);
        o += "<text x=\"30\" y=\"" + px(mid) + "\" text-anchor=\"middle\" fill=\"#666\" transform=\"rotate(-90 30 " + px(mid) +
             ")\">" + xml(pc.unit) + "</text>\n";
        draw_line(o, k, p);
        draw_clipped(o, k, p, pc.clipped);
        draw_infinite(o, k, p);
        draw_spectrum(o, info, k, p);
        o += "<rect x=\"" + px(p.x0) + "\" y=\"" + px(p.y0) + "\" width=\"" + px(p.x1 - p.x0) + "\" height=\"" +
             px(p.y1 - p.y0) + "\" fill=\"none\" stroke=\"#8a8a8a\" stroke-width=\"1\"/>\n";
        o += "</g>\n";
    }

    // The time axis, under the last panel.
    if (!f.panels.empty()) {
        const plot_panel &p = f.panels.back();
        std::string ticks;
        for (std::size_t i = 0; i < f.time.at.size(); ++i) {
            const double x = x_of(p, f.time.at[i]);
            ticks.append("M").append(px(x)).append(" ").append(px(p.y1)).append("v4");
            o += text(x, p.y1 + 15, f.time.text[i], " text-anchor=\"middle\"");
        }
        if (!ticks.empty()) o += "<path fill=\"none\" stroke=\"#8a8a8a\" stroke-width=\"1\" d=\"" + ticks + "\"/>\n";
        o += text(0.5 * (p.x0 + p.x1), p.y1 + 40, "time (s)", " text-anchor=\"middle\"");
        if (info.irregular > 0) {
            std::size_t shown = 0;
            for (std::size_t i = 0; i < info.irregular_times.size(); ++i) {
                const double t = info.irregular_times[i];
                if (!std::isfinite(t)) continue;
                const double x = std::clamp(x_of(p, t), p.x0, p.x1);
                o += "<polygon points=\"" + px(x) + "," + px(p.y1 + 20) + " " + px(x - 4) + "," + px(p.y1 + 27) + " " +
                     px(x + 4) + "," + px(p.y1 + 27) + "\" fill=\"" + RED + "\"/>\n";
                // The step the stamps took there, beside its mark.
                if (i < info.irregular_steps.size() && std::isfinite(info.irregular_steps[i]))
                    o += text(x + 6, p.y1 + 28, xml(say("%g ms", info.irregular_steps[i])),
                              (" font-size=\"9\" fill=\"" + std::string(RED) + "\"").c_str());
                ++shown;
            }
            std::string s = std::to_string(info.irregular) + (info.irregular == 1 ? " irregular step" : " irregular steps") +
                            " in the time base";
            if (shown > 0)
                s += shown == static_cast<std::size_t>(info.irregular) ? ", marked \xE2\x96\xB2 on the time axis"
                                                                        : ", the first " + std::to_string(shown) + " marked \xE2\x96\xB2 on the time axis";
            o += text(p.x0, p.y1 + 58, s, (" fill=\"" + std::string(RED) + "\"").c_str());
        }
    }
    o += "</svg>\n";
    return o;
}
