// The AVX2 step of a batch's sums in four lanes (the lanes of
// checks_internal.h), shared by the sums' own pass (summary.cpp) and the
// counting that sums as it goes (few_levels.cpp): the same operations in
// both, so that the same sums come out to the bit. Private to src/checks/.
#pragma once

#include "checks_internal.h"
#include "cpu.h"
#if TARNVEL_AVX2
#include <immintrin.h>

namespace checks_detail {

// The lanes' written extremes, sums, their errors and squares, in registers.
struct lane_regs {
    __m256d mn, mx, s, sc, q;
};

__attribute__((target("avx2"))) inline void load_lanes(lane_regs &R, const lanes &L) {
    R.mn = _mm256_loadu_pd(L.mn);
    R.mx = _mm256_loadu_pd(L.mx);
    R.s = _mm256_loadu_pd(L.s);
    R.sc = _mm256_loadu_pd(L.sc);
    R.q = _mm256_loadu_pd(L.q);
}

__attribute__((target("avx2"))) inline void store_lanes(const lane_regs &R, lanes &L) {
    _mm256_storeu_pd(L.mn, R.mn);
    _mm256_storeu_pd(L.mx, R.mx);
    _mm256_storeu_pd(L.s, R.s);
    _mm256_storeu_pd(L.sc, R.sc);
    _mm256_storeu_pd(L.q, R.q);
}

// Four written values v added, lane by lane: minpd(v, m) is v < m ? v : m
// (a NaN v leaves m); the sum with its error (two-sum); the squares plainly.
__attribute__((target("avx2"))) inline void lane_step(lane_regs &R, __m256d v) {
    R.mn = _mm256_min_pd(v, R.mn);
    R.mx = _mm256_max_pd(v, R.mx);
    const __m256d t = _mm256_add_pd(R.s, v);
    const __m256d bp = _mm256_sub_pd(t, R.s);
    R.sc = _mm256_add_pd(R.sc, _mm256_add_pd(_mm256_sub_pd(R.s, _mm256_sub_pd(t, bp)), _mm256_sub_pd(v, bp)));
    R.s = t;
    R.q = _mm256_add_pd(R.q, _mm256_mul_pd(v, v));
}

}  // namespace checks_detail

#endif
