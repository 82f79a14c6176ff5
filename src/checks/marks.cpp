// The marks of a channel, judged from its summary after the last batch:
// flat, dead and clipped, with the cells of its row in the summary table.
//
// Clipping. A signal stopped by a limit of the recording chain (the
// converter's full scale, an amplifier's supply) piles up at that limit:
// every sample that would have gone beyond it sits at it instead, while just
// inside it the values are as sparse as the signal's own distribution makes
// them. A clean signal thins out towards its extremes (noise, random
// vibration, shocks), or at most gathers there as a sine does at its peaks,
// where its top values hold under 2.8 times as many samples, width for
// width, as the values next inside them. So for each extreme the checks
// count, exactly, the samples at each of the 32 distinct values nearest it.
// The channel is clipped at that extreme when its top 1 to 8 values (a
// band: a rail that flickers by a converter step or two spreads over a few)
// hold at least 10 samples, at least 6 times as many as the values within
// twice the band's width inside it, and a band value at least 4 times as
// many as the mean value inside (periodic signals come in lines of values
// far apart). A second witness covers periodic signals whose values repeat
// exactly every cycle: runs of 3 or more samples at the extreme value,
// entered and left by steps too large for a smooth peak rounded to the
// values' resolution (a smooth peak that stays within one step q for L
// samples moves by at most 4L/(L-1)^2 q, and a q of rounding, onto and off
// it); 6 such samples mark the channel. Neither mark is given when the band
// holds more than half of the samples, nor when the two extremes together
// leave less than a tenth of them in between: a quiet baseline under
// one-sided pulses, a square wave or a trigger line is no clipping.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "checks_internal.h"
#include "numio.h"
#include "say.h"

using namespace checks_detail;

// ---- Numbers as the summary writes them ------------------------------------

std::string checks_detail::lf(double x) {
    char b[FORMAT_LF_MAX];
    return std::string(b, format_lf(b, x));
}

// x in the channel format's six decimals, rounded from the wider format
// (ties to even, as for a double); beyond 2^32 the double's digits.
std::string checks_detail::lf_wide(long double x) {
    if (!std::isfinite(x) || std::fabs(x) >= 4294967296.0L) return lf(static_cast<double>(x));
    const long double k = std::nearbyint(std::fabs(x) * 1e6L);
    const auto u = static_cast<unsigned long long>(k);
    return say("%s%llu.%06llu", std::signbit(x) ? "-" : "", u / 1000000ULL, u % 1000000ULL);
}

namespace {

constexpr std::int64_t PILE_MIN = 10;  // samples a band needs to be a rail
constexpr double PILE_RATIO = 6.0;     // ... how many times the samples next inside, by value
constexpr double LINE_RATIO = 4.0;     // ... and its fullest value against those inside
constexpr std::int64_t STEEP_MIN = 6;  // samples in steep runs at the extreme that make a rail
constexpr std::int64_t DEAD_ROWS = 1000;  // rows a channel needs to be called dead

// The samples, and the levels, among levels j.. within [L0 - 3w, L0 - w]:
// two widths of values next inside a band of width w at the extreme L0.
// False when levels there were dropped uncounted.
bool inside_of(const side &sd, int j, double w, std::int64_t *samples, int *levels) {
    const double lowest = sd.lv(0).s - 3.0 * w;
    if (sd.dropped && sd.lv(sd.n - 1).s > lowest) return false;
    *samples = 0;
    *levels = 0;
    for (int i = j; i < sd.n && sd.lv(i).s >= lowest; ++i) {
        *samples += sd.lv(i).count;
        ++*levels;
    }
    return true;
}

// The pile-up at one extreme. For each band of the top j levels two
// comparisons with the values next inside must both hold:
// - by value: the band's samples against those within twice its width
//   (its span and one step) inside it, per width (PILE_RATIO). A smooth
//   peak, where values gather most, gives at most 2.7.
// - by level: the band's fullest level against the mean level within
//   twice the distance to the next value inside (LINE_RATIO). A periodic
//   signal's values come in lines far apart; where its samples fall near
//   a peak can leave the values just inside empty, but its lines hold
//   alike.
rail_verdict judge_side(const side &sd, std::int64_t all) {
    rail_verdict v{};
    v.band = 1;
    if (sd.n == 0) return v;
    double step = INFINITY;  // the least gap between known levels: one step of the values, or more
    for (int i = 0; i + 1 < sd.n; ++i) step = std::min(step, sd.lv(i).s - sd.lv(i + 1).s);
    double best = 0.0;
    std::int64_t at = 0, fullest = 0;
    for (int j = 1; j <= BAND && j < sd.n; ++j) {
        at += sd.lv(j - 1).count;
        fullest = std::max(fullest, sd.lv(j - 1).count);
        if (at * 2 > all) break;  // most of the samples: no rail but the signal's body
        std::int64_t in_value = 0, in_lines = 0;
        int levels_value = 0, levels_lines = 0;
        if (!inside_of(sd, j, sd.lv(0).s - sd.lv(j - 1).s + step, &in_value, &levels_value) ||
            !inside_of(sd, j, sd.lv(0).s - sd.lv(j).s, &in_lines, &levels_lines))
            break;
        const double by_value = 2.0 * static_cast<double>(at) / static_cast<double>(std::max<std::int64_t>(in_value, 1));
        const double by_level = static_cast<double>(fullest) * levels_lines / static_cast<double>(std::max<std::int64_t>(in_lines, 1));
        if (at >= PILE_MIN && by_value >= PILE_RATIO && by_level >= LINE_RATIO && by_value > best) {
            best = by_value;
            v.clipped = true;
            v.band = j;
        }
    }
    if (!v.clipped && sd.steep >= STEEP_MIN) v.clipped = true;
    v.first_row = -1;
    for (int i = 0; i < v.band; ++i) {
        v.count += sd.lv(i).count;
        if (v.first_row < 0 || sd.lv(i).first_row < v.first_row) {
            v.first_row = sd.lv(i).first_row;
            v.first_time = sd.lv(i).first_time;
        }
    }
    v.extreme = sd.sign * sd.lv(0).s;
    v.inner = sd.sign * sd.lv(v.band - 1).s;
    return v;
}

// A disconnected input: 1,000 rows or more, at most three distinct values
// a step apart (three equally spaced, or two whose step is one unit of the
// decimals they were read with), and flickering: at least one sample in a
// hundred unlike both its neighbours.
bool is_dead(const channel_summary &cs) {
    const side &sd = cs.top;
    if (cs.n < DEAD_ROWS || sd.dropped || sd.n < 2 || sd.n > 3) return false;
    if (cs.dead_rows != cs.n || cs.isolated * 100 < cs.n) return false;
    if (sd.n == 2) {
        const double step = decimal_step(sd);
        return step > 0.0 && std::fabs(std::fabs(sd.lv(0).raw - sd.lv(1).raw) - step) <= 1e-3 * step;
    }
    const double g1 = std::fabs(sd.lv(0).raw - sd.lv(1).raw), g2 = std::fabs(sd.lv(1).raw - sd.lv(2).raw);
    return std::fabs(g1 - g2) <= std::max(1.001 * decimal_step(sd), 0.02 * std::max(g1, g2));
}

}  // namespace

channel_judgement checks_detail::judge(int k) {
    const channel_summary &cs = summary[k];
    channel_judgement j{};
    j.mark = "";
    if (cs.n == 0 || cs.lo.row < 0) {
        for (std::string &c : j.cell) c = cs.n == 0 ? "-" : "nan";
        return j;
    }
    j.cell[0] = lf(cs.lo.value);
    j.cell[1] = lf(cs.lo.time);
    j.cell[2] = lf(cs.hi.value);
    j.cell[3] = lf(cs.hi.time);
    const long double nums = static_cast<long double>(cs.nums);
    if (cs.pos_inf > 0 && cs.neg_inf > 0)
        j.cell[4] = lf(NAN);
    else if (cs.pos_inf > 0 || cs.neg_inf > 0)
        j.cell[4] = lf(cs.pos_inf > 0 ? INFINITY : -INFINITY);
    else if (cs.lo.value == cs.hi.value)
        j.cell[4] = lf(cs.lo.value);  // every number alike: the mean is it, exactly
    else
        j.cell[4] = lf_wide((cs.sum + cs.sum_c) / nums);
    if (cs.pos_inf + cs.neg_inf > 0)
        j.cell[5] = lf(INFINITY);
    else if (cs.lo.value == cs.hi.value)
        j.cell[5] = lf(std::fabs(cs.lo.value));
    else
        j.cell[5] = lf_wide(std::sqrt((cs.sq + cs.sq_c) / nums));

    if (cs.n < 2) return j;
    // One value, or values that all print alike (-0.000000 as 0.000000):
    // the channel file shows one number throughout.
    auto unsigned_zero = [](const std::string &c) { return c == "-0.000000" ? c.substr(1) : c; };
    if (std::isfinite(cs.lo.value) && std::isfinite(cs.hi.value) &&
        unsigned_zero(j.cell[0]) == unsigned_zero(j.cell[2])) {
        j.mark = "flat";
        return j;
    }
    if (is_dead(cs)) {
        j.mark = "quiet";
        return j;
    }
    j.top = judge_side(cs.top, cs.nums);
    j.bottom = judge_side(cs.bottom, cs.nums);
    // No rail holds most of the samples, and the rails leave a body of
    // values between them.
    const std::int64_t all = cs.nums;
    for (rail_verdict *v : {&j.top, &j.bottom})
        if (v->count * 2 > all) v->clipped = false;
    if ((all - j.top.count - j.bottom.count) * 10 < all) j.top.clipped = j.bottom.clipped = false;
    if (j.top.clipped || j.bottom.clipped) j.mark = "clipped";
    return j;
}

// The runs of a clipped extreme's band.
std::int64_t checks_detail::band_runs(const side &sd, const rail_verdict &v, std::vector<std::pair<double, double>> &out) {
    if (!v.clipped) return 0;
    const level_runs &r = sd.runs[sd.slot[v.band - 1]];
    for (int i = 0; i < r.n; ++i) out.emplace_back(r.span[i][0], r.span[i][1]);
    if (r.open && r.n < SPANS) out.emplace_back(r.start, r.last);
    return r.total + (r.open ? 1 : 0);
}
