// The number conversions and the record matcher against the C library:
// same return values, same characters consumed, same bits stored, same text.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "answers.h"
#include "bits.h"
#include "decimal.h"
#include "numio.h"
#include "odd_tokens.h"
#include "record.h"

namespace {

const double kUntouched = from_bits(0x7ff4deadbeef0001ull);  // a NaN no conversion makes

// s, its NUL, and SCAN_PAD bytes that look like more of a number and then
// more values: a reader that looked past the NUL would take them in.
std::vector<char> padded(const std::string &s) {
    std::vector<char> t(s.begin(), s.end());
    t.push_back('\0');
    const std::string more = "1.234567 -2.345678 3.456789 -4.567890 5.678901 6.789012e-01 7.8e+01 ";
    for (int i = 0; i < SCAN_PAD; ++i) t.push_back(more[static_cast<std::size_t>(i) % more.size()]);
    return t;
}

std::string hex(double x) {
    char b[40];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(bits_of(x)));
    return b;
}

// ---- scan_lf / scan_d against sscanf ----------------------------------

void expect_scan_like_libc(const std::string &s) {
    double ref = kUntouched, got = kUntouched;
    int n = -1;
    int rc = std::sscanf(s.c_str(), "%lf%n", &ref, &n);
    const char *end = nullptr;
    int mine = scan_lf(s.c_str(), &got, &end);
    ASSERT_EQ(mine, rc == EOF ? -1 : rc) << "token [" << s << "]";
    EXPECT_EQ(bits_of(got), bits_of(ref)) << "token [" << s << "] " << hex(got) << " vs " << hex(ref);
    if (rc == 1) {
        EXPECT_EQ(end - s.c_str(), n) << "token [" << s << "]";
    }
    // The matched-and-dropped form (the clock's seconds) ends in the same place.
    const char *end2 = nullptr;
    ASSERT_EQ(scan_lf<false>(s.c_str(), nullptr, &end2), mine) << "token [" << s << "] not kept";
    if (rc == 1) {
        EXPECT_EQ(end2, end) << "token [" << s << "] not kept";
    }
    // The reader of padded text, both forms.
    const std::vector<char> t = padded(s);
    double got3 = kUntouched;
    const auto kept = scan_lf_padded(t.data(), &got3);
    ASSERT_EQ(kept.r, mine) << "token [" << s << "] padded";
    EXPECT_EQ(bits_of(got3), bits_of(ref)) << "token [" << s << "] padded " << hex(got3) << " vs " << hex(ref);
    const auto dropped = scan_lf_padded<false>(t.data(), nullptr);
    ASSERT_EQ(dropped.r, mine) << "token [" << s << "] padded, not kept";
    if (rc == 1) {
        EXPECT_EQ(kept.end - t.data(), n) << "token [" << s << "] padded";
        EXPECT_EQ(dropped.end - t.data(), n) << "token [" << s << "] padded, not kept";
    }
}

void expect_scan_d_like_libc(const std::string &s) {
    int ref = 0, n = -1;
    int rc = std::sscanf(s.c_str(), "%d%n", &ref, &n);
    const char *end = nullptr;
    int mine = scan_d(s.c_str(), &end);
    ASSERT_EQ(mine, rc == EOF ? -1 : rc) << "token [" << s << "]";
    if (rc == 1) {
        EXPECT_EQ(end - s.c_str(), n) << "token [" << s << "]";
    }
}

const char *kTokens[] = {
    // plain forms of the fast path
    "0", "-0", "+0", "0.0", "-0.0", "5.", ".5", "+.5", "-.5", "-0.012345", "+1.5", "00012", "1e5",
    "1E+05", "-1.234567e-03", "1.5e-300", "123456789012345678901234567890",
    "0.1000000000000000055511151231257827021181583404541015625", "0.0078125",
    // range limits: overflow, underflow, subnormals, the rounding edges around them
    "1e308", "1e309", "-1e309", "1e-400", "-1e-400", "4.9406564584124654e-324",
    "2.4703282292062327e-324", "2.4703282292062328e-324", "2.2250738585072011e-308",
    "2.2250738585072014e-308", "1.7976931348623157e308", "1.7976931348623158e308",
    "1.7976931348623159e308", "9007199254740993", "9007199254740992.5",
    // not numbers
    "", " ", "\t", "+", "-", ".", "-.", "+.", "..", "+-1", "-+1", "++1", "e5", ".e5", "+e", "-.e1", "9,81", ",5",
    "abc", "\r", "x1", "+ 1", "- .5", "-\t1",
    // the shapes read 8 bytes at a time, and just past their limits: 1 to 3
    // digits before the point, 1 to 7 after, an exponent of two digits whose
    // sum with the decimals stays within 22
    "0.000000", "-0.000000", "9.999999", "-9.9999999", "999.9999999", "1000.5", "12.12345678", "1.", "12.",
    "123.", "0.5e+22", "1.0e+21", "1.0e+23", "1.234567e-15", "1.234567e-16", "-1.234567e-17", "9.9999999e-15",
    "1.5e+99", "1.5e-99", "1.5e-100", "1.5e+5", "1.5e-0001", "1.5e", "1.5e-", "1.5e-x1", "1.5E-05", "1.5e-05x",
    "1.5x", "1.5.5", "1.5\r", "1.5e-05\r", "-1.5e-05\n", "1.5\v", "12.5-", "1-2.5", "1.+5", "+1.5e+05",
    "-0.0e-05", "00.000200", "099.9e01", "1.5e+0\t2",
    // blanks before, junk after
    "  \t-1.5", "\v\f\r 2", "1.5\r", "1.5,", "1.5:", "1.5+", "1.5-2", "7\0008",
};

TEST(ScanLf, MatchesLibcOnBoundaryAndOddTokens) {
    for (const char *t : kTokens) expect_scan_like_libc(t);
    for (const char *t : odd::cases) expect_scan_like_libc(t);
    expect_scan_like_libc(std::string(800, '9') + ".5e-500");
    expect_scan_like_libc("0." + std::string(400, '0') + "1");
}

TEST(ScanLf, MatchesLibcOnRandomTokens) {
    std::mt19937_64 rng(12345);
    const std::string alphabet = "0123456789012345678901234567890123456789..eE+-xXpPinfatyINF ,\t\r";
    char buf[64];
    for (int i = 0; i < 200000 * SWEEP; ++i) {
        std::string s;
        switch (rng() % 4) {
        case 0: {  // random junk from the number alphabet
            int len = static_cast<int>(rng() % 12);
            for (int k = 0; k < len; ++k) s += alphabet[rng() % alphabet.size()];
            break;
        }
        case 1: {  // any double, printed round-trip or in hex
            double x = from_bits(rng());
            std::snprintf(buf, sizeof buf, (rng() & 1) ? "%.17g" : "%a", x);
            s = buf;
            break;
        }
        case 2: {  // fixed notation as recorders write it
            std::uniform_real_distribution<double> d(-10, 10);
            std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(rng() % 10), d(rng));
            s = buf;
            break;
        }
        default: {  // scientific, with exponents across the whole range
            std::snprintf(buf, sizeof buf, "%.*e", static_cast<int>(rng() % 20),
                          std::ldexp(static_cast<double>(rng() % 1000000), static_cast<int>(rng() % 2200) - 1100));
            s = buf;
            break;
        }
        }
        expect_scan_like_libc(s);
        if (HasFatalFailure()) return;
    }
}

TEST(ScanLf, MatchesLibcOnRandomOddTokens) {
    std::mt19937_64 rng(20);
    const char *lead[] = {"", "", "", " ", "\t\n", "\r"};
    for (int i = 0; i < 200000 * SWEEP; ++i) {
        std::string s = lead[rng() % 6];
        s += odd::token(rng);
        if (rng() % 4 == 0) s += odd::token(rng);  // two run together
        expect_scan_like_libc(s);
        if (HasFatalFailure()) return;
    }
}

TEST(ScanD, MatchesLibc) {
    for (const char *t : {"0", "-1", "+12", "  7:", "\t-0x5", "+", "-", "+-3", "", " ", "a", "99999999999999999999",
                          "12.5", "1e3"})
        expect_scan_d_like_libc(t);
}

// ---- format_lf against snprintf ---------------------------------------

void expect_format_like_libc(double x) {
    char ref[400], got[400];
    int n = std::snprintf(ref, sizeof ref, "%lf", x);
    char *e = format_lf(got, x);
    ASSERT_EQ(std::string(got, e), std::string(ref, n)) << "bits " << hex(x);
}

TEST(FormatLf, MatchesLibcOnBoundaries) {
    std::vector<double> xs = {0.0, -0.0, 1.0, -1.0, 0.5, 1e-6, 5e-7, -5e-7, 4.9999999999999998e-7,
                              -1e-9, -1e-300, DBL_MIN, -DBL_MIN, DBL_TRUE_MIN, -DBL_TRUE_MIN, DBL_MAX, -DBL_MAX,
                              INFINITY, -INFINITY, NAN, -NAN, 0.0015, -2.5, 0.0078125, 0.0234375, 1.8446744073709552e13,
                              9.2233720368547758e18, 9007199254740993.0, 123456.1234565, 999999.9999995};
    // Around the edges of the fast paths: 2^63, the 64-bit product limit, and
    // the binades where the plain 64-bit shift starts and stops (2^44, 2^-11).
    for (double edge : {std::ldexp(1.0, 63), std::ldexp(1.0, 64) / 1e6, 1e6, 0.5e-6, std::ldexp(1.0, 44),
                        std::ldexp(1.0, 43), std::ldexp(1.0, -10), std::ldexp(1.0, -11), std::ldexp(1.0, -12)}) {
        xs.push_back(edge);
        xs.push_back(std::nextafter(edge, 0));
        xs.push_back(std::nextafter(edge, INFINITY));
    }
    // Exact ties of the sixth decimal are the odd multiples of 2^-7; pin both
    // sides of each, too.
    for (int m = -4001; m <= 4001; m += 2) {
        double t = m / 128.0;
        xs.push_back(t);
        xs.push_back(std::nextafter(t, -INFINITY));
        xs.push_back(std::nextafter(t, INFINITY));
    }
    for (double x : xs) expect_format_like_libc(x);
}

TEST(FormatLf, MatchesLibcOnRandomDoubles) {
    std::mt19937_64 rng(777);
    for (int i = 0; i < 1000000 * SWEEP; ++i) {
        double x;
        switch (rng() % 3) {
        case 0: x = from_bits(rng()); break;                                   // every exponent
        case 1: x = std::ldexp(static_cast<double>(rng() >> 11), -static_cast<int>(rng() % 80)); break;  // small values
        default: x = static_cast<double>(static_cast<std::int64_t>(rng() % 2000001) - 1000000) / 1e6; break;  // recorder data
        }
        if (rng() & 1) x = -x;
        expect_format_like_libc(x);
        if (HasFatalFailure()) return;
    }
}

// ---- format_shortest against std::to_chars ------------------------------

void expect_shortest_like_to_chars(double x) {
    char a[FORMAT_SHORTEST_MAX + 1], b[64];
    const std::string mine(a, format_shortest(a, x));
    const std::string lib(b, std::to_chars(b, b + sizeof b, x).ptr);
    ASSERT_EQ(mine, lib) << "bits " << std::hex << bits_of(x);
}

TEST(FormatShortest, MatchesToCharsOnBoundaries) {
    std::vector<double> xs = {0.0, -0.0, 1e-3, 1e-4, 0.00123, 1.0, 9.5, 99999, 100000, 100001, 120000, 999999.5,
                              1048575.999999999, 1048576.0, 0.1 + 0.2, 1.0 / 3, 5e-324, 1e308, INFINITY, -INFINITY,
                              NAN};
    for (double t : {1e-3, 1.0, 10.0, 1e5, 1e6, 1048576.0, 0.15136, 123.456789, 0.000999999999})
        for (double s : {t, std::nextafter(t, 0.0), std::nextafter(t, INFINITY)}) xs.push_back(s);
    for (double x : xs) {
        expect_shortest_like_to_chars(x);
        expect_shortest_like_to_chars(-x);
    }
}

TEST(FormatShortest, MatchesToCharsOnRandomValues) {
    std::mt19937_64 rng(4242);
    const double scales[] = {1, 10, 9.81, -2, 1000.0 / 98.5, 0.1, 1000.0 / 3, 2.5e-3};
    for (int i = 0; i < 2000000 * SWEEP; ++i) {
        double x;
        switch (rng() % 5) {
        case 0: x = from_bits(rng()); break;                                                   // every exponent
        case 1: x = std::ldexp(static_cast<double>(rng() >> 11), -static_cast<int>(rng() % 60) - 10); break;
        case 2:  // a reading of 3 to 6 decimals times a scale factor
            x = scales[rng() % 8] * (static_cast<double>(static_cast<std::int64_t>(rng() % 20000001) - 10000000) /
                                     std::pow(10.0, 3 + static_cast<int>(rng() % 4)));
            break;
        case 3: x = static_cast<double>(rng() % 5000000) * (rng() & 1 ? 0.001 : 0.0002); break;  // sample times
        default: x = static_cast<double>(rng() % 100000000000ull) / std::pow(10.0, static_cast<int>(rng() % 12)); break;
        }
        expect_shortest_like_to_chars(x);
        if (HasFatalFailure()) return;
    }
}

// ---- match_record against sscanf with the record format ---------------

std::string record_format(int nval) {
    std::string f = "+%d:%d:%lf";
    for (int k = 0; k < nval; ++k) f += " %lf";
    return f + " \n";
}

void expect_record_like_libc(const std::string &line, int nval) {
    double ref[MAX_FIELDS + 3], got[MAX_FIELDS];
    for (double &d : ref) d = kUntouched;
    for (double &d : got) d = kUntouched;
    int h, m, n = -1;
    double sec;
    double *r = ref;
    int rc = std::sscanf(line.c_str(), record_format(nval).c_str(), &h, &m, &sec, r, r + 1, r + 2, r + 3, r + 4,
                         r + 5, r + 6, r + 7, r + 8, r + 9, r + 10, r + 11, r + 12, r + 13, r + 14, r + 15, r + 16,
                         r + 17, r + 18, r + 19, r + 20);
    const char *rest = nullptr;
    int mine = match_record(line.c_str(), nval, got, 1, &rest);
    ASSERT_EQ(mine, rc) << "line [" << line << "] nval " << nval;
    for (int k = 0; k < nval; ++k)
        ASSERT_EQ(bits_of(got[k]), bits_of(ref[k])) << "line [" << line << "] field " << k;
    // The reader's own lines are padded, and read faster, value by value or
    // four at a time: the same result, stored a column apart.
    const std::vector<char> t = padded(line);
    for (auto way : {record_detail::match_record_padded_scalar, record_detail::match_record_padded_avx2}) {
        const char *how = way == record_detail::match_record_padded_scalar ? "padded" : "padded, AVX2";
        std::vector<double> col(static_cast<std::size_t>(MAX_FIELDS) * 3, kUntouched);
        const char *rest_p = nullptr;
        ASSERT_EQ(way(t.data(), nval, col.data(), 3, &rest_p), rc) << "line [" << line << "] " << how;
        for (int k = 0; k < nval; ++k)
            ASSERT_EQ(bits_of(col[static_cast<std::size_t>(k) * 3]), bits_of(ref[k]))
                << "line [" << line << "] field " << k << " " << how;
        if (rc == nval + 3) {
            ASSERT_EQ(rest_p - t.data(), rest - line.c_str()) << "line [" << line << "] " << how << ": the rest starts elsewhere";
        }
    }
    if (rc == nval + 3) {
        // Where the last field ends: the same format, every field but the
        // last skipped, and %n in place of the closing blanks.
        std::string f = "+%*d:%*d:%*lf";
        for (int k = 0; k < nval - 1; ++k) f += " %*lf";
        f += " %lf%n";
        double last;
        std::sscanf(line.c_str(), f.c_str(), &last, &n);
        ASSERT_EQ(rest - line.c_str(), n) << "line [" << line << "] nval " << nval << ": the rest starts elsewhere";
    }
}

TEST(MatchRecord, MatchesLibcOnTypicalAndBrokenLines) {
    const char *lines[] = {
        "+12:30:05.25 250 0.0123 -0.0456", "+12:30:05.25\t250\t0.0123\t-0.0456\r\n", "+0:0:0 1 2 3 4 5 6 7",
        "+12:30:05.25 250 0.0123", "12:30:05.25 250 0.0123 -0.0456", " +12:30:05.25 250 1 2", "", "\n", "+",
        "+ ", "+-", "+12", "+12:", "+12 :30:5 1 2", "+12: 30: 5 1 2", "+1:2:3", "+1:2:3 ", "+1:2:x 1 2",
        "+1:2:3 4 abc 5", "+1:2:3 4 1e 5", "+1:2:3 4 0x1p3 inf nan", "+1:2:3 4 1,5 2", "+1:2:3.4.5 6 7",
        "+99999999999:2:3 4 5 6", "+1:2:3 4 5 6 7 8 9 extra columns", "+1:2:3\v4\f5\r6",
        // odd seconds: consumed as scanf does, so the next field starts (or fails) where glibc's does
        "+14:52:0Xp 140 1 2", "+14:52:0x 140 1 2", "+14:52:0x. 140 1 2", "+14:52:0x.p1 140 1 2", "+1:2:0x1p 3 4",
        "+1:2:0x1p+ 3 4", "+1:2:1e 3 4", "+1:2:1e+ 3 4", "+1:2:1e+x 3 4", "+1:2:nan( 3 4", "+1:2:nan(1) 3 4",
        "+1:2:infinity 3 4", "+1:2:infinit 3 4", "+1:2:INF 3 4", "+1:2:- 3 4", "+1:2:. 3 4", "+1:2:-.e 3 4",
        "+1:2:0x1.8p3\t3\t4", "+1:2:3e 4 5", "+1:2:0x1p-1075 3 4",
        // odd values, in the stamp and the data columns
        "+1:2:3 0x.p1 5 6", "+1:2:3 4 0x.p1 6", "+1:2:3 4 0Xp 6", "+1:2:3 4 0x 6", "+1:2:3 4 1e+ 6",
        "+1:2:3 4 1e+\t6", "+1:2:3 4 5 nan(", "+1:2:3 4 nan() 6", "+1:2:3 4 -nan(1) 6", "+1:2:3 4 infinity 6",
        "+1:2:3 4 infinityinf 6", "+1:2:3 4 InFiNiTe 6", "+1:2:3 4 - 6", "+1:2:3 4 . 6", "+1:2:3 4 +.e5 6",
        "+1:2:3 4 0x1.fffffffffffff8p1023 6", "+1:2:3 4 0x1p-1074 -0x1p-1076", "+1:2:3 4 1e-400 -1e400",
        "+1:2:3 1e5.5 6 7", "+1:2:3 4 5 6 7 0x1p", "+1:2:3 4 5 6 7 nan(",
    };
    for (const char *l : lines)
        for (int nval : {1, 2, 3, 5, 21}) expect_record_like_libc(l, nval);
}

// Usual lines of the recorders, each with every byte in turn replaced by
// each byte value, dropped, or doubled: whatever the edit makes of a token
// (another shape, a token cut or run into the next, a stray character),
// the lines are read as scanf reads them.
TEST(MatchRecord, MatchesLibcOnEveryOneByteEditOfUsualLines) {
    const char *lines[] = {
        "+14:02:10.000 0 0.015136 -0.001532 9.656000 -0.000001",
        "+00:00:00.000200 0.2 -7.424000e-03 3.315900e-02 -1.222000e+01 5.000000e-16",
        "+23:59:59.999 86399999 -0.5 123.4567891 1e5 -0\r",
    };
    for (const char *base : lines) {
        const std::string l = base;
        for (std::size_t i = 0; i < l.size(); ++i) {
            for (int c = 1; c < 256; ++c) {
                std::string e = l;
                e[i] = static_cast<char>(c);
                expect_record_like_libc(e, 5);
                if (HasFatalFailure()) return;
            }
            expect_record_like_libc(l.substr(0, i) + l.substr(i + 1), 5);
            expect_record_like_libc(l.substr(0, i + 1) + l.substr(i), 5);
            if (HasFatalFailure()) return;
        }
    }
}

TEST(MatchRecord, MatchesLibcOnOddTokensInEveryPlace) {
    std::mt19937_64 rng(22);
    const char *seps[] = {" ", "\t", "  ", ""};
    for (int i = 0; i < 40000 * SWEEP; ++i) {
        // Clock, stamp and values: each an odd token now and then.
        std::string l = "+";
        l += std::to_string(rng() % 24) + ":" + std::to_string(rng() % 60) + ":";
        l += rng() % 3 ? std::to_string(rng() % 60) + ".5" : odd::token(rng);
        const int nfield = static_cast<int>(rng() % 8);
        for (int k = 0; k < nfield; ++k) {
            l += seps[rng() % 4];
            l += rng() % 3 ? std::to_string(static_cast<int>(rng() % 2001) - 1000) + ".25" : odd::token(rng);
        }
        if (rng() % 2) l += "\r\n";
        expect_record_like_libc(l, 1 + static_cast<int>(rng() % 8));
        if (HasFatalFailure()) return;
    }
}

TEST(MatchRecord, MatchesLibcOnRandomLines) {
    std::mt19937_64 rng(4242);
    const char *seps[] = {" ", "\t", "  ", " \t", "\r", ""};
    const char *vals[] = {"0.0123", "-1.234567e-03", "5", "1e", "abc", "inf", "-nan", "0x1.8p1", ".", "+.5", "9,81", "-0"};
    char buf[48];
    for (int i = 0; i < 20000 * SWEEP; ++i) {
        std::string l = (rng() % 10) ? "+" : "";
        l += std::to_string(rng() % 24) + ":" + std::to_string(rng() % 60) + ":";
        std::snprintf(buf, sizeof buf, "%.3f", (rng() % 60000) / 1000.0);
        l += buf;
        int nfield = static_cast<int>(rng() % 23);
        for (int k = 0; k < nfield; ++k) {
            l += seps[rng() % 6];
            if (rng() % 8) {
                std::snprintf(buf, sizeof buf, (rng() & 1) ? "%.6f" : "%.6e", ((int)(rng() % 2000001) - 1000000) / 1e6);
                l += buf;
            } else {
                l += vals[rng() % 12];
            }
        }
        if (rng() % 2) l += "\r\n";
        expect_record_like_libc(l, 1 + static_cast<int>(rng() % MAX_FIELDS));
        if (HasFatalFailure()) return;
    }
}

// ---- Answers: read_long against fscanf("%ld") on the same bytes ---------

void expect_read_long_like_libc(const std::string &text) {
    std::string a = text, b = text;  // fmemopen wants writable buffers
    std::FILE *fa = fmemopen(a.data(), a.size() ? a.size() : 1, "r");
    std::FILE *fb = fmemopen(b.data(), b.size() ? b.size() : 1, "r");
    if (text.empty()) {
        std::fgetc(fa);
        std::fgetc(fb);
    }
    long ref = 12345, got = 12345;
    const int rc = std::fscanf(fa, "%ld", &ref);
    const bool ok = read_long(fb, got);
    EXPECT_EQ(ok, rc == 1) << "[" << text << "]";
    EXPECT_EQ(got, ref) << "[" << text << "]";
    EXPECT_EQ(std::ftell(fb), std::ftell(fa)) << "[" << text << "] stops elsewhere";
    // what is left is the same for the next question
    EXPECT_EQ(std::fgetc(fb), std::fgetc(fa)) << "[" << text << "]";
    std::fclose(fa);
    std::fclose(fb);
}

TEST(Answers, ReadLongMatchesLibc) {
    for (const char *t : {"20", "  7\n", "-3 x", "+4", "0021", "abc", "-x", "+-1", "- 1", "", " ", "12abc", "1.5",
                          "9223372036854775807", "9223372036854775808", "-9223372036854775808",
                          "-9223372036854775809", "99999999999999999999999", "4294967298", "\t\n\v\f\r5"})
        expect_read_long_like_libc(t);
    std::mt19937_64 rng(99);
    const std::string alphabet = "0123456789+- \tx.";
    for (int i = 0; i < 20000 * SWEEP; ++i) {
        std::string t;
        const int len = static_cast<int>(rng() % 25);
        for (int k = 0; k < len; ++k) t += alphabet[rng() % alphabet.size()];
        expect_read_long_like_libc(t);
        if (HasFailure()) return;
    }
}

// What a real answer was when glibc itself read it: strtod and sscanf
// ("%lf%n") both take the whole word.
bool libc_parse_real(const std::string &word, double &out) {
    const char *s = word.c_str();
    if (*s == '\0') return false;
    char *end = nullptr;
    const double v = std::strtod(s, &end);
    double sv;
    int n = -1;
    if (*end != '\0' || std::sscanf(s, "%lf%n", &sv, &n) != 1 || static_cast<std::size_t>(n) != word.size())
        return false;
    out = v;
    return true;
}

void expect_parse_real_like_libc(const std::string &w) {
    double ref = kUntouched, got = kUntouched;
    const bool rok = libc_parse_real(w, ref);
    ASSERT_EQ(parse_real(w, got), rok) << "[" << w << "]";
    EXPECT_EQ(bits_of(got), bits_of(ref)) << "[" << w << "]";
}

TEST(Answers, RealsMatchLibc) {
    for (const char *t : kTokens) expect_parse_real_like_libc(t);
    for (const char *t : odd::cases) expect_parse_real_like_libc(t);
    expect_parse_real_like_libc(std::string("1\0", 2));
    std::mt19937_64 rng(21);
    for (int i = 0; i < 100000 * SWEEP; ++i) {
        expect_parse_real_like_libc(odd::token(rng));
        if (HasFatalFailure()) return;
    }
}

TEST(Answers, RealsMustBeWholeNumbers) {
    struct {
        const char *word;
        bool ok;
        double value;
    } cases[] = {{"9.81", true, 9.81}, {"-2", true, -2}, {"1e3", true, 1000}, {"+.5", true, 0.5}, {"0x10", true, 16},
                 {"9,81", false, 0}, {"abc", false, 0}, {"1e", false, 0}, {"1.5x", false, 0}, {"", false, 0},
                 {"nan(1)", false, 0}, {"0x", false, 0}, {"0x.", false, 0}, {"0x1p", false, 0}, {"infinity", true, INFINITY},
                 {"-INF", true, -INFINITY}, {"infinit", false, 0}, {"1e+", false, 0}, {"0x1.8p1", true, 3}};
    for (const auto &c : cases) {
        double v = -1;
        EXPECT_EQ(parse_real(c.word, v), c.ok) << c.word;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.word;
        }
    }
}

}  // namespace

// The product of a reading and a factor as written: exact for short
// decimals, the binary product beyond them, signs and zeros as they are.
TEST(DecimalProduct, ShortDecimalsExactElseBinary) {
    struct {
        double raw, scale, want;
    } cases[] = {
        {0.00018, 10, 0.0018},           // binary: 0.0018000000000000002
        {-0.123456, 9.81, -1.21110336},
        {0.12341, -9.81, -1.2106521},    // binary: -1.2106521000000001
        {9, 0.001, 0.009},               // a record's number x an interval
        {2097152, 0.001, 2097.152},      // a whole number beyond 2^20
        {0.1, 3, 0.3},                   // binary: 0.30000000000000004
        {0.123456789, 123.456789, 0.123456789 * 123.456789},  // 18 digits: binary
        {1e-16, 10, 1e-16 * 10},         // below the decimals' range: binary
        {1e-10, 10, 1e-9},               // binary: 1.0000000000000001e-09
        {4390157.3, 7, 30731101.1},      // a reading beyond 2^20: binary 30731101.099999998
        {73842305.9, 0.1, 7384230.59},   // binary 7384230.590000001
        {2481436.3793, 0.1, 248143.63793},
        {137.296402921467, 0.1, 13.7296402921467},  // 12 decimals, 15 digits
        {1234567.1234567, 1.23, 1234567.1234567 * 1.23},  // 16 digits: binary
        {10, 10.1010101010101, 101.010101010101},  // 1010101010101010: 15 digits and a zero
        {3e10, 2e10, 6e20},              // whole numbers, zeros beyond the point
        {0.000123456789012345, 10, 0.000123456789012345 * 10},  // 18 decimals: binary
        {0.0, 9.81, 0.0},
        {-0.0, 9.81, -0.0},
        {1.5, 1e300, 1.5e300},           // a factor no short decimal: binary
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.raw) + " x " + std::to_string(c.scale));
        const double got = decimal_product(c.raw, c.scale, decimal_of(c.scale));
        EXPECT_EQ(std::memcmp(&got, &c.want, sizeof got), 0) << got << " want " << c.want;
    }
}
