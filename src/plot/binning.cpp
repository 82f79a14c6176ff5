// The plot's aggregation: each channel's samples gathered into M4 bins as
// they go by (plot_start, plot_add), and the bins as they stand for the
// tests (plot_bins, plot_state_bytes).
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
// the bins are always exactly the M4 of their rows. The first width is 1
// whatever the input's size suggests: bins too wide for the rows that come
// cannot be split again, and an estimate of the rows may be off by any
// factor (a header that ends in a blank line, a pipe), while the merges
// cost next to nothing. So at the end there are between NBIN/2 and NBIN
// bins in use, one to two per column, for any number of rows above NBIN/2
// (and a bin a row below it).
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
// compared as stored, ties going to the earlier sample. Beside each bin are
// four bits of flags (breaks in the line, infinite values). 20 channels
// take 20 * 1600 * 32.5 = 1,040,000 bytes, allocated by plot_start. The axes use
// each channel's exact extremes (doubles, as the summary finds them).
//
// The rows of a batch are taken a bin at a time: the smallest and largest
// value of the run of rows in one pass, then where they first occur only
// when they beat the bin's. Values that are NaN or infinite are no vertex:
// they set F_BREAK on the bin of the next sample with a number, and the
// drawing breaks the line there (where in the bin: see svg.cpp), and an
// infinite one marks its bin F_POS_INF or F_NEG_INF. With the times checked
// (plot_breaks), a step between rows that is too long or goes back breaks
// the line the same way. Rows with any of these are taken one by one; the
// others, the common case, in the one pass.
#include "plot_internal.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace plot_detail {

channel chans[MAX_PLOT_CHAN + 1];  // [k] is channel k
int nchan = 0;                     // channels of the plot
double break_step = 0;             // (plot_breaks)

namespace {

std::unique_ptr<bin[]> store;                 // every channel's bins
std::unique_ptr<std::uint8_t[]> flag_store;   // every channel's flags

constexpr bin NONE{EMPTY, EMPTY, 0, 0, 0, 0, EMPTY, 0};  // a bin no row has fallen in

void add_flags(channel &c, int i, unsigned f) { c.flags[i >> 1] |= static_cast<std::uint8_t>(f << ((i & 1) * 4)); }

// Whether the step from time `prev` to the next row's t breaks the line
// (times checked: break_step > 0).
bool breaks_at(double prev, double t) {
    const double s = t - prev;
    return !(s >= 0 && s <= break_step);
}

// A value as stored: a float, within the float range.
float narrow(double d) {
    if (d > FLT_MAX) return FLT_MAX;
    if (d < -FLT_MAX) return -FLT_MAX;
    return static_cast<float>(d);  // NaN stays NaN
}

// The M4 of two neighbours, l before r.
bin merge(const bin &l, const bin &r) {
    if (empty(r)) {
        if (!empty(l)) return l;
        bin e = l;  // the times of the rows of both
        if (std::isnan(e.ft)) e.ft = r.ft;
        if (!std::isnan(r.lt)) e.lt = r.lt;
        return e;
    }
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
// -inf for a block with no number. n <= SUB. Returns whether any k * raw[i]
// is NaN.
bool block_extremes(const double *raw, double k, int n, double *bmin, double *bmax) {
    int i = 0, j = 0;
    bool nan = false;
#if defined(__SSE2__)
    // minpd(v, m) is v < m ? v : m: a NaN v leaves m.
    const __m128d kk = _mm_set1_pd(k);
    __m128d un = _mm_setzero_pd();  // all ones where a NaN was seen
    for (; i + BLK <= n; i += BLK, ++j) {
        __m128d mn[2] = {_mm_set1_pd(INFINITY), _mm_set1_pd(INFINITY)};
        __m128d mx[2] = {_mm_set1_pd(-INFINITY), _mm_set1_pd(-INFINITY)};
        for (int l = 0; l < BLK; l += 4)
            for (int u = 0; u < 2; ++u) {
                const __m128d v = _mm_mul_pd(_mm_loadu_pd(raw + i + l + 2 * u), kk);
                mn[u] = _mm_min_pd(v, mn[u]);
                mx[u] = _mm_max_pd(v, mx[u]);
                un = _mm_or_pd(un, _mm_cmpunord_pd(v, v));
            }
        const __m128d a = _mm_min_pd(mn[0], mn[1]), b = _mm_max_pd(mx[0], mx[1]);
        _mm_store_sd(bmin + j, _mm_min_sd(a, _mm_unpackhi_pd(a, a)));
        _mm_store_sd(bmax + j, _mm_max_sd(b, _mm_unpackhi_pd(b, b)));
    }
    nan = _mm_movemask_pd(un) != 0;
#endif
    for (; i < n; ++j) {
        double mn = INFINITY, mx = -INFINITY;
        for (const int e = std::min(n, i + BLK); i < e; ++i) {
            const double v = k * raw[i];
            mn = v < mn ? v : mn;
            mx = v > mx ? v : mx;
            nan = nan || v != v;
        }
        bmin[j] = mn;
        bmax[j] = mx;
    }
    return nan;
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
// those with an infinite value or no number or a break in the times. prev:
// the time of the row before them, nullptr for the first row. Adds to
// flags what the rows set.
bin chunk_slow(channel &c, const double *time, const double *raw, double k, int n, const double *prev, unsigned &flags) {
    bin r = NONE;
    float lo = 0, hi = 0;
    float lot = 0, hit = 0;
    int loi = -1, hii = -1;
    for (int i = 0; i < n; ++i) {
        if (break_step > 0) {
            const double *p = i > 0 ? time + i - 1 : prev;
            if (p && breaks_at(*p, time[i])) c.pending = true;
        }
        const double v = k * raw[i];
        if (!std::isfinite(v)) {
            if (v > 0) flags |= F_POS_INF;
            if (v < 0) flags |= F_NEG_INF;
            c.pending = true;
            continue;
        }
        if (c.pending && c.has_v0) flags |= F_BREAK;
        c.pending = false;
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
    if (empty(r)) {
        r.ft = narrow(time[0] - c.t0);
        r.lt = narrow(time[n - 1] - c.t0);
        return r;
    }
    if (loi <= hii) {
        r.at = lot, r.av = lo, r.bt = hit, r.bv = hi;
    } else {
        r.at = hit, r.av = hi, r.bt = lot, r.bv = lo;
    }
    return r;
}

// The M4 of rows that fall in one bin: n <= SUB. prev and flags as for
// chunk_slow.
bin chunk(channel &c, const double *time, const double *raw, double k, int n, const double *prev, unsigned &flags) {
    if (n < 4 * BLK) return chunk_slow(c, time, raw, k, n, prev, flags);  // few rows: one pass costs less than the setting up
    if (break_step > 0) {
        bool off = prev && breaks_at(*prev, time[0]);
        for (int i = 1; i < n; ++i) off |= breaks_at(time[i - 1], time[i]);
        if (off) return chunk_slow(c, time, raw, k, n, prev, flags);
    }
    double bmin[SUB / BLK], bmax[SUB / BLK];
    if (block_extremes(raw, k, n, bmin, bmax)) return chunk_slow(c, time, raw, k, n, prev, flags);
    const int nb = (n + BLK - 1) / BLK;
    double mn = INFINITY, mx = -INFINITY;
    for (int j = 0; j < nb; ++j) {
        mn = bmin[j] < mn ? bmin[j] : mn;
        mx = bmax[j] > mx ? bmax[j] : mx;
    }
    // -inf or +inf among them.
    if (!(std::isfinite(mn) && std::isfinite(mx))) return chunk_slow(c, time, raw, k, n, prev, flags);
    // Every value here is a finite number.
    if (c.pending && c.has_v0) flags |= F_BREAK;
    c.pending = false;
    const int f = 0, l = n - 1;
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
    for (int i = 0; i < NBIN / 2; ++i) {
        c.bins[i] = merge(c.bins[2 * i], c.bins[2 * i + 1]);
        // Bins 2i and 2i+1 share byte i, read before nibble i (in byte i/2 <= i) is written.
        const unsigned f = flags_of(c, 2 * i) | flags_of(c, 2 * i + 1);
        c.flags[i >> 1] = static_cast<std::uint8_t>((c.flags[i >> 1] & (i & 1 ? 0x0f : 0xf0)) | f << ((i & 1) * 4));
    }
    for (int i = NBIN / 2; i < NBIN; ++i) c.bins[i] = NONE;
    std::memset(c.flags + NBIN / 4, 0, NBIN / 4);
    c.width *= 2;
}

}  // namespace
}  // namespace plot_detail

using namespace plot_detail;

// ---- Interface ---------------------------------------------------------------

void plot_start(int nch, std::int64_t /*rows_hint*/) {
    nchan = std::clamp(nch, 0, MAX_PLOT_CHAN);
    store.reset(nchan > 0 ? new bin[static_cast<std::size_t>(nchan) * NBIN] : nullptr);
    flag_store.reset(nchan > 0 ? new std::uint8_t[static_cast<std::size_t>(nchan) * NBIN / 2]() : nullptr);
    break_step = 0;
    for (int k = 1; k <= MAX_PLOT_CHAN; ++k) {
        channel &c = chans[k];
        c = channel{};
        c.bins = k <= nchan ? store.get() + static_cast<std::size_t>(k - 1) * NBIN : nullptr;
        c.flags = k <= nchan ? flag_store.get() + static_cast<std::size_t>(k - 1) * NBIN / 2 : nullptr;
        c.width = 1;
        c.lo = INFINITY;
        c.hi = -INFINITY;
        for (int i = 0; k <= nchan && i < NBIN; ++i) c.bins[i] = NONE;
    }
}

void plot_breaks(double max_step) { break_step = std::isfinite(max_step) && max_step > 0 ? max_step : 0; }

void plot_add(int k, const double *time, const double *raw, double scale, int n) {
    if (k < 1 || k > nchan || n <= 0) return;
    channel &c = chans[k];
    if (c.rows == 0) c.t_first = time[0];
    const double before = c.t_last;  // the time of the row before these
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
        const double *prev = i > 0 ? time + i - 1 : c.rows > 0 ? &before : nullptr;
        unsigned f = 0;
        c.bins[c.cur] = merge(c.bins[c.cur], chunk(c, time + i, raw + i, scale, m, prev, f));
        if (f) add_flags(c, c.cur, f);
        c.fill += m;
        c.rows += m;
        i += m;
    }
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
        const unsigned f = flags_of(c, i);
        o.breaks = f & F_BREAK;
        o.pos_inf = f & F_POS_INF;
        o.neg_inf = f & F_NEG_INF;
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

std::size_t plot_state_bytes(int nch) {
    return static_cast<std::size_t>(std::clamp(nch, 0, MAX_PLOT_CHAN)) * (NBIN * sizeof(bin) + NBIN / 2) + sizeof chans;
}
