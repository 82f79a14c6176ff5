#include "passes.h"

#include "cpu.h"
#include "vec4.h"

namespace {

// A 4 x 4 block transposed: lane i of the j-th of a, b, c and d moves to
// lane j of the i-th (its own inverse).
inline __attribute__((always_inline)) void transpose4(v4 &a, v4 &b, v4 &c, v4 &d) {
    const v4 t0 = __builtin_shufflevector(a, b, 0, 4, 2, 6), t1 = __builtin_shufflevector(a, b, 1, 5, 3, 7);
    const v4 t2 = __builtin_shufflevector(c, d, 0, 4, 2, 6), t3 = __builtin_shufflevector(c, d, 1, 5, 3, 7);
    a = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    b = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    c = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    d = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// Spans 2m then m at four places j..j+3 of a block of 4m: x[0..8) the
// values at j, j + m, j + 2m, j + 3m (real then imaginary parts), y the
// same places after both passes. Span 2m: (0, 2) with w2 = exp(-i pi j / 2m),
// (1, 3) with -i w2; span m: (0, 1) and (2, 3) with w1 = exp(-i pi j / m).
inline __attribute__((always_inline)) void pair_step(const v4 (&x)[8], const v4 &c1r, const v4 &c1i, const v4 &c2r,
                                                     const v4 &c2i, v4 (&y)[8]) {
    const v4 a0r = x[0] + x[4], a0i = x[1] + x[5], d2r = x[0] - x[4], d2i = x[1] - x[5];
    const v4 a1r = x[2] + x[6], a1i = x[3] + x[7], d3r = x[2] - x[6], d3i = x[3] - x[7];
    const v4 a2r = d2r * c2r - d2i * c2i, a2i = d2r * c2i + d2i * c2r;
    const v4 v3r = d3r * c2r - d3i * c2i, v3i = d3r * c2i + d3i * c2r;
    // (v times -i is v3i - i v3r.)
    const v4 a3r = v3i, a3i = -v3r;
    const v4 e1r = a0r - a1r, e1i = a0i - a1i, e3r = a2r - a3r, e3i = a2i - a3i;
    y[0] = a0r + a1r;
    y[1] = a0i + a1i;
    y[2] = e1r * c1r - e1i * c1i;
    y[3] = e1r * c1i + e1i * c1r;
    y[4] = a2r + a3r;
    y[5] = a2i + a3i;
    y[6] = e3r * c1r - e3i * c1i;
    y[7] = e3r * c1i + e3i * c1r;
}

// The values at j, j + m, j + 2m and j + 3m of r + i i, four places each,
// into x[0..8) (real then imaginary parts), as pair_step takes them; and
// y back to the same places.
inline __attribute__((always_inline)) void load_quarters(const double *r, const double *i, int j, int m, v4 (&x)[8]) {
    for (int q = 0; q < 4; ++q) {
        x[2 * q] = load(r + j + q * m);
        x[2 * q + 1] = load(i + j + q * m);
    }
}
inline __attribute__((always_inline)) void store_quarters(double *r, double *i, int j, int m, const v4 (&y)[8]) {
    for (int q = 0; q < 4; ++q) {
        store(r + j + q * m, y[2 * q]);
        store(i + j + q * m, y[2 * q + 1]);
    }
}

// Spans 2 and 1 of four blocks of four (r[k], i[k]: values 4k..4k+3): a
// four-point transform each, its factors 1 and -i; the values turned so
// that each lane holds one transform, then turned back.
inline __attribute__((always_inline)) void last_two(v4 (&r)[4], v4 (&i)[4]) {
    transpose4(r[0], r[1], r[2], r[3]);
    transpose4(i[0], i[1], i[2], i[3]);
    const v4 ar = r[0] + r[2], ai = i[0] + i[2], cr = r[0] - r[2], ci = i[0] - i[2];
    const v4 br = r[1] + r[3], bi = i[1] + i[3];
    // (times -i.)
    const v4 dr = i[1] - i[3], di = r[3] - r[1];
    r[0] = ar + br;
    i[0] = ai + bi;
    r[1] = ar - br;
    i[1] = ai - bi;
    r[2] = cr + dr;
    i[2] = ci + di;
    r[3] = cr - dr;
    i[3] = ci - di;
    transpose4(r[0], r[1], r[2], r[3]);
    transpose4(i[0], i[1], i[2], i[3]);
}

// The pair of passes of spans 2m and m over every block of 4m, four places
// at a time (m a multiple of 4).
inline __attribute__((always_inline)) void pair_pass(double *__restrict zr, double *__restrict zi,
                                                     const double *__restrict twr, const double *__restrict twi, int h,
                                                     int m) {
    const double *__restrict w1r = twr + m, *__restrict w1i = twi + m;
    const double *__restrict w2r = twr + 2 * m, *__restrict w2i = twi + 2 * m;
    for (int b = 0; b < h; b += 4 * m) {
        double *__restrict r = zr + b, *__restrict i = zi + b;
        for (int j = 0; j < m; j += 4) {
            v4 x[8], y[8];
            load_quarters(r, i, j, m, x);
            pair_step(x, load(w1r + j), load(w1i + j), load(w2r + j), load(w2i + j), y);
            store_quarters(r, i, j, m, y);
        }
    }
}

// The pass of span m (the first of an odd number) at j: a = z[j], b = z[j + m]
// in, a + b and (a - b) w out, w = exp(-i pi j / m).
inline __attribute__((always_inline)) void span_step(double &ar, double &ai, double &br, double &bi, double wr,
                                                     double wi) {
    const double dr = ar - br, di = ai - bi;
    ar = ar + br;
    ai = ai + bi;
    br = dr * wr - di * wi;
    bi = dr * wi + di * wr;
}

// The passes, by decimation in frequency: the values in their natural
// order, the transform's in bit-reversed order. Spans h/2, h/4, ... 1, two
// at a time (2m then m), the first alone when their number is odd, the last
// two (2 and 1) with factors 1 and -i only. `from_second`: the first pass
// (the lone one, or the first pair) is done already.
inline __attribute__((always_inline)) void passes(double *__restrict zr, double *__restrict zi,
                                                  const double *__restrict twr, const double *__restrict twi, int h,
                                                  bool from_second) {
    int stages = 0;
    while ((1 << stages) < h) ++stages;
    int m = h / 2;  // the span of the next stage
    if (stages % 2 == 1) {
        if (!from_second) {
            const double *__restrict wr = twr + m, *__restrict wi = twi + m;
            for (int j = 0; j < m; ++j) span_step(zr[j], zi[j], zr[j + m], zi[j + m], wr[j], wi[j]);
        }
        from_second = false;
        m /= 2;
    }
    // m is now the first span of a pair: 2m of them, then m (4 or more,
    // or 1).
    for (m /= 2; m >= 4; m /= 4) {
        if (from_second) {
            from_second = false;
            continue;
        }
        if (m == 4) break;  // with the last pair, below
        pair_pass(zr, zi, twr, twi, h, m);
    }
    if (m == 4) {
        // Spans 8 and 4, then 2 and 1, a block of 16 at a time: the first
        // pair leaves each block's values in the four registers the last
        // one starts from.
        for (int b = 0; b < h; b += 16) {
            v4 x[8], y[8];
            load_quarters(zr + b, zi + b, 0, 4, x);
            pair_step(x, load(twr + 4), load(twi + 4), load(twr + 8), load(twi + 8), y);
            v4 r[4] = {y[0], y[2], y[4], y[6]}, i[4] = {y[1], y[3], y[5], y[7]};
            last_two(r, i);
            for (int k = 0; k < 4; ++k) {
                store(zr + b + 4 * k, r[k]);
                store(zi + b + 4 * k, i[k]);
            }
        }
    } else if (m == 1) {
        // Spans 2 and 1: four blocks of four at a time, the rest one by one.
        int b = 0;
        for (; b + 16 <= h; b += 16) {
            v4 r[4] = {load(zr + b), load(zr + b + 4), load(zr + b + 8), load(zr + b + 12)};
            v4 i[4] = {load(zi + b), load(zi + b + 4), load(zi + b + 8), load(zi + b + 12)};
            last_two(r, i);
            for (int k = 0; k < 4; ++k) {
                store(zr + b + 4 * k, r[k]);
                store(zi + b + 4 * k, i[k]);
            }
        }
        for (; b < h; b += 4) {
            const double ar = zr[b] + zr[b + 2], ai = zi[b] + zi[b + 2];
            const double cr = zr[b] - zr[b + 2], ci = zi[b] - zi[b + 2];
            const double br = zr[b + 1] + zr[b + 3], bi = zi[b + 1] + zi[b + 3];
            // (times -i.)
            const double dr = zi[b + 1] - zi[b + 3], di = zr[b + 3] - zr[b + 1];
            zr[b] = ar + br;
            zi[b] = ai + bi;
            zr[b + 1] = ar - br;
            zi[b + 1] = ai - bi;
            zr[b + 2] = cr + dr;
            zi[b + 2] = ci + di;
            zr[b + 3] = cr - dr;
            zi[b + 3] = ci - di;
        }
    }
}

// Four of z's values at j..j+3, formed from v (at v[2j]): the pairs split
// into real and imaginary parts, the mean removed, windowed.
inline __attribute__((always_inline)) void formed(const double *__restrict v, const v4 &mean,
                                                  const double *__restrict we, const double *__restrict wo, v4 &r,
                                                  v4 &i) {
    const v4 a = load(v), b = load(v + 4);
    r = (__builtin_shufflevector(a, b, 0, 2, 4, 6) - mean) * load(we);
    i = (__builtin_shufflevector(a, b, 1, 3, 5, 7) - mean) * load(wo);
}

// The first pair of passes (spans h/2 and h/4, one block), four places at
// a time: z[j], z[j + m] from lo, z[j + 2m], z[j + 3m] from hi.
inline __attribute__((always_inline)) void first_pair(const double *__restrict lo, const double *__restrict hi,
                                                      double mean, const double *__restrict we,
                                                      const double *__restrict wo, double *__restrict zr,
                                                      double *__restrict zi, const double *__restrict twr,
                                                      const double *__restrict twi, int h) {
    const int m = h / 4;
    const v4 mv = {mean, mean, mean, mean};
    const double *__restrict w1r = twr + m, *__restrict w1i = twi + m;
    const double *__restrict w2r = twr + 2 * m, *__restrict w2i = twi + 2 * m;
    for (int j = 0; j < m; j += 4) {
        v4 x[8], y[8];
        formed(lo + 2 * j, mv, we + j, wo + j, x[0], x[1]);
        formed(lo + 2 * (j + m), mv, we + j + m, wo + j + m, x[2], x[3]);
        formed(hi + 2 * j, mv, we + j + 2 * m, wo + j + 2 * m, x[4], x[5]);
        formed(hi + 2 * (j + m), mv, we + j + 3 * m, wo + j + 3 * m, x[6], x[7]);
        pair_step(x, load(w1r + j), load(w1i + j), load(w2r + j), load(w2i + j), y);
        store_quarters(zr, zi, j, m, y);
    }
}

// The first pass of `passes`, its values formed from the segment as they
// are read (see fft_passes_windowed), then the rest.
inline __attribute__((always_inline)) void passes_windowed(const double *__restrict lo, const double *__restrict hi,
                                                           double mean, const double *__restrict we,
                                                           const double *__restrict wo, double *__restrict zr,
                                                           double *__restrict zi, const double *__restrict twr,
                                                           const double *__restrict twi, int h) {
    int stages = 0;
    while ((1 << stages) < h) ++stages;
    const int q = h / 2;  // z[j] from lo below q, from hi from q on
    if (stages % 2 == 1) {
        // The lone span h/2: z[j] from lo, z[j + q] from hi.
        const double *__restrict wr = twr + q, *__restrict wi = twi + q;
        for (int j = 0; j < q; ++j) {
            double ar = (lo[2 * j] - mean) * we[j], ai = (lo[2 * j + 1] - mean) * wo[j];
            double br = (hi[2 * j] - mean) * we[j + q], bi = (hi[2 * j + 1] - mean) * wo[j + q];
            span_step(ar, ai, br, bi, wr[j], wi[j]);
            zr[j] = ar;
            zi[j] = ai;
            zr[j + q] = br;
            zi[j + q] = bi;
        }
    } else if (h >= 16) {
        first_pair(lo, hi, mean, we, wo, zr, zi, twr, twi, h);
    } else {
        // (h 4: too few for four places at a time.) Formed one by one,
        // then every pass.
        for (int j = 0; j < h; ++j) {
            const double *v = j < q ? lo + 2 * j : hi + 2 * (j - q);
            zr[j] = (v[0] - mean) * we[j];
            zi[j] = (v[1] - mean) * wo[j];
        }
        passes(zr, zi, twr, twi, h, false);
        return;
    }
    passes(zr, zi, twr, twi, h, true);
}

// Each built plainly and for AVX2: the same operations, lane by lane.
void passes_plain(double *zr, double *zi, const double *twr, const double *twi, int h) {
    passes(zr, zi, twr, twi, h, false);
}
void windowed_plain(const double *lo, const double *hi, double mean, const double *we, const double *wo, double *zr,
                    double *zi, const double *twr, const double *twi, int h) {
    passes_windowed(lo, hi, mean, we, wo, zr, zi, twr, twi, h);
}
#if TARNVEL_AVX2
#define AVX2 __attribute__((target("avx2")))
#else
#define AVX2
#endif
AVX2 void passes_avx2(double *zr, double *zi, const double *twr, const double *twi, int h) {
    passes(zr, zi, twr, twi, h, false);
}
AVX2 void windowed_avx2(const double *lo, const double *hi, double mean, const double *we, const double *wo,
                        double *zr, double *zi, const double *twr, const double *twi, int h) {
    passes_windowed(lo, hi, mean, we, wo, zr, zi, twr, twi, h);
}

fft_way best_way() { return use_avx2() ? fft_way::avx2 : fft_way::plain; }

}  // namespace

bool fft_way_runs(fft_way way) { return way == fft_way::plain || (way == fft_way::avx2 && have_avx2()); }

void fft_passes(double *zr, double *zi, const double *twr, const double *twi, int h, fft_way way) {
    if (way == fft_way::best) way = best_way();
    (way == fft_way::avx2 ? passes_avx2 : passes_plain)(zr, zi, twr, twi, h);
}

void fft_passes_windowed(const double *lo, const double *hi, double mean, const double *we, const double *wo,
                         double *zr, double *zi, const double *twr, const double *twi, int h, fft_way way) {
    if (way == fft_way::best) way = best_way();
    (way == fft_way::avx2 ? windowed_avx2 : windowed_plain)(lo, hi, mean, we, wo, zr, zi, twr, twi, h);
}
