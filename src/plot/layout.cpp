// The plot's layout: the size of the drawing, where the panels go, each
// axis's range and its ticks, and the ticks' texts (make_frame); and the
// same for the tests (plot_layout, plot_size).
#include "plot_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace plot_detail {
namespace {

constexpr int WIDTH = 920;            // the whole drawing, px
constexpr double TITLE_H = 54;        // title lines
constexpr double HEAD_H = 16;         // a panel's header line
constexpr double GAP = 8;             // between panels
constexpr double AXIS_H = 70;         // the time axis, its label and the marks under it
constexpr double EDGE = 4.5;          // room left and right of the first and last rows' times, px: a sample
                                      // there is drawn inside the frame, not under its stroke

// A tick value: digits * 10^e, written exactly.
std::string decimal(std::int64_t digits, int e) {
    if (digits == 0) return "0";
    std::string s = digits < 0 ? "-" : "";
    std::string d = std::to_string(digits < 0 ? -static_cast<unsigned long long>(digits) : digits);
    // Move trailing zeros into the exponent.
    while (d.size() > 1 && d.back() == '0') {
        d.pop_back();
        ++e;
    }
    const int len = static_cast<int>(d.size());
    if (e >= 0 && len + e <= 9) return s + d + std::string(e, '0');
    if (e < 0 && -e < len) return s + d.substr(0, len + e) + "." + d.substr(len + e);
    if (e < 0 && -e - len <= 5) return s + "0." + std::string(-e - len, '0') + d;
    std::string m = d.substr(0, 1);
    if (len > 1) {
        // Appended apart: GCC 12 at -O3 warns of an overlap in "." + string
        // that cannot happen.
        m += '.';
        m += d.substr(1);
    }
    return s + m + "e" + std::to_string(e + len - 1);
}

double panel_height(int n) { return std::clamp(std::floor(1000.0 / std::max(n, 1)), 64.0, 180.0); }

// A round step for about `want` ticks over span: 1, 2 or 5 times a power of ten.
struct step {
    double size;     // m * 10^e
    int m, e;
};
// 10^e as the nearest double, the same on every system (a C library's
// pow and log10 may be an ulp off, and a tick at an axis's end then comes
// and goes between builds).
double pow10(int e) {
    static const double p[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                               1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (e >= 0 && e <= 22) return p[e];
    if (e < 0 && e >= -22) return 1.0 / p[-e];  // one correctly rounded division of exact values
    return std::pow(10.0, e);
}

step nice_step(double span, double want) {
    const double raw = span / std::max(want, 1.0);
    // (A span of a few of the smallest doubles leaves raw 0, whose log10,
    // -inf, no int holds: the loops below start from the ends of their range.)
    const double l = std::floor(std::log10(raw));
    int e = !(l > -330.0) ? -330 : l > 330.0 ? 330 : static_cast<int>(l);
    // The power of ten at or below raw, whatever log10's last bit.
    while (pow10(e) > raw && e > -330) --e;
    while (pow10(e + 1) <= raw && e < 330) ++e;
    double mag = pow10(e);
    int m = 1;
    const double r = raw / mag;
    if (r > 5) {
        m = 1;
        ++e;
        mag *= 10;
    } else if (r > 2) {
        m = 5;
    } else if (r > 1) {
        m = 2;
    }
    return {m * mag, m, e};
}

// An axis from lo to hi, its ticks and their texts.
axis make_axis(double lo, double hi, double want) {
    axis a{lo, hi, {}, {}};
    const double span = hi - lo;
    if (!(span > 0) || !std::isfinite(span)) return a;
    step s = nice_step(span, want);
    if (!(s.size > 0)) return a;  // a span below any step the doubles hold
    double k0 = std::ceil(lo / s.size), k1 = std::floor(hi / s.size);
    for (int finer = 0; finer < 3 && k1 - k0 < 1; ++finer) {  // at least two ticks
        want *= 2;
        s = nice_step(span, want);
        k0 = std::ceil(lo / s.size), k1 = std::floor(hi / s.size);
    }
    if (!(k1 - k0 < 100)) return a;
    for (double k = k0; k <= k1; ++k) {
        a.at.push_back(k * s.size);
        a.text.push_back(decimal(static_cast<std::int64_t>(k) * s.m, s.e));
    }
    return a;
}

// A range with room: never empty, never so narrow the ticks can't tell
// its ends apart, within the doubles' range.
void widen(double &lo, double &hi, double flat_half) {
    lo = std::clamp(lo, -1e300, 1e300);
    hi = std::clamp(hi, -1e300, 1e300);
    const double mag = std::max(std::fabs(lo), std::fabs(hi));
    if (hi - lo <= mag * 1e-12) {
        const double mid = lo * 0.5 + hi * 0.5;
        const double half = std::max(flat_half > 0 ? flat_half : mag * 0.5, mag * 1e-9);
        lo = mid - (half > 0 ? half : 1.0);
        hi = mid + (half > 0 ? half : 1.0);
    }
}

// The time range: every row's time the channels were given, and the
// vertices' (the time column may fall).
void time_range(double &lo, double &hi) {
    lo = INFINITY;
    hi = -INFINITY;
    auto see = [&](double t) {
        if (std::isfinite(t)) {
            lo = std::min(lo, t);
            hi = std::max(hi, t);
        }
    };
    for (int k = 1; k <= nchan; ++k) {
        const channel &c = chans[k];
        if (c.rows == 0) continue;
        see(c.t_first);
        see(c.t_last);
        const int used = c.cur + 1;
        for (int i = 0; i < used; ++i) {
            const bin &b = c.bins[i];
            if (empty(b)) continue;
            for (float t : {b.ft, b.at, b.bt, b.lt}) see(c.t0 + static_cast<double>(t));
        }
    }
}

// The panels' width in pixel columns: COLS for up to 200,000 records, wider
// for longer recordings (by the square root of their length, in hundreds)
// but never wider than the bins in use, so that every column still has a
// bin of its own.
int columns_for(std::int64_t records) {
    if (records <= 200000) return COLS;
    int bins = 0;
    for (int k = 1; k <= nchan; ++k) bins = std::max(bins, chans[k].cur + 1);
    const double w = std::min(COLS * std::sqrt(static_cast<double>(records) / 200000.0), static_cast<double>(bins));
    return std::max(COLS, static_cast<int>(std::floor(w / 100.0) * 100.0));
}

}  // namespace

frame make_frame(const plot_info &info) {
    frame f;
    const int cols = columns_for(info.records);
    f.width = WIDTH + (cols - COLS) + static_cast<int>(spectrum_room(info));
    double tlo, thi;
    time_range(tlo, thi);
    if (!(tlo <= thi)) tlo = 0, thi = 1;
    const double dt = std::isfinite(info.interval_s) && info.interval_s > 0 ? info.interval_s : 0.0;
    widen(tlo, thi, dt);
    f.time = make_axis(tlo, thi, 8);
    const double room = (thi - tlo) * EDGE / (cols - 2 * EDGE);
    tlo -= room;
    thi += room;
    const double h = panel_height(nchan);
    double y = TITLE_H;
    for (int k = 1; k <= nchan; ++k) {
        const channel &c = chans[k];
        double lo = c.lo, hi = c.hi;
        if (!(lo <= hi)) lo = -1, hi = 1;  // no number at all
        widen(lo, hi, 0.0);
        const double pad = (hi - lo) * 0.06;
        lo -= pad;
        hi += pad;
        plot_panel p{X0, X0 + cols, y + HEAD_H, y + HEAD_H + h, tlo, thi, hi, lo};
        f.panels.push_back(p);
        f.values.push_back(make_axis(lo, hi, std::max(3.0, h / 30)));
        y += HEAD_H + h + GAP;
    }
    f.height = static_cast<int>(std::ceil(y - GAP + AXIS_H));
    return f;
}

}  // namespace plot_detail

using namespace plot_detail;

// ---- Interface ---------------------------------------------------------------

std::vector<plot_panel> plot_layout(const plot_info &info) { return make_frame(info).panels; }

std::pair<int, int> plot_size(const plot_info &info) {
    const frame f = make_frame(info);
    return {f.width, f.height};
}
