// The spectra's panels (--psd): beside each channel's trace, its density
// on log-log axes, frequency in Hz across and unit^2/Hz up, each decade
// labelled, with the rms over the band written in the panel. The bins are
// many (up to 2^19); each pixel column draws the smallest and largest of
// the bins that fall in it, so that no peak is lost.
#include "plot_internal.h"
#include "say.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

namespace plot_detail {
namespace {

constexpr double GAP_LEFT = 64;  // px between the trace's box and the spectrum's (its decade labels)
constexpr double PANEL_W = 280;  // the spectrum's box, px wide
constexpr double RIGHT = 24;     // px right of it
constexpr int DECADES = 12;      // at most this many decades down from the peak (the rest is rounding)

// A decade's label: 1e-3 ... 0.01, 0.1, 1, 10, 100, 1000, 1e4 ...
std::string decade(int e) { return e >= -2 && e <= 3 ? say("%g", std::pow(10.0, e)) : say("1e%d", e); }

std::string at(double x) { return say("%.1f", x); }

// The parts one after the other.
void put(std::string &o, std::initializer_list<std::string> parts) {
    for (const std::string &p : parts) o.append(p);
}

}  // namespace

double spectrum_room(const plot_info &info) { return info.spectra.empty() ? 0.0 : GAP_LEFT + PANEL_W + RIGHT; }

void draw_spectrum(std::string &o, const plot_info &info, int k, const plot_panel &trace) {
    if (k - 1 >= static_cast<int>(info.spectra.size())) return;
    const plot_spectrum &s = info.spectra[static_cast<std::size_t>(k - 1)];
    const double x0 = trace.x1 + GAP_LEFT, x1 = x0 + PANEL_W, y0 = trace.y0, y1 = trace.y1;
    put(o, {"<g>\n<rect x=\"", at(x0), "\" y=\"", at(y0), "\" width=\"", at(PANEL_W), "\" height=\"", at(y1 - y0),
            "\" fill=\"none\" stroke=\"#8a8a8a\" stroke-width=\"1\"/>\n"});
    // The range: whole decades around the bins drawn.
    double fmin = 0, fmax = 0, pmax = 0, pmin = 0;
    const std::size_t bins = std::min(s.f.size(), s.p.size());
    for (std::size_t j = 0; j < bins; ++j) {
        if (!(s.f[j] > 0) || !(s.p[j] > 0) || !std::isfinite(s.p[j])) continue;
        fmin = fmin > 0 ? std::min(fmin, s.f[j]) : s.f[j];
        fmax = std::max(fmax, s.f[j]);
        pmax = std::max(pmax, s.p[j]);
        pmin = pmin > 0 ? std::min(pmin, s.p[j]) : s.p[j];
    }
    if (!(pmax > 0) || !(fmax > fmin)) {
        put(o, {"<text x=\"", at(0.5 * (x0 + x1)), "\" y=\"", at(0.5 * (y0 + y1)),
                "\" text-anchor=\"middle\" fill=\"#666\">no spectrum</text>\n</g>\n"});
        return;
    }
    const int f0 = static_cast<int>(std::floor(std::log10(fmin)));
    const int f1 = std::max(static_cast<int>(std::ceil(std::log10(fmax))), f0 + 1);
    const int p1 = static_cast<int>(std::ceil(std::log10(pmax)));
    const int p0 = std::min(std::max(static_cast<int>(std::floor(std::log10(pmin))), p1 - DECADES), p1 - 1);
    auto xf = [&](double f) { return x0 + (std::log10(f) - f0) / (f1 - f0) * PANEL_W; };
    auto yp = [&](double p) {
        const double l = p > 0 ? std::clamp(std::log10(p), static_cast<double>(p0), static_cast<double>(p1)) : p0;
        return y1 - (l - p0) / (p1 - p0) * (y1 - y0);
    };
    // Decades: a grid line each, labelled below and on the left, every
    // other one or fewer where they would crowd.
    std::string grid;
    const int fstep = std::max(1, (f1 - f0 + 5) / 6);
    const int pstep = std::max(1, static_cast<int>(std::ceil((p1 - p0) * 13.0 / (y1 - y0))));
    for (int e = f0; e <= f1; ++e) {
        const double x = xf(std::pow(10.0, e));
        put(grid, {"M", at(x), " ", at(y0), "V", at(y1)});
        if ((e - f0) % fstep == 0)
            put(o, {"<text x=\"", at(x), "\" y=\"", at(y1 + 12), "\" text-anchor=\"middle\" font-size=\"9\">", decade(e),
                    "</text>\n"});
    }
    for (int e = p0; e <= p1; ++e) {
        const double y = yp(std::pow(10.0, e));
        put(grid, {"M", at(x0), " ", at(y), "H", at(x1)});
        if ((p1 - e) % pstep == 0)
            put(o, {"<text x=\"", at(x0 - 4), "\" y=\"", at(y + 3), "\" text-anchor=\"end\" font-size=\"9\">", decade(e),
                    "</text>\n"});
    }
    put(o, {"<path fill=\"none\" stroke=\"#e4e4e4\" stroke-width=\"1\" d=\"", grid, "\"/>\n"});
    // The line: each pixel column's smallest and largest bin, in order of
    // frequency (a bin below the range on its floor).
    std::string d;
    int col = -1;
    double lo = 0, hi = 0, lo_f = 0, hi_f = 0;
    auto flush = [&] {
        if (col < 0) return;
        const bool rising = lo_f <= hi_f;
        const double fa = rising ? lo_f : hi_f, fb = rising ? hi_f : lo_f, pa = rising ? lo : hi, pb = rising ? hi : lo;
        put(d, {d.empty() ? "M" : "L", at(xf(fa)), " ", at(yp(pa))});
        if (pa != pb) put(d, {"L", at(xf(fb)), " ", at(yp(pb))});
    };
    for (std::size_t j = 0; j < bins; ++j) {
        if (!(s.f[j] > 0) || !std::isfinite(s.p[j])) continue;
        const int c = static_cast<int>(std::floor(xf(s.f[j]) - x0));
        if (c != col) {
            flush();
            col = c;
            lo = hi = s.p[j];
            lo_f = hi_f = s.f[j];
        } else {
            if (s.p[j] < lo) lo = s.p[j], lo_f = s.f[j];
            if (s.p[j] > hi) hi = s.p[j], hi_f = s.f[j];
        }
    }
    flush();
    put(o, {"<path fill=\"none\" stroke=\"#1f5fa8\" stroke-width=\"1\" stroke-linejoin=\"round\" d=\"", d, "\"/>\n"});
    // Inside the box: what the axes are (top left), the rms (top right).
    put(o, {"<text x=\"", at(x0 + 4), "\" y=\"", at(y0 + 12), "\" font-size=\"10\" fill=\"#666\">", xml(s.unit),
            "\xC2\xB2/Hz, Hz</text>\n"});
    put(o, {"<text x=\"", at(x1 - 4), "\" y=\"", at(y0 + 12), "\" text-anchor=\"end\" font-size=\"10\">rms ",
            xml(say("%.4g", s.rms)), " ", xml(s.unit), "</text>\n</g>\n"});
}

}  // namespace plot_detail
