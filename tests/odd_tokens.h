// Random numeric tokens of the odd kinds, for the comparisons with glibc:
// hexadecimal with and without digits, points or exponents; prefixes of
// "nan(...)", "inf" and "infinity" in any case; lone signs and points;
// exponents without digits; each maybe followed by a character that could
// have continued it. Only rng() % n is used, so the same seed gives the same
// tokens on every platform (the Windows check replays what Linux recorded).
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>

namespace odd {

// The cases to pin, one class after another.
inline const char *const cases[] = {
    // exponents without digits: scanf consumes the letter and its sign, strtod reads up to them
    "1e", "1e+", "1e-", "1ex", "1E-x", "1e+-5", "1e5e5", "1.e", ".5e+", "5.E", "1.5e5x", "1.2.3", "1e5.3", "1e.5",
    "0e", "-0e+", "00e1", "1e0000000000000000000000001", "1e-99999999999999999999", "0e99999999999999999999",
    // hexadecimal: "0x" alone is no number, "0x." is the zero of "0", the exponent is binary and decimal
    "0x", "0X", "-0x", "+0X", "0x.", "-0x.", "0x.p", "0x.p1", "0Xp", "0xp1", "0x..", "0x1p", "0x1P+", "0x1p-",
    "0x1p-1074", "0x1p-1075", "0x1.8p-1075", "0x1.0000000000001p-1075", "0x0.0000000000001p-1022",
    "0x1.fffffffffffffp1023", "0x1.fffffffffffff8p1023", "0x1.fffffffffffff7ffp1023", "0x1p1024",
    "0x1p99999999999999999999", "0x1p-99999999999999999999", "0x0p99999", "0X1.8P3", "-0x.8p1", "0xg", "0x1g",
    "0xABCDEFp-4", "0xabcdef.ABCDEF", "0x1.2.3", "0x1pa", "0x1p1a", "0x1e3", "0x1e+3", "0x.8", "0x8.",
    "0x1.00000000000008p0", "0x1.000000000000080000000000001p0", "0x1.00000000000018p0",
    "0x10000000000000000000000000000000000000001p-160", "0x0000000000000000000000000001p0",
    // infinities and NaNs: scanf takes "inf", or all of "infinity", and never the "(...)" of a NaN
    "inf", "-inf", "+INF", "iNf", "infinity", "Infinity", "-INFINITY", "infinite", "infinit", "infini", "infin",
    "infi", "infx", "infinityx", "in", "i", "+i", "-in", "nan", "-nan", "+nan", "NAN", "nAn", "nan(", "nan()",
    "nan(123)", "-nan(0x8)", "nan(abc_1)", "nanx", "na", "n", "-n", "+na",
};

inline std::string pick(std::mt19937_64 &rng, const char *const *list, std::size_t n) { return list[rng() % n]; }

inline std::string digits(std::mt19937_64 &rng, const char *set, int max_len) {
    std::string d;
    const std::size_t n = std::char_traits<char>::length(set);
    // Mostly short; now and then long enough to need sticky rounding.
    const int len = rng() % 8 ? static_cast<int>(rng() % (max_len + 1)) : static_cast<int>(rng() % 40);
    for (int k = 0; k < len; ++k) d += set[rng() % n];
    return d;
}

inline std::string exponent(std::mt19937_64 &rng, bool hex) {
    static const char *const letters[] = {"e", "E"};
    static const char *const hex_letters[] = {"p", "P"};
    static const char *const signs[] = {"", "", "+", "-"};
    std::string e = hex ? pick(rng, hex_letters, 2) : pick(rng, letters, 2);
    e += pick(rng, signs, 4);
    switch (rng() % 6) {
    case 0: break;  // a letter and maybe a sign, no digits
    case 1: {       // near the ends of the range
        static const char *const edges[] = {"1074", "1075", "1076", "1022", "1023", "1024", "308", "309", "324", "323",
                                            "99999999999999999999", "0"};
        e += pick(rng, edges, 12);
        break;
    }
    default: e += std::to_string(rng() % (hex ? 1100 : 330)); break;
    }
    return e;
}

// One odd token.
inline std::string token(std::mt19937_64 &rng) {
    static const char *const signs[] = {"", "", "", "+", "-"};
    std::string t = pick(rng, signs, 5);
    switch (rng() % 7) {
    case 0:
    case 1: {  // hexadecimal
        t += rng() % 2 ? "0x" : "0X";
        if (rng() % 4) t += digits(rng, "0123456789abcdefABCDEF", 14);
        if (rng() % 2) t += '.';
        if (rng() % 2) t += digits(rng, "0123456789abcdef", 14);
        if (rng() % 2) t += exponent(rng, true);
        break;
    }
    case 2: {  // a prefix of a word, letters in any case
        static const char *const words[] = {"nan(0x1f_Z)", "nan()", "infinity", "infinite", "inf", "nan"};
        const std::string w = pick(rng, words, 6);
        const std::size_t len = 1 + rng() % w.size();
        for (std::size_t k = 0; k < len; ++k) {
            const char c = w[k];
            t += (c >= 'a' && c <= 'z' && rng() % 2) ? static_cast<char>(c - 'a' + 'A') : c;
        }
        break;
    }
    case 3: {  // decimal with parts missing
        if (rng() % 3) t += digits(rng, "0123456789", 6);
        if (rng() % 2) t += '.';
        if (rng() % 2) t += digits(rng, "0123456789", 6);
        if (rng() % 2) t += exponent(rng, false);
        break;
    }
    case 4: {  // lone pieces
        static const char *const lone[] = {".", "", "e", "E5", ".e1", "0", "0x", "0x.", "0xp", "0x.p1", "0e", "0.e+",
                                           "00x1", "x1"};
        t += pick(rng, lone, 14);
        break;
    }
    case 5: {  // an ordinary double in an odd dress: hexadecimal, or 17 digits (no C library: same text everywhere)
        const std::uint64_t bits = rng() >> 1;  // no sign: that came first
        const int be = static_cast<int>(bits >> 52);
        if (be == 0x7ff) {
            t += "inf";
        } else if (rng() % 2) {
            static const char hexd[] = "0123456789abcdef";
            t += be ? "0x1." : "0x0.";
            for (int k = 12; k >= 0; --k) t += hexd[(bits >> (4 * k)) & 15];
            t += 'p' + std::to_string(be ? be - 1023 : -1022);
        } else {
            double x;
            std::memcpy(&x, &bits, sizeof x);
            char b[64];
            t.append(b, std::to_chars(b, b + sizeof b, x, std::chars_format::general, 17).ptr);
        }
        break;
    }
    default: {  // digits of the alphabet that scanf reads, in any order
        const int len = 1 + static_cast<int>(rng() % 10);
        for (int k = 0; k < len; ++k) t += "0123456789.+-eExXpPaAfFnNiI"[rng() % 27];
        break;
    }
    }
    // What follows: the end, a blank, or a character that might continue it.
    static const char *const tails[] = {"", "", "", " ", "\t", "(", ")", "x", "p", "e", "+", "-", ".", "1", "f", "y",
                                        ",", ":", "\r", "i", "n"};
    t += pick(rng, tails, 21);
    return t;
}

// A record line of the clock, the millisecond stamp `ms` and `ncol` values,
// with odd tokens now and then in every place, and now and then a field
// missing or a line broken. Lines with plain values keep the sample
// interval found from the stamps.
inline std::string record_line(std::mt19937_64 &rng, long long ms, int ncol) {
    static const char *const seps[] = {" ", " ", " ", "\t", "  ", ""};
    std::string l = rng() % 200 ? "+" : "";
    l += std::to_string(ms / 3600000 % 24);
    l += ':';
    l += std::to_string(ms / 60000 % 60);
    l += ':';
    if (rng() % 6) {
        l += std::to_string(ms / 1000 % 60);
        l += '.';
        l += std::to_string(1000 + ms % 1000).substr(1);
    } else {
        l += token(rng);
    }
    l += ' ';
    l += rng() % 50 ? std::to_string(ms) : token(rng);
    const int n = rng() % 20 ? ncol : static_cast<int>(rng() % (ncol + 3));
    for (int k = 0; k < n; ++k) {
        l += seps[rng() % 6];
        if (rng() % 5) {
            const long long r = static_cast<long long>(rng() % 2000001) - 1000000, a = r < 0 ? -r : r;
            if (r < 0) l += '-';
            l += std::to_string(a / 1000000);
            l += '.';
            l += std::to_string(1000000 + a % 1000000).substr(1);
        } else {
            l += token(rng);
        }
    }
    return l;
}

}  // namespace odd
