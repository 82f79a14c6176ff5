// The rails of a channel, judged from its summary after the last batch.
//
// Clipping: many samples at one extreme value that the rest of the
// distribution does not explain, at a level the signal is cut at again and
// again rather than one it came to and stayed.
//   The code q is the least gap between neighbouring distinct values among
// the 33 nearest either extreme. For each extreme and w = 1, 2, 4, 8 codes,
// a value's index is its distance from the extreme in q, rounded; the band
// is the values of index < w. A is the samples in the band, S those of
// index w..4w-1 (the next three bands of its width), V the most samples at
// one value there, L = max(S, 2.5 V): what a smooth peak could put into the
// band. (A sine's peak, the most a smooth signal gathers at its top, puts
// no more into its top w codes than into the next 3w, and at most 2.4 times
// one value's worth; a noise tail much less.) A band is evidence when
// A >= 6, A >= 1.5 L, a Poisson count of mean max(L, 0.5) reaches A with a
// chance under 1/1000, and A >= 4 times the samples at the first value
// inside the band when that value holds more than one (a periodic signal's
// values come in lines that hold alike, however far apart). An extreme is
// a rail at the w, among its evidence bands not held, where
// (A - L) / sqrt(L + 1) is largest. When neither extreme is a rail alone,
// both are when at one w each has A > L, neither band is held, both pass the
// line test and the two added pass the evidence test.
//   A band is held (a dwell, a step, a trigger's high state), not a rail,
//   - when it holds 40% of the finite samples or more;
//   - when the signal arrived into it at most 3 times: for a band of one
//     value, from any other value but back from a one-sample excursion;
//     for a wider band, at its j-th value (0 the extreme) from more than
//     2 x (its values) - j - 1 values farther inside (from beyond the next
//     band of its width). A band of one value arrived at only by steps over
//     3 codes and holding under 5% of the samples is a signal cut at a limit
//     (a clipped shock), not held;
//   - when it is one value arrived at, at least once, by a step of 3 codes
//     or less, that holds 1,000 samples or more per arrival.
//   A rail of a few samples is seen against the tail inside it instead: n1
// the samples of index 1..16, n2 those of 17..32. Where n1 <= n2 the tail,
// traced out to the extreme at the factor a code from n2 to n1 (one sample
// added to each), gives a rate r there (twice that where the decimals are
// coarser than a fifth of the code); where the windows of index 1..16,
// 17..32 and 33..48 hold no more than a normal distribution of the
// channel's mean and SD puts there (P + 3 sqrt P + 3), r is what it puts at
// the extreme when that is less (the straight trace lies above a normal
// tail, which bends down). An extreme is a rail when its value
// holds 6 samples or more, 4 times the first value inside unless that holds
// 3 or fewer, its band of one code is not held, and a Poisson count of mean
// r, given it is 1 or more, reaches its samples with a chance under 1/1000;
// both are, when neither is alone, where each holds more than its r and the
// two added (6 or more) pass the chance.
// No extreme is a rail where it is a line among lines: its values down to
// the first gap of 4 codes or more (and 3 times their own width) hold less
// than 4 times the values of the same width after the gap, which hold 4
// samples or more, and 90% of its samples (at the 9 values nearest the
// extreme) follow a sample outside it: a sine sampled at a rate no
// multiple of its frequency comes back near its peak at a few phases only,
// in lines far apart, a sample at a time.
// No extreme is a rail when the samples more than 8 codes from both
// extremes are under a tenth of all, or (128 distinct values or fewer) take
// at most 4 values: a trigger line, a tacho pulse, a square wave.
// The values are counted exactly: every distinct value while a channel has
// at most 128, beyond that the 48 nearest each extreme; arrivals and runs
// are followed at the 9 values nearest each extreme (levels.cpp).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "checks_internal.h"

using namespace checks_detail;

namespace {

constexpr int GAP_LEVELS = 33;            // values next to each extreme the code is taken from
constexpr int WIDTHS[] = {1, 2, 4, 8};    // bands tried, in codes
constexpr double LINE = 2.5;              // a smooth peak puts at most 2.4 times its fullest value inside
constexpr double RATIO = 1.5;             // how far beyond L a rail's A lies ...
constexpr double CHANCE = 1e-3, FLOOR = 0.5;  // ... and how unlikely a smooth peak gives it
constexpr std::int64_t ALONE_MIN = 6, BOTH_MIN = 6;  // samples a rail needs, alone or with the other
constexpr std::int64_t NEXT_RATIO = 4;   // a rail's band against the first value inside it
constexpr double STEEP = 3.0;             // codes an arrival steps by onto a rail, not a held level
constexpr std::int64_t HELD_RUN_LONG = 1000;  // samples a value holds per arrival, crept up to: held
constexpr double HELD_PART = 0.05;        // of the samples: a level reached a few times by steep steps and held
constexpr double HELD_SHARE = 0.4;        // of the samples in a band: a level held, not a rail
constexpr std::int64_t HELD_ARRIVALS = 3; // arrivals at its extreme value a held level may have
constexpr double BETWEEN_SHARE = 0.1;     // samples between the extremes a signal of levels has less of
constexpr int LEVEL_VALUES = 4;           // values between the extremes a signal of levels takes at most
constexpr int LEVEL_CODES = 8;            // codes of each extreme that are its level
constexpr int TAIL = 16;                  // codes of each of a tail's two windows next inside an extreme
constexpr double TAIL_CHANCE = 1e-3;      // how unlikely a tail traced out gives the samples at the extreme
constexpr double MERGED = 2.0;            // most codes one written value may gather (decimals coarser than the code)
constexpr double FINE = 5.0;              // codes of a whole unit of the decimals: no codes merged
constexpr double LINE_GAP = 4.0;          // codes: the least gap that ends a line of values
constexpr double LINE_GAP_SPREAD = 3.0;   // ... and at least this many times the line's own width
constexpr std::int64_t LINE_MIN = 4;      // samples the next line holds at least, to be one
constexpr double LINE_ALONE = 0.9;        // of a line's samples, at least, follow one outside it

// One band of one extreme, counted.
struct band_count {
    bool known;               // the values next inside were all counted
    std::int64_t a, s, v;     // A, S, V
    std::int64_t arrivals;    // arrivals into the band from beyond the next band inside
    bool steep;               // the extreme value was arrived at by steps over STEEP codes, all
    std::int64_t next;        // samples at the first value inside it
    int levels;               // values in the band
    double l() const { return std::max(static_cast<double>(s), LINE * static_cast<double>(v)); }
    // Reached a few times and held: crept up to, or holding a good part of
    // the samples. (all: the channel's finite samples.)
    bool held(std::int64_t all) const {
        if (levels == 1 && !steep && a >= HELD_RUN_LONG * std::max<std::int64_t>(arrivals, 1)) return true;
        return arrivals <= HELD_ARRIVALS &&
               (!(levels == 1 && steep) || static_cast<double>(a) >= HELD_PART * static_cast<double>(all));
    }
    double z() const { return (static_cast<double>(a) - l()) / std::sqrt(l() + 1.0); }
};

// P(X >= a) for X a Poisson count of mean l.
double poisson_tail(double a, double l) {
    double p = 0.0;
    for (double k = a; k < a + 400.0; ++k) {
        const double t = std::exp(k * std::log(l) - l - std::lgamma(k + 1.0));
        p += t;
        if (k > l && t < 1e-12 * p) break;
    }
    return p;
}

// A beyond what a smooth peak puts into the band: RATIO times L, and so
// many that a count of mean L (at least FLOOR) reaches A with a chance
// under CHANCE.
bool passes(double a, double l, std::int64_t least) {
    return a >= static_cast<double>(least) && a >= RATIO * l && poisson_tail(a, std::max(l, FLOOR)) < CHANCE;
}

// Not a line among lines: a periodic signal's values come in lines that
// hold alike, however far apart. (A value of one sample is no line.)
bool above_lines(const band_count &x) { return x.next <= 1 || x.a >= NEXT_RATIO * x.next; }

// Code index of level i: its distance from the extreme in codes q, rounded.
double code_of(const levels_view &v, std::size_t i, double q) { return std::floor((v.s[0] - v.s[i]) / q + 0.5); }

// Whether the values at an extreme are one line among lines: those down to
// the first gap of LINE_GAP codes and LINE_GAP_SPREAD times their own width
// or more hold less than NEXT_RATIO times the values of the same width
// after the gap (LINE_MIN samples or more), and nearly every sample in the
// line follows one outside it. A sine sampled at a rate that is no
// multiple of its frequency (a 1000 rad/s calibrator at 1000 samples/s)
// comes back near its peak at a few phases only: its top values lie in
// lines a few codes wide, far apart, each holding about as many samples as
// the next, each sample on its own. A rail holds many times the values
// below it, or the signal stays at it for a few samples each time (a sine
// of few samples a cycle clipped: its rail is one of its phases' lines, a
// few of them put together). False where the values kept do not reach
// past the next line.
bool line_among_lines(const levels_view &v, double q) {
    const std::size_t n = v.lv.size();
    std::int64_t top = v.lv[0]->count;
    double width = 0.0;  // codes from the extreme to the line's last value
    std::size_t i = 1;
    for (; i < n; ++i) {
        const double c = code_of(v, i, q);
        if (c - code_of(v, i - 1, q) >= std::max(LINE_GAP, LINE_GAP_SPREAD * (width + 1.0))) break;
        width = c;
        top += v.lv[i]->count;
    }
    if (i >= n) return false;
    const std::size_t m = i;  // the line's values
    const double start = code_of(v, i, q);
    std::int64_t next = 0;
    for (; i < n && code_of(v, i, q) <= start + width; ++i) next += v.lv[i]->count;
    if (i >= n && v.dropped) return false;
    if (next < LINE_MIN || top >= NEXT_RATIO * next) return false;
    // Samples that follow one outside the line: the arrivals at its values
    // less those from its other values (from nearer the extreme, j values
    // in the line; from farther, m - 1 - j); at those of its values that
    // were followed (the WATCH nearest the extreme).
    std::int64_t outside = 0, followed = 0;
    const int outward = 1 - v.inward;
    for (std::size_t j = 0; j < m; ++j) {
        const detail *D = v.detail_of(v.lv[j]);
        if (!D) continue;
        followed += v.lv[j]->count;
        outside += v.lv[j]->entries;
        for (std::size_t d = 1; d <= j && d < FAR; ++d) outside -= D->from[outward][d];
        for (std::size_t d = 1; d + j < m && d < FAR; ++d) outside -= D->from[v.inward][d];
    }
    return followed > 0 && static_cast<double>(outside) >= LINE_ALONE * static_cast<double>(followed);
}

band_count count_band(const levels_view &v, double q, int w) {
    band_count b{};
    b.known = !v.dropped || (!v.s.empty() && code_of(v, v.s.size() - 1, q) >= 4.0 * w);
    for (std::size_t i = 0; i < v.lv.size(); ++i) {
        const double c = code_of(v, i, q);
        if (c >= 4.0 * w) {
            if (b.next == 0) b.next = v.lv[i]->count;
            break;
        }
        const level &L = *v.lv[i];
        if (i == 0) {
            const detail *D = v.detail_of(&L);  // (the extreme is followed from its first sample)
            b.steep = D && D->least_in > STEEP * q && std::isfinite(D->least_in);
        }
        if (c >= w && b.next == 0) b.next = L.count;
        if (c < w) {
            b.a += L.count;
            ++b.levels;
        } else {
            b.s += L.count;
            b.v = std::max(b.v, L.count);
        }
    }
    // Into the band from beyond the next band inside it: at its j-th value
    // from more than `levels` values beyond its last; into one value, from
    // any other but back from an excursion of one sample.
    for (int j = 0; j < b.levels; ++j) {
        const detail *D = v.detail_of(v.lv[static_cast<std::size_t>(j)]);
        if (D)
            for (int d = w == 1 ? 1 : std::min(2 * b.levels - j, FAR); d <= FAR; ++d) b.arrivals += D->from[v.inward][d];
        if (w == 1 && D) b.arrivals -= D->returns;
    }
    return b;
}

// Samples within LEVEL_CODES codes of an extreme, and its values there.
std::int64_t near_extreme(const levels_view &v, double q, int *values) {
    std::int64_t n = 0;
    *values = 0;
    for (std::size_t i = 0; i < v.lv.size() && code_of(v, i, q) < LEVEL_CODES; ++i) {
        n += v.lv[i]->count;
        ++*values;
    }
    return n;
}

// The extreme value against the tail next inside it, for a rail of a few
// samples (the bands above need more): the samples of index 1..TAIL (n1)
// and TAIL+1..2 TAIL (n2). A tail that thins out towards the extreme
// (n1 <= n2) falls off by about a like factor a code all the way out (a
// noise tail's logarithm bends down, so the line through the two windows
// lies above it): traced out to index 0 it gives what a smooth signal puts
// there. A rail gathers the whole tail beyond it, many times that.
struct tail_count {
    bool known;               // the values to index 2 TAIL were all counted
    std::int64_t a;           // samples at the extreme value
    std::int64_t n1, n2;      // samples of index 1..TAIL, TAIL+1..2 TAIL
    std::int64_t n3;          // ... 2 TAIL+1..3 TAIL
    bool known3;              // the values to index 3 TAIL were all counted
    std::int64_t next;        // samples at the first value inside the extreme
    double slack;             // codes one value may gather: 1, or MERGED when the decimals may merge codes
    double normal;            // what a normal distribution of the channel's mean and SD puts at the
                              // extreme, where the windows hold no more than it puts there; else +inf
    bool thinning() const { return n1 <= n2; }
    // The most a smooth tail puts at the extreme: the window's codes traced
    // out to it, falling by the same factor a code as from the second window
    // to the first (one sample added to each).
    double rate() const {
        const double g = std::pow(static_cast<double>(n2 + 1) / static_cast<double>(n1 + 1), 1.0 / TAIL);
        double sum = 0.0, f = 1.0;
        for (int i = 1; i <= TAIL; ++i) sum += (f *= g);
        return std::min(normal, slack * static_cast<double>(n1 + 1) / sum);
    }
    // Not a line among lines (as above_lines; a tail's next value may hold a few).
    bool line_ok() const { return next <= 3 || a >= NEXT_RATIO * next; }
    // The chance a smooth tail puts so many at the extreme, given it puts
    // some (the extreme value is the one where the samples end).
    double chance(std::int64_t n) const { return std::min(1.0, poisson_tail(static_cast<double>(n), rate()) / -std::expm1(-rate())); }
    // Worth a chance: a thinning tail, counted, and more at the extreme than it gives.
    bool evidence() const { return known && thinning() && line_ok() && a > rate(); }
};

// Likewise for both extremes together.
double both_chance(const tail_count &t, const tail_count &u) {
    const double p = poisson_tail(static_cast<double>(t.a + u.a), t.rate() + u.rate());
    return std::min(1.0, p / (-std::expm1(-t.rate()) * -std::expm1(-u.rate())));
}

// The tail next inside one extreme, counted.
tail_count count_tail(const levels_view &v, double q, double slack, double mean, double sd, std::int64_t all) {
    tail_count t{};
    t.slack = slack;
    t.normal = INFINITY;
    t.known = !v.dropped || (!v.s.empty() && code_of(v, v.s.size() - 1, q) > 2.0 * TAIL);
    t.known3 = !v.dropped || (!v.s.empty() && code_of(v, v.s.size() - 1, q) > 3.0 * TAIL);
    if (v.lv.empty()) return t;
    t.a = v.lv[0]->count;
    if (v.lv.size() > 1) t.next = v.lv[1]->count;
    for (std::size_t i = 1; i < v.lv.size(); ++i) {
        const double c = code_of(v, i, q);
        if (c > 3.0 * TAIL) break;
        if (c < 1.0) t.a += v.lv[i]->count;  // a value not a whole code from the extreme
        else (c <= TAIL ? t.n1 : c <= 2.0 * TAIL ? t.n2 : t.n3) += v.lv[i]->count;
    }
    if (sd > 0.0 && std::isfinite(sd) && std::isfinite(mean)) {
        // Samples a normal distribution puts at code index i: all x q x its density there.
        auto at = [&](int i) {
            const double z = (v.s[0] - i * q - mean) / sd;
            return static_cast<double>(all) * q / sd * 0.3989422804014327 * std::exp(-0.5 * z * z);
        };
        double p[3] = {};
        for (int i = 1; i <= 3 * TAIL; ++i) p[(i - 1) / TAIL] += at(i);
        const std::int64_t n[3] = {t.n1, t.n2, t.n3};
        bool under = true;
        for (int w = 0; w < (t.known3 ? 3 : 2); ++w)
            under = under && static_cast<double>(n[w]) <= p[w] + 3.0 * std::sqrt(p[w]) + 3.0;
        if (under) t.normal = slack * at(0);
    }
    return t;
}

rail_verdict verdict_of(const levels_view &v, double q, int w, double sign) {
    rail_verdict r{};
    r.first_row = -1;
    for (std::size_t i = 0; i < v.lv.size() && r.band < BAND && code_of(v, i, q) < w; ++i) {
        const level &L = *v.lv[i];
        r.det[r.band] = v.detail_of(&L);
        r.at[r.band++] = &L;
        r.count += L.count;
        if (r.first_row < 0 || L.first_row < r.first_row) {
            r.first_row = L.first_row;
            r.first_time = L.first_time;
        }
    }
    r.extreme = sign * v.s[0];
    r.inner = sign * v.s[static_cast<std::size_t>(r.band - 1)];
    return r;
}

}  // namespace

void checks_detail::judge_rails(const channel_summary &cs, double sk, const channel_stats &st, channel_judgement &j) {
    const levels_view v[2] = {view_levels(cs, 1.0, sk), view_levels(cs, -1.0, sk)};
    if (v[0].lv.size() < 2 || v[1].lv.size() < 2) return;
    std::int64_t all = 0;  // finite samples
    if (v[0].all)
        for (const level *L : v[0].lv) all += L->count;
    else
        all = cs.nums - cs.pos_inf - cs.neg_inf;
    double q = INFINITY;
    for (const levels_view &x : v)
        for (std::size_t i = 0; i + 1 < x.s.size() && i + 1 < static_cast<std::size_t>(GAP_LEVELS); ++i)
            if (x.s[i] > x.s[i + 1]) q = std::min(q, x.s[i] - x.s[i + 1]);
    if (!(q > 0.0) || !std::isfinite(q)) return;

    // A signal of levels: little or few values between its extremes.
    int vals[2];
    const std::int64_t at_levels = near_extreme(v[0], q, &vals[0]) + near_extreme(v[1], q, &vals[1]);
    if (static_cast<double>(all - at_levels) < BETWEEN_SHARE * static_cast<double>(all)) return;
    if (v[0].all && static_cast<int>(v[0].lv.size()) - vals[0] - vals[1] <= LEVEL_VALUES) return;

    band_count b[2][4];
    for (int e = 0; e < 2; ++e)
        for (int i = 0; i < 4; ++i) {
            b[e][i] = count_band(v[e], q, WIDTHS[i]);
            // A level held, not a rail: its band gets nothing.
            const band_count &x = b[e][i];
            if (static_cast<double>(x.a) >= HELD_SHARE * static_cast<double>(all)) b[e][i].a = 0;
        }
    // An extreme that is a line among lines is no rail, alone or with the other.
    const bool line[2] = {line_among_lines(v[0], q), line_among_lines(v[1], q)};
    int best[2] = {-1, -1};
    for (int e = 0; e < 2; ++e) {
        for (int i = 0; i < 4 && b[e][i].known && !line[e]; ++i) {
            const band_count &x = b[e][i];
            if (!x.held(all) && above_lines(x) && passes(static_cast<double>(x.a), x.l(), ALONE_MIN) &&
                (best[e] < 0 || x.z() > b[e][best[e]].z()))
                best[e] = i;
        }
    }
    if (best[0] < 0 && best[1] < 0 && !line[0] && !line[1]) {
        // Weak evidence at both extremes, added.
        double zbest = 0.0;
        for (int i = 0; i < 4 && b[0][i].known && b[1][i].known; ++i) {
            const band_count &t = b[0][i], &u = b[1][i];
            const double a = static_cast<double>(t.a + u.a), l = t.l() + u.l();
            if (static_cast<double>(t.a) > t.l() && static_cast<double>(u.a) > u.l() && !t.held(all) && !u.held(all) && above_lines(t) && above_lines(u) &&
                passes(a, l, BOTH_MIN)) {
                const double z = (a - l) / std::sqrt(l + 1.0);
                if (z > zbest) {
                    zbest = z;
                    best[0] = best[1] = i;
                }
            }
        }
    }
    // A tail that thins out to the extreme and a pile of samples at it: at
    // one extreme, or at both added. Where the decimals are coarser than a
    // fifth of the code, one written value may gather two codes.
    if (best[0] < 0 || best[1] < 0) {
        const double dstep = decimal_step(v[0].lv);
        const double slack = dstep >= 1.0 || dstep * FINE <= q ? 1.0 : MERGED;
        tail_count t[2] = {count_tail(v[0], q, slack, st.mean, st.sd, all), count_tail(v[1], q, slack, -st.mean, st.sd, all)};
        bool ok[2];
        for (int e = 0; e < 2; ++e) ok[e] = t[e].evidence() && !b[e][0].held(all) && b[e][0].a > 0 && !line[e];
        bool alone = false;
        for (int e = 0; e < 2; ++e)
            if (best[e] < 0 && ok[e] && t[e].a >= ALONE_MIN && t[e].chance(t[e].a) < TAIL_CHANCE) {
                best[e] = 0;
                alone = true;
            }
        if (!alone && best[0] < 0 && best[1] < 0 && ok[0] && ok[1] && t[0].a + t[1].a >= BOTH_MIN &&
            both_chance(t[0], t[1]) < TAIL_CHANCE)
            best[0] = best[1] = 0;
    }
    rail_verdict *out[2] = {&j.top, &j.bottom};
    for (int e = 0; e < 2; ++e)
        if (best[e] >= 0) {
            *out[e] = verdict_of(v[e], q, WIDTHS[best[e]], e == 0 ? 1.0 : -1.0);
            out[e]->clipped = true;
        }
}
