#include "fft.h"

#include <cmath>

#include "cpu.h"
#include "passes.h"
#include "vec4.h"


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
    if (h < 2) return 0;
    // k's 32 bits reversed (halves, then quarters... swapped), then the
    // log2(h) that matter brought down: a few operations, as the spectra's
    // tables ask for every bin.
    std::uint32_t v = static_cast<std::uint32_t>(k);
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
    v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
    v = ((v >> 4) & 0x0f0f0f0fu) | ((v & 0x0f0f0f0fu) << 4);
    v = ((v >> 8) & 0x00ff00ffu) | ((v & 0x00ff00ffu) << 8);
    v = (v >> 16) | (v << 16);
    return static_cast<int>(v >> (32 - __builtin_ctz(static_cast<unsigned>(h))));
}

namespace {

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
    if (h_ >= 2) fft_passes(zr_.data(), zi_.data(), twr_.data(), twi_.data(), h_);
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

void real_fft::add_power_slots(const double *lo, const double *hi, double mean, const double *we, const double *wo,
                               double *slots) {
    if (h_ == 1) {
        zr_[0] = (lo[0] - mean) * we[0];
        zi_[0] = (hi[0] - mean) * wo[0];
    } else {
        fft_passes_windowed(lo, hi, mean, we, wo, zr_.data(), zi_.data(), twr_.data(), twi_.data(), h_);
    }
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
