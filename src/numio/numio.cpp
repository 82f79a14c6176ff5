// The out-of-line parts of the number conversions: the general reader for
// the tokens the inline fast path leaves to it, the printer's huge numbers,
// infinities and NaNs, and the digit table.
#include "numio.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace numio_detail {

// "00" "01" ... "99"
const char kDigits2[201] =
    "0001020304050607080910111213141516171819"
    "2021222324252627282930313233343536373839"
    "4041424344454647484950515253545556575859"
    "6061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

char *put_uint(char *p, std::uint64_t v) {
    if (v < 10) {
        *p = static_cast<char>('0' + v);
        return p + 1;
    }
    char tmp[20];
    char *t = tmp + sizeof tmp;
    while (v >= 100) {
        t -= 2;
        std::memcpy(t, kDigits2 + 2 * (v % 100), 2);
        v /= 100;
    }
    if (v >= 10) {
        t -= 2;
        std::memcpy(t, kDigits2 + 2 * v, 2);
    } else {
        *--t = static_cast<char>('0' + v);
    }
    const std::size_t n = static_cast<std::size_t>(tmp + sizeof tmp - t);
    std::memcpy(p, t, n);
    return p + n;
}

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
bool is_xdigit(char c) { return is_digit(c) || (lower(c) >= 'a' && lower(c) <= 'f'); }

// Past the lower-case letters of `word` at p in any case, or nullptr. Stops
// at the first mismatch, so it never reads past a NUL.
const char *match_letters(const char *p, const char *word) {
    for (; *word; ++p, ++word)
        if (lower(*p) != *word) return nullptr;
    return p;
}

// The value of an exponent's [sign] digits, held at +-1e9 (far beyond any
// exponent that leaves a nonzero double finite).
long long exponent_value(const char *p, const char *e) {
    const bool neg = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    long long v = 0;
    for (; p < e; ++p)
        if (v < 1000000000) v = v * 10 + (*p - '0');
    return neg ? -v : v;
}

// The value of a number that from_chars finds out of range: infinity when
// it overflows, zero when it underflows, told apart by the place of its
// first nonzero digit in [m, me) (base 10 or 16, one point at most) and
// the exponent e (of 10 or of 2).
double out_of_range(const char *m, const char *me, bool hex, long long e) {
    const char *dot = me;
    for (const char *c = m; c < me; ++c)
        if (*c == '.') dot = c;
    const char *f = m;
    while (f < me && (*f == '0' || *f == '.')) ++f;
    if (f == me) return 0.0;
    // The first nonzero digit stands for base^k.
    const long long k = f < dot ? dot - f - 1 : -(f - dot);
    return (hex ? 4 * k : k) + e >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

}  // namespace

// glibc's scanf keeps what may still become a number: an optional sign;
// "nan", or "inf" and then all of "inity" when an 'i' follows (a broken
// word fails); else "0x" for hexadecimal, then digits (hexadecimal ones
// before the exponent), one point before the exponent, the exponent letter
// ('e', or 'p' for hexadecimal) once a digit has been seen, and a sign
// right after that letter. The first other character is pushed back and
// ends the token. strtod then reads the longest number at its start.
int scan_lf_general(const char *p, double *v, const char **end, const char **value_end) {
    const char *q = p;
    const bool neg = *q == '-';
    if (*q == '+' || *q == '-') ++q;
    const char *m = q;  // after the sign

    const char c = lower(*q);
    if (c == 'n' || c == 'i') {
        q = match_letters(q, c == 'n' ? "nan" : "inf");  // "nan(...)": scanf stops before '('
        if (q && c == 'i' && lower(*q) == 'i') q = match_letters(q, "inity");
        if (!q) return 0;
        if (v) {
            const double x = c == 'n' ? std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::infinity();
            *v = neg ? -x : x;
        }
        *end = q;
        if (value_end) *value_end = q;
        return 1;
    }

    const bool hex = *q == '0' && lower(q[1]) == 'x';
    if (hex) q += 2;
    const char exp_letter = hex ? 'p' : 'e';
    bool got_digit = false, got_dot = false;
    const char *exp = nullptr;  // the exponent letter, once read
    for (;; ++q) {
        const char ch = *q;
        if (is_digit(ch) || (hex && !exp && is_xdigit(ch)))
            got_digit = true;
        else if (exp && lower(q[-1]) == exp_letter && (ch == '+' || ch == '-'))
            continue;
        else if (got_digit && !exp && lower(ch) == exp_letter)
            exp = q, got_dot = true;
        else if (!got_dot && ch == '.')
            got_dot = true;
        else
            break;
    }
    if (q == m || (hex && q == m + 2)) return 0;  // only a sign, or only "0x"

    // What strtod reads of it: the mantissa, and the exponent when it has
    // a digit. A hexadecimal mantissa without digits is the "0" of "0x".
    const char *m0 = hex ? m + 2 : m;
    const char *me = exp ? exp : q;
    bool digits = false;
    for (const char *d = m0; d < me && !digits; ++d) digits = *d != '.';
    if (!digits && !hex) return 0;  // ".", "-.": strtod reads nothing
    const bool exp_ok = exp && is_digit(exp[1] == '+' || exp[1] == '-' ? exp[2] : exp[1]);
    const char *ve = !digits ? m + 1 : exp_ok ? q : me;
    *end = q;
    if (value_end) *value_end = ve;
    if (!v) return 1;

    double x = 0.0;
    if (digits) {
        const auto r = std::from_chars(m0, ve, x, hex ? std::chars_format::hex : std::chars_format::general);
        if (r.ec != std::errc()) x = out_of_range(m0, me, hex, exp_ok ? exponent_value(exp + 1, ve) : 0);
    }
    *v = neg ? -x : x;
    return 1;
}

// Infinities and NaNs as glibc prints them, sign included; the rest (huge
// numbers) by the C library.
char *format_lf_libc(char *out, double x) {
    if (std::isnan(x) || std::isinf(x)) {
        const char *t = std::isnan(x) ? (std::signbit(x) ? "-nan" : "nan") : (x < 0 ? "-inf" : "inf");
        const std::size_t n = std::strlen(t);
        std::memcpy(out, t, n);
        return out + n;
    }
    char buf[FORMAT_LF_MAX + 8];
    const int n = std::snprintf(buf, sizeof buf, "%lf", x);
    std::memcpy(out, buf, static_cast<std::size_t>(n));
    return out + n;
}

}  // namespace numio_detail
