#include "record.h"

#include "numio.h"

namespace {

// One "%lf" at *p, moving *p past it.
template <bool Padded, bool Keep>
inline int scan(const char **p, double *x) {
    if constexpr (Padded) {
        const auto s = scan_lf_padded<Keep>(*p, x);
        if (s.r > 0) *p = s.end;
        return s.r;
    } else {
        return scan_lf<Keep>(*p, x, p);
    }
}

template <bool Padded>
int match(const char *s, int nval, double *v, std::ptrdiff_t stride, const char **rest) {
    if (*s == '\0') return -1;
    if (*s != '+') return 0;
    const char *p = s + 1;
    int n = 0;

    // hours ':' minutes ':'
    for (int k = 0; k < 2; ++k) {
        int r = scan_d(p, &p);
        if (r <= 0) return (r < 0 && n == 0) ? -1 : n;
        ++n;
        if (*p != ':') return n;  // a literal: no blanks skipped before it
        ++p;
    }
    double sec;
    // The clock takes no part in the output: only where it ends counts.
    if (scan<Padded, false>(&p, &sec) <= 0) return n;
    ++n;
    for (int k = 0; k < nval; ++k) {
        double *x = &v[k * stride];
        if (scan<Padded, true>(&p, x) <= 0) return n;
        ++n;
    }
    if (rest) *rest = p;
    return n;
}

}  // namespace

int match_record(const char *s, int nval, double *v, std::ptrdiff_t stride, const char **rest) {
    return match<false>(s, nval, v, stride, rest);
}

int match_record_padded(const char *s, int nval, double *v, std::ptrdiff_t stride, const char **rest) {
    return match<true>(s, nval, v, stride, rest);
}
