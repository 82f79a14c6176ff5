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

}  // namespace odd
