#include "fft.h"

#include <cmath>

namespace {
constexpr double TWO_PI = 6.283185307179586476925286766559;
}

void unit_root(std::int64_t k, std::int64_t n, double *c, double *s) {
    k %= n;
    if (k < 0) k += n;
    if (n % 4 != 0) {
        const double a = TWO_PI * static_cast<double>(k) / static_cast<double>(n);
        *c = std::cos(a);
        *s = std::sin(a);
        return;
    }
    // The quadrant, then the octant within it: cos and sin are computed for
    // angles of at most pi/4 only.
    const std::int64_t quarter = n / 4;
    const std::int64_t q = k / quarter;
    const std::int64_t r = k - q * quarter;
    double x, y;
    if (2 * r <= quarter) {
        const double a = TWO_PI * static_cast<double>(r) / static_cast<double>(n);
        x = std::cos(a);
        y = std::sin(a);
    } else {
        const double a = TWO_PI * static_cast<double>(quarter - r) / static_cast<double>(n);
        x = std::sin(a);
        y = std::cos(a);
    }
    switch (q) {
    case 0: *c = x; *s = y; break;
    case 1: *c = -y; *s = x; break;
    case 2: *c = -x; *s = -y; break;
    default: *c = y; *s = -x; break;
    }
}

real_fft::real_fft(int n) : n_(n), h_(n / 2), rev_(h_), twr_(h_), twi_(h_), pc_(h_), ps_(h_), zr_(h_), zi_(h_) {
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
}

void real_fft::complex_half(const double *x) {
    const int h = h_;
    double *zr = zr_.data(), *zi = zi_.data();
    for (int j = 0; j < h; ++j) {
        zr[rev_[j]] = x[2 * j];
        zi[rev_[j]] = x[2 * j + 1];
    }
    int m = 1;
    // Spans 1 and 2 together: a four-point transform, its factors 1 and -i.
    if (h >= 4) {
        for (int b = 0; b < h; b += 4) {
            const double ar = zr[b] + zr[b + 1], ai = zi[b] + zi[b + 1];
            const double br = zr[b] - zr[b + 1], bi = zi[b] - zi[b + 1];
            const double cr = zr[b + 2] + zr[b + 3], ci = zi[b + 2] + zi[b + 3];
            const double dr = zr[b + 2] - zr[b + 3], di = zi[b + 2] - zi[b + 3];
            zr[b] = ar + cr;
            zi[b] = ai + ci;
            zr[b + 2] = ar - cr;
            zi[b + 2] = ai - ci;
            // (d times -i is di - i dr.)
            zr[b + 1] = br + di;
            zi[b + 1] = bi - dr;
            zr[b + 3] = br - di;
            zi[b + 3] = bi + dr;
        }
        m = 4;
    } else if (h == 2) {
        const double ar = zr[0] + zr[1], ai = zi[0] + zi[1];
        zr[1] = zr[0] - zr[1];
        zi[1] = zi[0] - zi[1];
        zr[0] = ar;
        zi[0] = ai;
        m = 2;
    }
    for (; m < h; m *= 2) {
        const double *wr = twr_.data() + m, *wi = twi_.data() + m;
        for (int b = 0; b < h; b += 2 * m) {
            double *ar = zr + b, *ai = zi + b, *br = zr + b + m, *bi = zi + b + m;
            for (int j = 0; j < m; ++j) {
                const double tr = br[j] * wr[j] - bi[j] * wi[j];
                const double ti = br[j] * wi[j] + bi[j] * wr[j];
                br[j] = ar[j] - tr;
                bi[j] = ai[j] - ti;
                ar[j] = ar[j] + tr;
                ai[j] = ai[j] + ti;
            }
        }
    }
}

// X[k] = E[k] + W^k O[k], W = exp(-2 pi i / n), from the half-length
// transform Z of z[j] = x[2j] + i x[2j+1]: E[k] = (Z[k] + conj Z[h-k]) / 2
// is the transform of the even values, O[k] = (Z[k] - conj Z[h-k]) / 2i that
// of the odd ones.
void real_fft::transform(const double *x, double *re, double *im) {
    complex_half(x);
    const double *zr = zr_.data(), *zi = zi_.data();
    re[0] = zr[0] + zi[0];
    im[0] = 0.0;
    re[h_] = zr[0] - zi[0];
    im[h_] = 0.0;
    for (int k = 1; k < h_; ++k) {
        const double er = 0.5 * (zr[k] + zr[h_ - k]), ei = 0.5 * (zi[k] - zi[h_ - k]);
        const double or_ = 0.5 * (zi[k] + zi[h_ - k]), oi = -0.5 * (zr[k] - zr[h_ - k]);
        // W^k = cos - i sin.
        const double c = pc_[k], s = ps_[k];
        re[k] = er + (or_ * c + oi * s);
        im[k] = ei + (oi * c - or_ * s);
    }
}

void real_fft::add_power(const double *x, double *power) {
    complex_half(x);
    const double *zr = zr_.data(), *zi = zi_.data();
    const double x0 = zr[0] + zi[0], xh = zr[0] - zi[0];
    power[0] += x0 * x0;
    power[h_] += xh * xh;
    for (int k = 1; k < h_; ++k) {
        const double er = 0.5 * (zr[k] + zr[h_ - k]), ei = 0.5 * (zi[k] - zi[h_ - k]);
        const double or_ = 0.5 * (zi[k] + zi[h_ - k]), oi = -0.5 * (zr[k] - zr[h_ - k]);
        const double c = pc_[k], s = ps_[k];
        const double re = er + (or_ * c + oi * s);
        const double im = ei + (oi * c - or_ * s);
        power[k] += re * re + im * im;
    }
}
