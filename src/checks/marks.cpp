// The marks of a channel, judged from its summary after the last batch:
// flat, quiet and clipped (its rails judged by rails.cpp), with the cells
// of its row in the summary table.
//
// Quiet. At least 1,000 finite samples, all within one step of the
// converter: two values one unit of the decimals they are written with
// apart, or three equally spaced values; and at most one of them held (a
// value is held when its samples come in runs of 4 or more on average,
// samples >= 4 x arrivals). Two levels held by turns are a trigger, a clock
// or a tacho, however close; two values farther apart than a unit of their
// decimals may be any two levels.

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

constexpr std::int64_t QUIET_ROWS = 1000;  // samples a channel needs to be called quiet
constexpr double HELD_RUN = 4.0;          // mean run of a held value, samples

// Quiet: see the top of the file.
bool is_quiet(const channel_summary &cs, double sk) {
    if (cs.pos_inf + cs.neg_inf > 0 || cs.wide) return false;
    const levels_view v = view_levels(cs, 1.0, sk);
    const std::size_t n = v.lv.size();
    if (n < 2 || n > 3) return false;
    std::int64_t all = 0;
    int held = 0;
    for (const level *L : v.lv) {
        all += L->count;
        if (static_cast<double>(L->count) >= HELD_RUN * static_cast<double>(std::max<std::int64_t>(L->entries, 1))) ++held;
    }
    if (all < QUIET_ROWS || held >= 2) return false;
    const double g1 = std::fabs(v.lv[0]->raw - v.lv[1]->raw);
    if (n == 2) {
        const double step = decimal_step(v.lv);
        return step > 0.0 && std::fabs(g1 - step) <= 1e-3 * step;
    }
    const double g2 = std::fabs(v.lv[1]->raw - v.lv[2]->raw);
    return std::fabs(g1 - g2) <= std::max(1.001 * decimal_step(v.lv), 0.02 * std::max(g1, g2));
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
    const double sk = rec.scale[static_cast<std::size_t>(k)];
    if (is_quiet(cs, sk)) {
        j.mark = "quiet";
        return j;
    }
    if (std::isfinite(cs.lo.value) && std::isfinite(cs.hi.value)) judge_rails(cs, sk, stats_of_channel(k), j);
    if (j.top.clipped || j.bottom.clipped) j.mark = "clipped";
    return j;
}

// The runs of a clipped extreme's band: each band value's first runs, those
// that touch (the rows of a rail that flickers by a code) joined. Counted
// exactly when no band value has more than SPANS runs; else the runs begun
// at the band's values, less the joins seen among the kept ones.
std::int64_t checks_detail::band_runs(const rail_verdict &v, std::vector<std::pair<double, double>> &out) {
    if (!v.clipped) return 0;
    std::vector<std::pair<double, double>> runs;
    std::int64_t begun = 0;
    bool all_kept = true;  // every level's runs are among those kept
    for (int i = 0; i < v.band; ++i) {
        begun += v.at[i]->entries;
        const detail *D = v.det[i];
        if (D)
            for (int r = 0; r < D->spans; ++r) runs.emplace_back(D->span[r][0], D->span[r][1]);
        all_kept = all_kept && D && D->spans == v.at[i]->entries;
    }
    std::sort(runs.begin(), runs.end());
    const double dt = column.dt > 0.0 ? column.dt : 0.0;
    std::vector<std::pair<double, double>> joined;
    for (const auto &r : runs) {
        if (!joined.empty() && r.first <= joined.back().second + 1.5 * dt) {
            joined.back().second = std::max(joined.back().second, r.second);
            --begun;
        } else {
            joined.push_back(r);
        }
    }
    for (std::size_t i = 0; i < joined.size() && i < static_cast<std::size_t>(SPANS); ++i) out.push_back(joined[i]);
    // The count is exact for a rail of one value (its arrivals) and where
    // every run was kept; a band's runs beyond those kept may join across
    // its values uncounted, so their number is not known.
    if (v.band == 1) return v.at[0]->entries;
    return all_kept ? static_cast<std::int64_t>(joined.size()) : -1;
}
