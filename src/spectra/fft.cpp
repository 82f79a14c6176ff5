#include "fft.h"

#include <cmath>
#include <cstring>

#include "cpu.h"


namespace {

constexpr double TWO_PI = 6.283185307179586476925286766559;

// cos and sin of a, 0 <= a <= pi/4, by their series summed from the
// smallest term (Horner's scheme): additions, multiplications and
// divisions only, so that every platform's build gets the same doubles
// (the C libraries' cos and sin differ in their last bits). Eleven terms
// leave less than 1e-20 out; the result is within a unit or so in the
// last place.
void octant_cos_sin(double a, double *c, double *s) {
    const double a2 = a * a;
    double tc = 1.0, ts = 1.0;
    for (int k = 11; k >= 1; --k) {
        tc = 1.0 - a2 / static_cast<double>((2 * k - 1) * (2 * k)) * tc;
        ts = 1.0 - a2 / static_cast<double>((2 * k) * (2 * k + 1)) * ts;
    }
    *c = tc;
    *s = a * ts;
}

}  // namespace

void unit_root(std::int64_t k, std::int64_t n, double *c, double *s) {
    k %= n;
    if (k < 0) k += n;
    if (n % 4 != 0) {
        // (n 1 or 2: angles of 0 and pi only.)
        *c = k == 0 ? 1.0 : -1.0;
        *s = 0.0;
        return;
    }
    // The quadrant, then the octant within it: cos and sin are computed for
    // angles of at most pi/4 only.
    const std::int64_t quarter = n / 4;
    const std::int64_t q = k / quarter;
    const std::int64_t r = k - q * quarter;
    double x, y;
    if (2 * r == quarter) {
        // pi/4: cos and sin the same double, as the symmetry has them.
        x = y = std::sqrt(0.5);
    } else if (2 * r < quarter) {
        octant_cos_sin(TWO_PI * static_cast<double>(r) / static_cast<double>(n), &x, &y);
    } else {
        octant_cos_sin(TWO_PI * static_cast<double>(quarter - r) / static_cast<double>(n), &y, &x);
    }
    switch (q) {
    case 0: *c = x; *s = y; break;
    case 1: *c = -y; *s = x; break;
    case 2: *c = -x; *s = -y; break;
    default: *c = y; *s = -x; break;
    }
}

real_fft::real_fft(int n) : n_(n), h_(n / 2), rev_(h_), twr_(h_), twi_(h_), pc_(h_), ps_(h_), pcr_(h_), psr_(h_), zr_(h_), zi_(h_) {
    int bits = 0;
    while ((1 << bits) < h_) ++bits;
    for (int j = 0; j < h_; ++j) {
        std::uint32_t r = 0;
        for (int b = 0; b < bits; ++b)
            if (j & (1 << b)) r |= 1u << (bits - 1 - b);
        rev_[j] = r;
    }
    for (int m = 1; m < h_; m *= 2)
        for (int j = 0; j < m; ++j) {
            double c, s;
            unit_root(j, 2 * m, &c, &s);
            twr_[m + j] = c;
            twi_[m + j] = -s;
        }
    for (int k = 0; k < h_; ++k) unit_root(k, n_, &pc_[k], &ps_[k]);
    for (int j = 0; j < h_; ++j) {
        pcr_[j] = pc_[rev_[j]];
        psr_[j] = ps_[rev_[j]];
    }
}

int power_slot(int k, int n) {
    const int h = n / 2;
    if (k >= h) return h;
    int bits = 0;
    while ((1 << bits) < h) ++bits;
    int r = 0;
    for (int b = 0; b < bits; ++b)
        if (k & (1 << b)) r |= 1 << (bits - 1 - b);
    return r;
}

namespace {

// Four doubles at a time (GCC's vector extension: AVX registers in the AVX2
// build, pairs of SSE2 registers in the plain one; the same operations).
typedef double v4 __attribute__((vector_size(32)));
typedef double v4u __attribute__((vector_size(32), aligned(8), may_alias));  // at any double's address
#define load(p) (*reinterpret_cast<const v4u *>(p))
#define store(p, v) (*reinterpret_cast<v4u *>(p) = (v))

// The lanes of v in the other order (GCC and clang both have this builtin;
// a macro, as a function taking a v4 would change the ABI in the plain build).
#define reversed(v) __builtin_shufflevector((v), (v), 3, 2, 1, 0)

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

// The passes of the h-point complex transform (h a power of two), by
// decimation in frequency: the values in their natural order, the
// transform's in bit-reversed order. Spans h/2, h/4, ... 1, two at a time
// (2m then m: four values m apart, j < m, take w2 = exp(-i pi j / 2m), -i w2
// for the second pair, then w1 = exp(-i pi j / m)), the first alone when
// their number is odd, the last two (2 and 1) with factors 1 and -i only.
// Plain arithmetic in a fixed order: built for AVX2 as well, it gives the
// same numbers.
inline __attribute__((always_inline)) void passes(double *__restrict zr, double *__restrict zi,
                                                  const double *__restrict twr, const double *__restrict twi, int h) {
    int stages = 0;
    while ((1 << stages) < h) ++stages;
    int m = h / 2;  // the span of the next stage
    if (stages % 2 == 1) {
        const double *__restrict wr = twr + m, *__restrict wi = twi + m;
        for (int b = 0; b < h; b += 2 * m) {
            double *__restrict ar = zr + b, *__restrict ai = zi + b, *__restrict br = zr + b + m,
                               *__restrict bi = zi + b + m;
            for (int j = 0; j < m; ++j) {
                const double dr = ar[j] - br[j], di = ai[j] - bi[j];
                ar[j] = ar[j] + br[j];
                ai[j] = ai[j] + bi[j];
                br[j] = dr * wr[j] - di * wi[j];
                bi[j] = dr * wi[j] + di * wr[j];
            }
        }
        m /= 2;
    }
    // m is now the first span of a pair: 2m of them, then m (4 or more,
    // or 1).
    for (m /= 2; m >= 4; m /= 4) {
        const double *__restrict w1r = twr + m, *__restrict w1i = twi + m;
        const double *__restrict w2r = twr + 2 * m, *__restrict w2i = twi + 2 * m;
        for (int b = 0; b < h; b += 4 * m) {
            double *__restrict r0 = zr + b, *__restrict r1 = r0 + m, *__restrict r2 = r1 + m, *__restrict r3 = r2 + m;
            double *__restrict i0 = zi + b, *__restrict i1 = i0 + m, *__restrict i2 = i1 + m, *__restrict i3 = i2 + m;
            for (int j = 0; j < m; j += 4) {
                // Span 2m: (0, 2) with w2, (1, 3) with -i w2.
                const v4 x0r = load(r0 + j), x0i = load(i0 + j), x1r = load(r1 + j), x1i = load(i1 + j);
                const v4 x2r = load(r2 + j), x2i = load(i2 + j), x3r = load(r3 + j), x3i = load(i3 + j);
                const v4 c1r = load(w1r + j), c1i = load(w1i + j), c2r = load(w2r + j), c2i = load(w2i + j);
                const v4 a0r = x0r + x2r, a0i = x0i + x2i, d2r = x0r - x2r, d2i = x0i - x2i;
                const v4 a1r = x1r + x3r, a1i = x1i + x3i, d3r = x1r - x3r, d3i = x1i - x3i;
                const v4 a2r = d2r * c2r - d2i * c2i, a2i = d2r * c2i + d2i * c2r;
                const v4 v3r = d3r * c2r - d3i * c2i, v3i = d3r * c2i + d3i * c2r;
                // (v times -i is v3i - i v3r.)
                const v4 a3r = v3i, a3i = -v3r;
                // Span m: (0, 1) and (2, 3) with w1.
                const v4 e1r = a0r - a1r, e1i = a0i - a1i, e3r = a2r - a3r, e3i = a2i - a3i;
                store(r0 + j, a0r + a1r);
                store(i0 + j, a0i + a1i);
                store(r1 + j, e1r * c1r - e1i * c1i);
                store(i1 + j, e1r * c1i + e1i * c1r);
                store(r2 + j, a2r + a3r);
                store(i2 + j, a2i + a3i);
                store(r3 + j, e3r * c1r - e3i * c1i);
                store(i3 + j, e3r * c1i + e3i * c1r);
            }
        }
    }
    if (m == 1) {
        // Spans 2 and 1: a four-point transform, its factors 1 and -i; four
        // of them at a time, their values turned so that each lane holds
        // one transform (then turned back), the rest one by one.
        int b = 0;
        for (; b + 16 <= h; b += 16) {
            v4 r0 = load(zr + b), r1 = load(zr + b + 4), r2 = load(zr + b + 8), r3 = load(zr + b + 12);
            v4 i0 = load(zi + b), i1 = load(zi + b + 4), i2 = load(zi + b + 8), i3 = load(zi + b + 12);
            transpose4(r0, r1, r2, r3);
            transpose4(i0, i1, i2, i3);
            const v4 ar = r0 + r2, ai = i0 + i2, cr = r0 - r2, ci = i0 - i2;
            const v4 br = r1 + r3, bi = i1 + i3;
            const v4 dr = i1 - i3, di = r3 - r1;
            v4 o0r = ar + br, o0i = ai + bi, o1r = ar - br, o1i = ai - bi;
            v4 o2r = cr + dr, o2i = ci + di, o3r = cr - dr, o3i = ci - di;
            transpose4(o0r, o1r, o2r, o3r);
            transpose4(o0i, o1i, o2i, o3i);
            store(zr + b, o0r);
            store(zr + b + 4, o1r);
            store(zr + b + 8, o2r);
            store(zr + b + 12, o3r);
            store(zi + b, o0i);
            store(zi + b + 4, o1i);
            store(zi + b + 8, o2i);
            store(zi + b + 12, o3i);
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

void passes_plain(double *zr, double *zi, const double *twr, const double *twi, int h) { passes(zr, zi, twr, twi, h); }

#if TARNVEL_AVX2
__attribute__((target("avx2"))) void passes_avx2(double *zr, double *zi, const double *twr, const double *twi, int h) {
    passes(zr, zi, twr, twi, h);
}
#else
void passes_avx2(double *zr, double *zi, const double *twr, const double *twi, int h) { passes(zr, zi, twr, twi, h); }
#endif

// zr[j] = (v[2j] - mean) * w[2j], zi[j] = (v[2j+1] - mean) * w[2j+1],
// j < count: a stretch of a segment, its mean removed, windowed and split
// into the complex transform's real and imaginary parts.
inline __attribute__((always_inline)) void window_pairs(const double *__restrict v, double mean,
                                                       const double *__restrict w, double *__restrict zr,
                                                       double *__restrict zi, int count) {
    for (int j = 0; j < count; ++j) {
        zr[j] = (v[2 * j] - mean) * w[2 * j];
        zi[j] = (v[2 * j + 1] - mean) * w[2 * j + 1];
    }
}

void window_pairs_plain(const double *v, double m, const double *w, double *zr, double *zi, int count) {
    window_pairs(v, m, w, zr, zi, count);
}
#if TARNVEL_AVX2
__attribute__((target("avx2"))) void window_pairs_avx2(const double *v, double m, const double *w, double *zr,
                                                       double *zi, int count) {
    window_pairs(v, m, w, zr, zi, count);
}
#else
void window_pairs_avx2(const double *v, double m, const double *w, double *zr, double *zi, int count) {
    window_pairs(v, m, w, zr, zi, count);
}
#endif

// What real_fft::finish does for the power, with the half transform in
// its bit-reversed order and the power in the same order (slot j holds bin
// rev[j]). Bit reversal keeps each block of slots [m, 2m) (m = 1, 2, 4, ...
// h/2) to itself, and bins k and h - k lie mirrored in it: slot j's partner
// is 3m - 1 - j. So each pair of bins comes from values read straight
// through, forwards in the block's first half and backwards in its second,
// with no gathering. Slot j's factors are those of bin rev[j], which may be
// the larger of the pair: as cos 2 pi (h - k) / n is exactly
// -cos 2 pi k / n and the sines are equal, the powers come out the same
// doubles either way.
inline __attribute__((always_inline)) void power_slots_body(const double *__restrict zr, const double *__restrict zi,
                                                           const double *__restrict pc, const double *__restrict ps,
                                                           int h, double *__restrict slots) {
    const auto pair = [&](int a, int b) {
        const double er = 0.5 * (zr[a] + zr[b]), ei = 0.5 * (zi[a] - zi[b]);
        const double or_ = 0.5 * (zi[a] + zi[b]), oi = -0.5 * (zr[a] - zr[b]);
        const double c = pc[a], s = ps[a];
        const double wr = or_ * c + oi * s, wi = oi * c - or_ * s;
        const double ar = er + wr, ai = ei + wi, br = er - wr, bi = ei - wi;
        slots[a] += ar * ar + ai * ai;
        if (a != b) slots[b] += br * br + bi * bi;
    };
    for (int m = 1; m < h; m *= 2) {
        const int top = 3 * m - 1;  // a slot's partner: top - j
        int j = m;
        if (m >= 8) {
            const v4 half = {0.5, 0.5, 0.5, 0.5}, minus_half = {-0.5, -0.5, -0.5, -0.5};
            for (; j < m + m / 2; j += 4) {
                // Lane l: slot j + l, and its partner top - j - l (read
                // backwards from top - j - 3).
                const int q = top - j - 3;
                const v4 ra = load(zr + j), ja = load(zi + j);
                const v4 rb = reversed(load(zr + q)), jb = reversed(load(zi + q));
                const v4 er = half * (ra + rb), ei = half * (ja - jb);
                const v4 or_ = half * (ja + jb), oi = minus_half * (ra - rb);
                const v4 c = load(pc + j), s = load(ps + j);
                const v4 wr = or_ * c + oi * s, wi = oi * c - or_ * s;
                const v4 ar = er + wr, ai = ei + wi, br = er - wr, bi = ei - wi;
                store(slots + j, load(slots + j) + (ar * ar + ai * ai));
                store(slots + q, load(slots + q) + reversed(br * br + bi * bi));
            }
        }
        for (; j < m + (m + 1) / 2; ++j) pair(j, top - j);
    }
}

void power_slots_plain(const double *zr, const double *zi, const double *pc, const double *ps, int h, double *o) {
    power_slots_body(zr, zi, pc, ps, h, o);
}
#if TARNVEL_AVX2
__attribute__((target("avx2"))) void power_slots_avx2(const double *zr, const double *zi, const double *pc,
                                                      const double *ps, int h, double *o) {
    power_slots_body(zr, zi, pc, ps, h, o);
}
#else
void power_slots_avx2(const double *zr, const double *zi, const double *pc, const double *ps, int h, double *o) {
    power_slots_body(zr, zi, pc, ps, h, o);
}
#endif

}  // namespace

void real_fft::complex_half(const double *x) {
    const int h = h_;
    double *zr = zr_.data(), *zi = zi_.data();
    for (int j = 0; j < h; ++j) {
        zr[j] = x[2 * j];
        zi[j] = x[2 * j + 1];
    }
    half_passes();
}

void real_fft::half_passes() {
    if (h_ >= 2) (use_avx2() ? passes_avx2 : passes_plain)(zr_.data(), zi_.data(), twr_.data(), twi_.data(), h_);
}

// X[k] = E[k] + W^k O[k], W = exp(-2 pi i / n), from the half-length
// transform Z of z[j] = x[2j] + i x[2j+1]: E[k] = (Z[k] + conj Z[h-k]) / 2
// is the transform of the even values, O[k] = (Z[k] - conj Z[h-k]) / 2i that
// of the odd ones. As E[h-k] = conj E[k], O[h-k] = conj O[k] and
// W^(h-k) = -conj W^k, X[h-k] = conj(E[k] - W^k O[k]): each pair of bins
// from one pair of Z's values. `bins(k, a, b)` gets X[k] = a and
// X[h-k] = conj b, k = from..h/2 (at h/2 the two are the same bin).
template <class F> void real_fft::finish(int from, F bins) {
    const double *zr = zr_.data(), *zi = zi_.data();
    for (int k = from; 2 * k <= h_; ++k) {
        // (The half-length transform is in bit-reversed order.)
        const std::uint32_t a = rev_[static_cast<std::size_t>(k)], b = rev_[static_cast<std::size_t>(h_ - k)];
        const double er = 0.5 * (zr[a] + zr[b]), ei = 0.5 * (zi[a] - zi[b]);
        const double or_ = 0.5 * (zi[a] + zi[b]), oi = -0.5 * (zr[a] - zr[b]);
        // W^k O, W^k = cos - i sin.
        const double c = pc_[static_cast<std::size_t>(k)], s = ps_[static_cast<std::size_t>(k)];
        const double wr = or_ * c + oi * s, wi = oi * c - or_ * s;
        bins(k, er + wr, ei + wi, er - wr, ei - wi);
    }
}

void real_fft::transform(const double *x, double *re, double *im) {
    complex_half(x);
    re[0] = zr_[0] + zi_[0];
    im[0] = 0.0;
    re[h_] = zr_[0] - zi_[0];
    im[h_] = 0.0;
    finish(1, [&](int k, double ar, double ai, double br, double bi) {
        re[k] = ar;
        im[k] = ai;
        if (2 * k == h_) return;
        re[h_ - k] = br;
        im[h_ - k] = -bi;
    });
}

void real_fft::add_power(const double *x, double *power) {
    complex_half(x);
    power_from_half(power);
}

void real_fft::add_power_slots(const double *lo, const double *hi, double mean, const double *w, double *slots) {
    const int q = h_ / 2;  // pairs from lo: n/4 (0 when n is 2)
    if (h_ == 1) {
        zr_[0] = (lo[0] - mean) * w[0];
        zi_[0] = (hi[0] - mean) * w[1];
    } else {
        (use_avx2() ? window_pairs_avx2 : window_pairs_plain)(lo, mean, w, zr_.data(), zi_.data(), q);
        (use_avx2() ? window_pairs_avx2 : window_pairs_plain)(hi, mean, w + h_, zr_.data() + q, zi_.data() + q, q);
    }
    half_passes();
    const double x0 = zr_[0] + zi_[0], xh = zr_[0] - zi_[0];
    slots[0] += x0 * x0;
    slots[h_] += xh * xh;
    (use_avx2() ? power_slots_avx2 : power_slots_plain)(zr_.data(), zi_.data(), pcr_.data(), psr_.data(), h_, slots);
}

void real_fft::power_from_half(double *power) {
    const double x0 = zr_[0] + zi_[0], xh = zr_[0] - zi_[0];
    power[0] += x0 * x0;
    power[h_] += xh * xh;
    finish(1, [&](int k, double ar, double ai, double br, double bi) {
        power[k] += ar * ar + ai * ai;
        if (2 * k != h_) power[h_ - k] += br * br + bi * bi;
    });
}
