// What the two halves of the counting share (levels.cpp: the kept values
// next to the extremes; few_levels.cpp: every value while there are few):
// a level's fresh start, its arrivals, and the places for what is followed
// of the values next to the extremes. Private to src/checks/.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "checks_internal.h"

namespace checks_detail {

// An empty place (of the table, or of the codes while they are found):
// the bits of a signalling NaN, which no sum (x + 0.0, as every sample is
// looked up by) gives.
constexpr std::uint64_t NO_CODE = 0x7ff0000000000001ull;

// A sample at a level: counted, and an arrival when the one before was not
// at it (`back`: the sample before that was at it), by a step (NaN: from
// nothing known) from `dist` values away, below
// (dist < 0) or above (0: from nothing known or not counted).
inline void arrive(level &L, detail *D, bool arrival, bool back, double step, int dist, double t) {
    if (arrival) {
        ++L.entries;
        if (!D) return;
        if (back) ++D->returns;
        if (step < D->least_in) D->least_in = step;
        if (dist != 0) ++D->from[dist > 0][std::min(std::abs(dist), FAR)];
        if (D->spans < SPANS) {
            D->span[D->spans][0] = D->span[D->spans][1] = t;
            ++D->spans;
        }
    } else if (D && L.entries <= SPANS && D->spans > 0) {
        D->span[D->spans - 1][1] = t;
    }
}

// A place for what is followed of a value, fresh; and one given back.
inline short take_detail(channel_summary &cs) {
    const short d = cs.spare[--cs.nspare];
    std::memset(&cs.det[d], 0, sizeof(detail));
    cs.det[d].least_in = INFINITY;
    return d;
}
inline void give_detail(channel_summary &cs, level &L) {
    if (L.det < 0) return;
    cs.spare[cs.nspare++] = static_cast<unsigned char>(L.det);
    L.det = -1;
}

inline void fresh_level(level &L, double x, std::int64_t row, double t) {
    L.raw = x;
    L.count = L.entries = 0;
    L.first_row = row;
    L.first_time = t;
    L.det = -1;
}


}  // namespace checks_detail
