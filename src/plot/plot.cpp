// The plot of every channel, and the aggregation behind its lines.
//
// The lines: M4 in one pass, in fixed memory
// -------------------------------------------
// A line through every sample of a million-row channel would be a document
// of tens of megabytes that draws no more than the 800 pixel columns of the
// plot show. For each pixel column it is enough to keep four samples: the
// first, the last, the smallest and the largest; a line through them,
// in row order, lights the same pixels (M4, Jugel et al., VLDB 2014).
//
// The number of rows is not known in advance (a pipe), so the columns
// cannot be cut up front. Each channel keeps NBIN = 1600 bins, two per
// pixel column, of `width` rows each: bin i holds the M4 of rows
// [i*width, (i+1)*width). When the rows outrun the last bin, neighbouring
// bins are merged pairwise, which halves their number and doubles their
// width; the M4 of two neighbours is the M4 of their samples (first of the
// left, last of the right, the smaller of the smallest and the larger of
// the largest, earlier one on a tie), so no sample is lost in the merge and
// the bins are always exactly the M4 of their rows. The first width is 1,
// or, when the input's size tells how many rows to expect, the width that
// fills about 7/8 of the bins with them (so an estimate a little short
// does not cost a merge and leave only one bin per column). At the end
// there are between NBIN/2 and NBIN bins in use, one to two per column.
//
// Every sample that is the smallest or largest of its bin is a vertex, so
// each channel's overall minimum and maximum are vertices: a one-sample
// spike in a million rows shows. A pixel column's edges need not fall on
// bin edges; a bin that straddles one may draw its extreme in the
// neighbouring column, at most a bin's width (one column) from where the
// sample is.
//
// A bin is 32 bytes: four (time, value) pairs as floats, relative to the
// channel's first time and first value. A float keeps 24 bits, and the
// differences are never larger than the axis they are drawn on, so what is
// lost is below 1e-7 of a panel: nothing a pixel shows. The extremes are
// compared as stored, ties going to the earlier sample. 20 channels take
// 20 * 1600 * 32 = 1,024,000 bytes, allocated by plot_start. The axes use
// each channel's exact extremes (doubles, as the summary finds them).
//
// The rows of a batch are taken a bin at a time: the smallest and largest
// value of the run of rows in one pass, then where they first occur only
// when they beat the bin's. Values that are NaN or infinite are passed
// over: the line goes from the sample before them to the one after.
//
// The drawing
// -----------
// Plain SVG 1.1: a title line, then one panel per channel (a header line
// with its number, name, extremes and mark; a box with the value axis in G
// on the left, a grid, the line as one path), then the shared time axis in
// s with the irregular steps of the time base marked under it. Coordinates
// are in pixels rounded to a tenth; the path is written relative, as the
// differences of the rounded positions, which keeps 20 channels under 2 MB.
#include "plot.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int MAX_PLOT_CHAN = 20;  // channels a plot can hold
constexpr int COLS = 800;          // pixel columns of a panel
constexpr int NBIN = 2 * COLS;     // bins per channel; even

// ---- Aggregation -----------------------------------------------------------

struct bin {
    float ft, fv;  // first sample with a number: time and value, relative to the channel's t0 and v0; fv NaN: empty
    float at, av;  // the earlier of the bin's extremes (first occurrences of the smallest and largest av/bv)
    float bt, bv;  // the later one; the same sample as a when every value is equal
    float lt, lv;  // last sample with a number
};
static_assert(sizeof(bin) == 32, "a bin is 32 bytes");

constexpr float EMPTY = std::numeric_limits<float>::quiet_NaN();

struct alignas(64) channel {
    bin *bins;                // NBIN bins, in `store` (plot_start)
    int cur;                  // bin being filled: 0..NBIN-1
    std::int64_t width;       // rows per bin: 1.., doubled by each merge
    std::int64_t fill;        // rows in the current bin so far: 0..width
    std::int64_t rows;        // rows given so far
    bool has_t0, has_v0;      // the bases below are set
    double t0;                // first finite time given, s: times are stored relative to it
    double v0;                // first finite value, G: values are stored relative to it
    double lo, hi;            // smallest and largest finite value, exact; +inf/-inf before any
    double t_first, t_last;   // time of the first and of the last row given, s
};

channel chans[MAX_PLOT_CHAN + 1];
std::unique_ptr<bin[]> store;  // every channel's bins
int nchan = 0;                 // channels of the plot

bool empty(const bin &b) { return std::isnan(b.fv); }

// A value as stored: a float, within the float range.
float narrow(double d) {
    if (d > FLT_MAX) return FLT_MAX;
    if (d < -FLT_MAX) return -FLT_MAX;
    return static_cast<float>(d);  // NaN stays NaN
}

// The M4 of two neighbours, l before r.
bin merge(const bin &l, const bin &r) {
    if (empty(r)) return l;
    if (empty(l)) return r;
    struct pick {
        float t, v;
        int at;  // order in the rows: l.a 0, l.b 1, r.a 2, r.b 3
    };
    const pick la{l.at, l.av, 0}, lb{l.bt, l.bv, 1}, ra{r.at, r.av, 2}, rb{r.bt, r.bv, 3};
    // Within a bin, a tie between a and b is one sample: take a.
    const pick llo = lb.v < la.v ? lb : la, lhi = lb.v > la.v ? lb : la;
    const pick rlo = rb.v < ra.v ? rb : ra, rhi = rb.v > ra.v ? rb : ra;
    const pick lo = rlo.v < llo.v ? rlo : llo;
    const pick hi = rhi.v > lhi.v ? rhi : lhi;
    const pick &first = lo.at <= hi.at ? lo : hi, &second = lo.at <= hi.at ? hi : lo;
    return {l.ft, l.fv, first.t, first.v, second.t, second.v, r.lt, r.lv};
}

constexpr int SUB = 4096;  // most rows taken at once (a bin's rows are taken in pieces of up to this)
constexpr int BLK = 16;    // rows whose extremes are noted together, to find where an extreme first occurs

// The smallest and largest of k * raw[i] over each block of BLK rows of
// raw[0..n-1] (the last block may be shorter), NaN passed over: +inf and
// -inf for a block with no number. n <= SUB.
void block_extremes(const double *raw, double k, int n, double *bmin, double *bmax) {
    int i = 0, j = 0;
#if defined(__SSE2__)
    // minpd(v, m) is v < m ? v : m: a NaN v leaves m.
    const __m128d kk = _mm_set1_pd(k);
    for (; i + BLK <= n; i += BLK, ++j) {
        __m128d mn[2] = {_mm_set1_pd(INFINITY), _mm_set1_pd(INFINITY)};
        __m128d mx[2] = {_mm_set1_pd(-INFINITY), _mm_set1_pd(-INFINITY)};
        for (int l = 0; l < BLK; l += 4)
            for (int u = 0; u < 2; ++u) {
                const __m128d v = _mm_mul_pd(_mm_loadu_pd(raw + i + l + 2 * u), kk);
                mn[u] = _mm_min_pd(v, mn[u]);
                mx[u] = _mm_max_pd(v, mx[u]);
            }
        const __m128d a = _mm_min_pd(mn[0], mn[1]), b = _mm_max_pd(mx[0], mx[1]);
        _mm_store_sd(bmin + j, _mm_min_sd(a, _mm_unpackhi_pd(a, a)));
        _mm_store_sd(bmax + j, _mm_max_sd(b, _mm_unpackhi_pd(b, b)));
    }
#endif
    for (; i < n; ++j) {
        double mn = INFINITY, mx = -INFINITY;
        for (const int e = std::min(n, i + BLK); i < e; ++i) {
            const double v = k * raw[i];
            mn = v < mn ? v : mn;
            mx = v > mx ? v : mx;
        }
        bmin[j] = mn;
        bmax[j] = mx;
    }
}

// The differences d from the base that are stored as q: d rounds to q, and
// on the far side of q no stored value lies (q is the least, or the
// greatest). Returns the bound between q and its neighbour on the near
// side, and whether d may equal it (round-to-nearest-even sends the
// midpoint to the neighbour with the even last bit).
struct bound {
    double at;
    bool inclusive;
    bool below(double d) const { return inclusive ? d <= at : d < at; }
    bool above(double d) const { return inclusive ? d >= at : d > at; }
};
bound upper_bound_of(float q) {  // q is stored for every d below this
    const float next = std::nextafter(q, INFINITY);
    if (std::isinf(next)) return {INFINITY, true};  // q is FLT_MAX: every d above rounds (or is clamped) to it
    std::uint32_t bits;
    std::memcpy(&bits, &q, sizeof bits);
    return {0.5 * (static_cast<double>(q) + static_cast<double>(next)), (bits & 1) == 0};
}
bound lower_bound_of(float q) {  // q is stored for every d above this
    const float prev = std::nextafter(q, -INFINITY);
    if (std::isinf(prev)) return {-INFINITY, true};
    std::uint32_t bits;
    std::memcpy(&bits, &q, sizeof bits);
    return {0.5 * (static_cast<double>(q) + static_cast<double>(prev)), (bits & 1) == 0};
}

// First i of raw[0..n-1] whose k*raw[i] - v0 is stored as the least value
// q (Low) or the greatest (!Low), which some i has: the first block whose
// extreme is, then the row in it.
template <bool Low>
int first_at(const double *raw, double k, double v0, int n, const double *bext, float q) {
    const bound b = Low ? upper_bound_of(q) : lower_bound_of(q);
    auto hit = [&](double v) { return Low ? b.below(v - v0) : b.above(v - v0); };
    for (int j = 0, i = 0; i < n; ++j, i += BLK) {
        if (!hit(bext[j])) continue;
        for (int e = std::min(n, i + BLK); i < e; ++i)
            if (hit(k * raw[i])) return i;
        i -= BLK;  // (a block of no number whose +-inf passed the test)
    }
    return 0;  // not reached: the block of the extreme itself passes
}

// The M4 of rows of one bin, sample by sample: for a few rows, and for
// those with an infinite value or no number.
bin chunk_slow(channel &c, const double *time, const double *raw, double k, int n) {
    bin r{EMPTY, EMPTY, 0, 0, 0, 0, 0, 0};
    float lo = 0, hi = 0;
    float lot = 0, hit = 0;
    int loi = -1, hii = -1;
    for (int i = 0; i < n; ++i) {
        const double v = k * raw[i];
        if (!std::isfinite(v)) continue;
        if (!c.has_v0) {
            c.v0 = v;
            c.has_v0 = true;
        }
        c.lo = v < c.lo ? v : c.lo;
        c.hi = v > c.hi ? v : c.hi;
        const float q = narrow(v - c.v0), t = narrow(time[i] - c.t0);
        if (empty(r)) {
            r.ft = t;
            r.fv = q;
            lo = hi = q;
            lot = hit = t;
            loi = hii = i;
        }
        if (q < lo) {
            lo = q;
            lot = t;
            loi = i;
        }
        if (q > hi) {
            hi = q;
            hit = t;
            hii = i;
        }
        r.lt = t;
        r.lv = q;
    }
    if (empty(r)) return r;
    if (loi <= hii) {
        r.at = lot, r.av = lo, r.bt = hit, r.bv = hi;
    } else {
        r.at = hit, r.av = hi, r.bt = lot, r.bv = lo;
    }
    return r;
}

// The M4 of rows that fall in one bin: n <= SUB.
bin chunk(channel &c, const double *time, const double *raw, double k, int n) {
    if (n < 4 * BLK) return chunk_slow(c, time, raw, k, n);  // few rows: one pass costs less than the setting up
    double bmin[SUB / BLK], bmax[SUB / BLK];
    block_extremes(raw, k, n, bmin, bmax);
    const int nb = (n + BLK - 1) / BLK;
    double mn = INFINITY, mx = -INFINITY;
    for (int j = 0; j < nb; ++j) {
        mn = bmin[j] < mn ? bmin[j] : mn;
        mx = bmax[j] > mx ? bmax[j] : mx;
    }
    // -inf or +inf among them, or no number at all (mn +inf, mx -inf).
    if (!(std::isfinite(mn) && std::isfinite(mx))) return chunk_slow(c, time, raw, k, n);
    // Every number here is finite; NaN may lie between them.
    int f = 0, l = n - 1;
    while (std::isnan(k * raw[f])) ++f;
    while (std::isnan(k * raw[l])) --l;
    if (!c.has_v0) {
        c.v0 = k * raw[f];
        c.has_v0 = true;
    }
    c.lo = mn < c.lo ? mn : c.lo;
    c.hi = mx > c.hi ? mx : c.hi;
    const float qlo = narrow(mn - c.v0), qhi = narrow(mx - c.v0);
    const int loi = first_at<true>(raw, k, c.v0, n, bmin, qlo);
    const int hii = first_at<false>(raw, k, c.v0, n, bmax, qhi);
    const float lot = narrow(time[loi] - c.t0), hit = narrow(time[hii] - c.t0);
    bin r;
    r.ft = narrow(time[f] - c.t0);
    r.fv = narrow(k * raw[f] - c.v0);
    r.lt = narrow(time[l] - c.t0);
    r.lv = narrow(k * raw[l] - c.v0);
    if (loi <= hii) {
        r.at = lot, r.av = qlo, r.bt = hit, r.bv = qhi;
    } else {
        r.at = hit, r.av = qhi, r.bt = lot, r.bv = qlo;
    }
    return r;
}

// Halves the bins in use, doubling their width.
void merge_all(channel &c) {
    for (int i = 0; i < NBIN / 2; ++i) c.bins[i] = merge(c.bins[2 * i], c.bins[2 * i + 1]);
    for (int i = NBIN / 2; i < NBIN; ++i) c.bins[i] = bin{EMPTY, EMPTY, 0, 0, 0, 0, 0, 0};
    c.width *= 2;
}

// ---- Numbers as text -------------------------------------------------------

// The shortest text that reads back as x ("-" for no number).
std::string shortest(double x) {
    if (!std::isfinite(x)) return std::isnan(x) ? "-" : x > 0 ? "inf" : "-inf";
    char b[64];
    auto r = std::to_chars(b, b + sizeof b, x);
    return std::string(b, r.ptr);
}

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
    if (len > 1) m += "." + d.substr(1);
    return s + m + "e" + std::to_string(e + len - 1);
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

std::string px(double x) {
    std::string s;
    put_tenths(s, tenths(x));
    return s;
}

// Text for XML: & < > " ' escaped, bytes that are not UTF-8 (or are a
// character XML does not allow) shown as U+FFFD.
std::string xml(const std::string &in) {
    std::string o;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(in.data());
    const std::size_t n = in.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned c = p[i];
        if (c < 0x80) {
            switch (c) {
            case '&': o += "&amp;"; break;
            case '<': o += "&lt;"; break;
            case '>': o += "&gt;"; break;
            case '"': o += "&quot;"; break;
            case '\'': o += "&apos;"; break;
            default:
                if (c < 0x20 && c != '\t') o += "\xEF\xBF\xBD";
                else o += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        // A sequence of 2 to 4 bytes, shortest form, no surrogates, at most U+10FFFF.
        int len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        bool ok = len > 0 && i + len <= n;
        std::uint32_t cp = ok ? (c & (0x7F >> len)) : 0;
        for (int j = 1; ok && j < len; ++j) {
            if ((p[i + j] & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (p[i + j] & 0x3F);
        }
        if (ok) {
            const std::uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
            ok = cp >= least[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE && cp != 0xFFFF;
        }
        if (ok) {
            o.append(in, i, len);
            i += len;
        } else {
            o += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return o;
}

// ---- Layout ----------------------------------------------------------------

constexpr int WIDTH = 920;            // px
constexpr double X0 = 84, X1 = X0 + COLS;  // the panels' left and right edges
constexpr double TITLE_H = 54;        // title lines
constexpr double HEAD_H = 16;         // a panel's header line
constexpr double GAP = 8;             // between panels
constexpr double AXIS_H = 70;         // the time axis, its label and the marks under it
const char *const FONT = "DejaVu Sans, Verdana, Arial, Helvetica, sans-serif";
const char *const INK = "#222";
const char *const TRACE = "#1f5fa8";
const char *const RED = "#d0201a";
const char *const GRID = "#e4e4e4";

double panel_height(int n) { return std::clamp(std::floor(1000.0 / std::max(n, 1)), 64.0, 180.0); }

// A round step for about `want` ticks over span: 1, 2 or 5 times a power of ten.
struct step {
    double size;     // m * 10^e
    int m, e;
};
step nice_step(double span, double want) {
    const double raw = span / std::max(want, 1.0);
    int e = static_cast<int>(std::floor(std::log10(raw)));
    double mag = std::pow(10.0, e);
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
struct axis {
    double lo, hi;
    std::vector<double> at;
    std::vector<std::string> text;
};
axis make_axis(double lo, double hi, double want) {
    axis a{lo, hi, {}, {}};
    const double span = hi - lo;
    if (!(span > 0) || !std::isfinite(span)) return a;
    step s = nice_step(span, want);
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

struct frame {
    int width, height;
    axis time;
    std::vector<plot_panel> panels;
    std::vector<axis> values;
};

frame make_frame(const plot_info &info) {
    frame f;
    f.width = WIDTH;
    double tlo, thi;
    time_range(tlo, thi);
    if (!(tlo <= thi)) tlo = 0, thi = 1;
    const double dt = std::isfinite(info.interval_s) && info.interval_s > 0 ? info.interval_s : 0.0;
    widen(tlo, thi, dt);
    f.time = make_axis(tlo, thi, 8);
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
        plot_panel p{X0, X1, y + HEAD_H, y + HEAD_H + h, tlo, thi, hi, lo};
        f.panels.push_back(p);
        f.values.push_back(make_axis(lo, hi, std::max(3.0, h / 30)));
        y += HEAD_H + h + GAP;
    }
    f.height = static_cast<int>(std::ceil(y - GAP + AXIS_H));
    return f;
}

double x_of(const plot_panel &p, double t) { return p.x0 + (t - p.t0) / (p.t1 - p.t0) * (p.x1 - p.x0); }
double y_of(const plot_panel &p, double v) { return p.y0 + (p.vtop - v) / (p.vtop - p.vbottom) * (p.y1 - p.y0); }

// ---- Drawing ---------------------------------------------------------------

// The line of channel k as one path: the first vertex absolute, the rest
// relative ("l"), as differences of the rounded positions.
void draw_line(std::string &o, int k, const plot_panel &p) {
    const channel &c = chans[k];
    o += "<path fill=\"none\" stroke=\"";
    o += TRACE;
    o += "\" stroke-width=\"1\" stroke-linejoin=\"round\" stroke-linecap=\"round\" d=\"";
    const std::size_t d0 = o.size();
    long px_ = 0, py = 0;
    int drawn = 0;  // vertices written
    const double ys = (p.y1 - p.y0) / (p.vtop - p.vbottom), xs = (p.x1 - p.x0) / (p.t1 - p.t0);
    const double vb = c.v0 - p.vtop, tb = c.t0 - p.t0;
    auto vertex = [&](float t, float v) {
        const double x = p.x0 + (tb + static_cast<double>(t)) * xs;
        const double yv = p.y0 - (vb + static_cast<double>(v)) * ys;
        if (!std::isfinite(x)) return;
        const long X = tenths(x), Y = tenths(std::clamp(yv, p.y0 - 1, p.y1 + 1));
        if (drawn == 0) {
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
    if (c.rows > 0) {
        for (int i = 0; i <= c.cur; ++i) {
            const bin &b = c.bins[i];
            if (empty(b)) continue;
            vertex(b.ft, b.fv);
            vertex(b.at, b.av);
            vertex(b.bt, b.bv);
            vertex(b.lt, b.lv);
        }
    }
    if (drawn == 1) {
        // A single point (one sample, or every sample at one place): a
        // short dash that shows.
        o.resize(d0);
        o += 'M';
        put_tenths(o, px_ - 20);
        o += ' ';
        put_tenths(o, py);
        o += "h4";
    }
    if (drawn == 0) o += "M0 0";
    o += "\"/>\n";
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
    s += ", sample interval " + xml(shortest(info.interval_s)) + " s, scale";
    bool same = !info.scale.empty();
    for (double x : info.scale) same = same && (x == info.scale[0] || (std::isnan(x) && std::isnan(info.scale[0])));
    if (same && info.scale.size() > 1)
        s += " " + xml(shortest(info.scale[0])) + " G/V (every channel)";
    else {
        s += " (G/V):";
        for (std::size_t i = 0; i < info.scale.size(); ++i) s += (i ? ", " : " ") + xml(shortest(info.scale[i]));
    }
    return s;
}

}  // namespace

// ---- Interface ---------------------------------------------------------------

void plot_start(int nch, std::int64_t rows_hint) {
    nchan = std::clamp(nch, 0, MAX_PLOT_CHAN);
    store.reset(nchan > 0 ? new bin[static_cast<std::size_t>(nchan) * NBIN] : nullptr);
    std::int64_t w = 1;
    if (rows_hint > 0) w = std::max<std::int64_t>(1, (rows_hint + (NBIN - NBIN / 8) - 1) / (NBIN - NBIN / 8));
    for (int k = 1; k <= MAX_PLOT_CHAN; ++k) {
        channel &c = chans[k];
        c = channel{};
        c.bins = k <= nchan ? store.get() + static_cast<std::size_t>(k - 1) * NBIN : nullptr;
        c.width = w;
        c.lo = INFINITY;
        c.hi = -INFINITY;
        for (int i = 0; k <= nchan && i < NBIN; ++i) c.bins[i] = bin{EMPTY, EMPTY, 0, 0, 0, 0, 0, 0};
    }
}

void plot_add(int k, const double *time, const double *raw, double scale, int n) {
    if (k < 1 || k > nchan || n <= 0) return;
    channel &c = chans[k];
    if (c.rows == 0) c.t_first = time[0];
    c.t_last = time[n - 1];
    if (!c.has_t0) {
        for (int i = 0; i < n && !c.has_t0; ++i)
            if (std::isfinite(time[i])) c.t0 = time[i], c.has_t0 = true;
    }
    int i = 0;
    while (i < n) {
        if (c.fill == c.width) {
            if (++c.cur == NBIN) {
                merge_all(c);
                c.cur = NBIN / 2;
            }
            c.fill = 0;
        }
        const int m = static_cast<int>(std::min<std::int64_t>(std::min(n - i, SUB), c.width - c.fill));
        c.bins[c.cur] = merge(c.bins[c.cur], chunk(c, time + i, raw + i, scale, m));
        c.fill += m;
        c.rows += m;
        i += m;
    }
}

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
            head += "min " + xml(pc.min) + " G at " + xml(pc.min_at) + " s</tspan><tspan dx=\"14\">max " + xml(pc.max) + " G at " +
                    xml(pc.max_at) + " s";
        else
            head += "no values";
        head += "</tspan>";
        if (!pc.mark.empty()) head += "<tspan dx=\"14\" fill=\"" + std::string(RED) + "\" font-weight=\"bold\">" + xml(pc.mark) + "</tspan>";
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
             ")\">G</text>\n";
        draw_line(o, k, p);
        draw_clipped(o, k, p, pc.clipped);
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
            for (double t : info.irregular_times) {
                if (!std::isfinite(t)) continue;
                const double x = std::clamp(x_of(p, t), p.x0, p.x1);
                o += "<polygon points=\"" + px(x) + "," + px(p.y1 + 20) + " " + px(x - 4) + "," + px(p.y1 + 27) + " " +
                     px(x + 4) + "," + px(p.y1 + 27) + "\" fill=\"" + RED + "\"/>\n";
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

plot_bins_view plot_bins(int k) {
    plot_bins_view r{0, 0, {}};
    if (k < 1 || k > nchan) return r;
    const channel &c = chans[k];
    r.width = c.width;
    r.rows = c.rows;
    if (c.rows == 0) return r;
    for (int i = 0; i <= c.cur; ++i) {
        const bin &b = c.bins[i];
        plot_bin o{};
        o.empty = empty(b);
        if (!o.empty) {
            auto v = [&](float t, float x) { return plot_vertex{c.t0 + static_cast<double>(t), c.v0 + static_cast<double>(x)}; };
            o.first = v(b.ft, b.fv);
            o.a = v(b.at, b.av);
            o.b = v(b.bt, b.bv);
            o.last = v(b.lt, b.lv);
        }
        r.bins.push_back(o);
    }
    return r;
}

std::vector<plot_panel> plot_layout(const plot_info &info) { return make_frame(info).panels; }

std::pair<int, int> plot_size(const plot_info &info) {
    const frame f = make_frame(info);
    return {f.width, f.height};
}

std::size_t plot_state_bytes(int nch) {
    return static_cast<std::size_t>(std::clamp(nch, 0, MAX_PLOT_CHAN)) * NBIN * sizeof(bin) + sizeof chans;
}
