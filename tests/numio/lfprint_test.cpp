// The channel-line printers against the C library: print_lf byte for byte
// as snprintf("%lf"), and whole columns, one value at a time and four a
// step, as the lines printf would write.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bits.h"
#include "lfprint.h"

namespace {

using lfprint_detail::print_column_avx2;
using lfprint_detail::print_column_scalar;

std::string libc_lf(double x) {
    char b[FORMAT_LF_MAX + 8];
    const int n = std::snprintf(b, sizeof b, "%lf", x);
    return std::string(b, static_cast<std::size_t>(n));
}

std::string hex(double x) {
    char b[64];
    std::snprintf(b, sizeof b, "%a (%016llx)", x, static_cast<unsigned long long>(bits_of(x)));
    return b;
}

void expect_print_like_libc(double x) {
    char got[FORMAT_LF_MAX + 8];
    std::memset(got, '#', sizeof got);
    char *e = print_lf(got, x);
    ASSERT_EQ(std::string(got, e), libc_lf(x)) << hex(x);
    for (std::size_t i = FORMAT_LF_MAX; i < sizeof got; ++i) ASSERT_EQ(got[i], '#') << "wrote past its room: " << hex(x);
}

// x and its neighbours, k doubles either way.
void add_around(std::vector<double> &xs, double x, int k = 3) {
    xs.push_back(x);
    double lo = x, hi = x;
    for (int i = 0; i < k; ++i) {
        lo = std::nextafter(lo, -INFINITY);
        hi = std::nextafter(hi, INFINITY);
        xs.push_back(lo);
        xs.push_back(hi);
    }
}

// The values where the fast paths' arguments are tight: exact ties of the
// sixth decimal (odd multiples of 2^-7) and the doubles next to them, the
// nearest doubles to the other half-way points, carries into a new integer
// digit, both magnitude limits (2^52 / 10^6 for one value, 10^8 for four a
// step), zeros, subnormals, and what is not a number.
std::vector<double> edge_values() {
    std::vector<double> xs = {0.0, DBL_MIN, DBL_TRUE_MIN, 4 * DBL_TRUE_MIN, DBL_MAX, INFINITY, NAN, 5e-7, 1.5e-6,
                              0.0015, 2.5, 1e-300, 1e300};
    for (int m = 1; m <= 4001; m += 2) add_around(xs, m / 128.0, 2);
    // ... up to the limit, |x| = 2^52 / 10^6: odd m / 128 below 2^59 / 10^6
    for (double m : {1e9, 1e11, 1.28e10, std::floor(0x1p59 / 1e6)})
        for (double d : {-3.0, -1.0, 1.0, 3.0}) add_around(xs, (std::floor(m / 2) * 2 + d) / 128.0, 2);
    // Half-way points that are not doubles: (h + 1/2) / 10^6, rounded.
    for (double h : {0.0, 1.0, 7.0, 12344.0, 999999.0, 123456789.0, 9.81e9, 4.5e12, 1e14 - 1, 1e14, 4.5e15 - 1})
        add_around(xs, (h + 0.5) / 1e6, 4);
    // Carries: 10^k - 5e-7 rounds up to 10^k.
    for (int k = 0; k <= 10; ++k) add_around(xs, std::pow(10.0, k) - 5e-7, 4);
    for (double limit : {0x1p52 / 1e6, 1e8, 1e14 / 1e6, 0x1p52 / 1e6 - 0.5e-6, 4294.967296, 4294967296.0})
        add_around(xs, limit, 8);
    const std::size_t n = xs.size();
    for (std::size_t i = 0; i < n; ++i) xs.push_back(-xs[i]);
    return xs;
}

}  // namespace

namespace {

// ---- print_lf -----------------------------------------------------------

TEST(PrintLf, MatchesLibcAtTheEdges) {
    for (double x : edge_values()) {
        expect_print_like_libc(x);
        if (HasFatalFailure()) return;
    }
}

// Every six-decimal fraction, behind integer parts of every length the
// fast path writes from its digit word (one to eight digits) and beyond.
TEST(PrintLf, MatchesLibcOnEveryDecimalPart) {
    static const double ips[] = {0, 7, 42, 123, 9999, 98765, 123456, 9999999, 99999999, 123456789, 4503599626};
    int i = 0;
    for (int fp = 0; fp < 1000000; ++fp) {
        const double ip = ips[i++ % (sizeof ips / sizeof ips[0])];
        expect_print_like_libc((ip * 1e6 + fp) / 1e6);
        if (HasFatalFailure()) return;
    }
}

// Scale factors of recorders: powers of ten and others.
const double kScales[] = {1.0, 10.0, 9.81, 1000.0 / 98.5, 0.1, 2.5, 100.0, 1000.0, 1.0 / 3.0, 0.001, 12345.678, 1e6};

double random_value(std::mt19937_64 &rng) {
    double x;
    switch (rng() % 5) {
    case 0: x = from_bits(rng()); break;  // every exponent
    case 1: x = std::ldexp(static_cast<double>(rng() >> 11), static_cast<int>(rng() % 100) - 120); break;  // near the fast range
    case 2: x = from_bits(rng() & ((std::uint64_t{1} << 52) - 1)); break;  // subnormals
    default:  // recorder data: six decimals times a scale factor
        x = kScales[rng() % (sizeof kScales / sizeof kScales[0])] *
            (static_cast<double>(static_cast<std::int64_t>(rng() % 20000001) - 10000000) / 1e6);
        break;
    }
    return (rng() & 1) ? -x : x;
}

TEST(PrintLf, MatchesLibcOnRandomDoubles) {
    std::mt19937_64 rng(4242);
    for (int i = 0; i < 1000000 * SWEEP; ++i) {
        expect_print_like_libc(random_value(rng));
        if (HasFatalFailure()) return;
    }
}

// ---- whole columns ------------------------------------------------------

using printer = int (*)(const lf_column &, int, char **, const char *);

// A column as the writer hands it over: the time text made as the batch
// makes it, " <time> " a row.
struct column_fixture {
    std::vector<char> times;
    std::vector<unsigned> tpos;
    std::vector<double> raw;
    double scale;

    column_fixture(const std::vector<double> &t, std::vector<double> values, double s) : raw(std::move(values)), scale(s) {
        char b[FORMAT_LF_MAX + 8];
        for (double x : t) {
            tpos.push_back(static_cast<unsigned>(times.size()));
            times.push_back(' ');
            times.insert(times.end(), b, format_lf(b, x));
            times.push_back(' ');
        }
        tpos.push_back(static_cast<unsigned>(times.size()));
        times.resize(times.size() + 16, '~');  // the printers read 16 bytes from a row's start
    }
    lf_column col() const { return {times.data(), tpos.data(), raw.data(), scale, static_cast<int>(raw.size())}; }

    // The lines printf would write for rows row..
    std::string expected(std::size_t row = 0) const {
        std::string s;
        for (std::size_t r = row; r < raw.size(); ++r)
            s += std::string(times.data() + tpos[r], times.data() + tpos[r + 1]) + libc_lf(scale * raw[r]) + LINE_END;
        return s;
    }

    // The text of rows row.. through a buffer that fills after `cap` bytes
    // (then emptied, as a full channel buffer is written out).
    std::string print(printer p, std::size_t cap, int row = 0) const {
        std::vector<char> buf(cap + LF_COLUMN_ROOM + 64, '#');
        std::string s;
        const lf_column c = col();
        do {
            char *o = buf.data();
            const int next = p(c, row, &o, buf.data() + cap);
            for (std::size_t i = cap + LF_COLUMN_ROOM; i < buf.size(); ++i) {
                if (buf[i] != '#') ADD_FAILURE() << "wrote past the room after stop, from row " << row;
            }
            EXPECT_TRUE(next > row || (next == row && row == c.n)) << "no progress at row " << row;
            if (next <= row) break;
            s.append(buf.data(), o);
            row = next;
        } while (row < c.n);
        return s;
    }
};

std::vector<double> times_of(std::size_t n, std::mt19937_64 &rng) {
    std::vector<double> t(n);
    const double dt = 0.0002;
    for (std::size_t c = 0; c < n; ++c) t[c] = static_cast<double>(c) * dt;
    // Now and then a time whose text is longer than 16 bytes, or negative.
    for (std::size_t c = 0; c < n; ++c)
        if (rng() % 7 == 0) t[c] = (rng() & 1) ? -t[c] : 1e13 * static_cast<double>(rng() % 100000);
    return t;
}

std::vector<printer> printers() {
    std::vector<printer> ps = {print_column_scalar};
    if (have_avx2()) ps.push_back(print_column_avx2);
    return ps;
}

// Every length (every remainder of four, the vector steps and the rows
// after them), buffers that fill after any line, and values that the
// vector step must hand to the scalar code: ties, large values, NaN.
TEST(PrintColumn, MatchesLibcAtEveryLengthAndBufferEdge) {
    std::mt19937_64 rng(99);
    const std::vector<double> edges = edge_values();
    for (std::size_t n = 0; n <= 41; ++n) {
        for (int mix = 0; mix < 3; ++mix) {
            std::vector<double> v(n);
            for (double &x : v) {
                if (mix == 0)
                    x = static_cast<double>(static_cast<std::int64_t>(rng() % 2000001) - 1000000) / 1e6;
                else if (mix == 1 || rng() % 4 == 0)
                    x = edges[rng() % edges.size()];
                else
                    x = random_value(rng);
            }
            const column_fixture f(times_of(n, rng), v, kScales[rng() % (sizeof kScales / sizeof kScales[0])]);
            const std::string want = f.expected();
            for (printer p : printers())
                for (std::size_t cap : {std::size_t{0}, std::size_t{25}, std::size_t{70}, std::size_t{1} << 16}) {
                    ASSERT_EQ(f.print(p, cap), want) << "rows " << n << " mix " << mix << " buffer " << cap
                                                     << (p == print_column_scalar ? " scalar" : " avx2");
                    // From a later row on, as after a buffer was written out.
                    if (n > 3) {
                        ASSERT_EQ(f.print(p, cap, 3), f.expected(3)) << "rows " << n << " mix " << mix << " from row 3";
                    }
                }
        }
    }
}

// Every edge value in each place of a group of four, beside ordinary
// readings, under the scales that leave it as it is or move it a decimal:
// a group the vector step takes must not hold a value it cannot write (a
// product just below 10^14 that rounds up to it), nor hand over one it can.
TEST(PrintColumn, EdgeValuesInEveryPlaceOfAGroup) {
    std::mt19937_64 rng(7);
    const std::vector<double> edges = edge_values();
    for (double scale : {1.0, 10.0, 0.1, 9.81}) {
        std::vector<double> v;
        for (double e : edges)
            for (int place = 0; place < 4; ++place)
                for (int j = 0; j < 4; ++j)
                    v.push_back(j == place ? e : static_cast<double>(static_cast<std::int64_t>(rng() % 2000001) - 1000000) / 1e6);
        const column_fixture f(times_of(v.size(), rng), v, scale);
        const std::string want = f.expected();
        for (printer p : printers())
            ASSERT_EQ(f.print(p, std::size_t{1} << 16), want)
                << "scale " << scale << (p == print_column_scalar ? " scalar" : " avx2");
    }
}

// Long columns of each kind, both ways, as printf would write them.
TEST(PrintColumn, BothWaysMatchLibcOnLongColumns) {
    std::mt19937_64 rng(2024);
    for (double scale : kScales) {
        for (int kind = 0; kind < 3; ++kind) {
            std::vector<double> v(4099);
            for (double &x : v) {
                const double reading = static_cast<double>(static_cast<std::int64_t>(rng() % 20000001) - 10000000) / 1e6;
                x = kind == 0 ? reading : kind == 1 ? random_value(rng) : reading * 1e-7 * static_cast<double>(rng() % 3);
            }
            const column_fixture f(times_of(v.size(), rng), v, scale);
            const std::string want = f.expected();
            for (printer p : printers())
                ASSERT_EQ(f.print(p, std::size_t{3} << 16), want)
                    << "scale " << scale << " kind " << kind << (p == print_column_scalar ? " scalar" : " avx2");
        }
    }
}

// TARNVEL_NO_AVX2=1 keeps the program to the scalar way (the suite runs
// once without it and once with it).
TEST(PrintColumn, TakesTheAvx2WayUnlessTurnedOff) {
    const char *off = std::getenv("TARNVEL_NO_AVX2");
    const bool turned_off = off && std::strcmp(off, "1") == 0;
    EXPECT_EQ(use_avx2(), have_avx2() && !turned_off);
    std::mt19937_64 rng(5);
    std::vector<double> v(1001);
    for (double &x : v) x = random_value(rng);
    const column_fixture f(times_of(v.size(), rng), v, 9.81);
    EXPECT_EQ(f.print(print_column, 4096), f.expected());
}

// NaN factors: the product shows the NaN of the scale when both are NaN,
// as the plain C program (and an x86 multiplication of the scale by the
// value) has it, whichever way the compiler orders the operands.
TEST(PrintColumn, NaNProductsKeepTheScalesSign) {
    const double nan = std::fabs(NAN), mnan = -std::fabs(NAN);
    struct nan_case {
        double scale, raw;
        const char *text;
    } cases[] = {{nan, mnan, "nan"}, {mnan, nan, "-nan"}, {nan, 2.0, "nan"}, {mnan, 2.0, "-nan"},
                 {2.0, mnan, "-nan"}, {-2.0, nan, "nan"}, {mnan, mnan, "-nan"}, {nan, nan, "nan"}};
    for (const nan_case &c : cases) {
        const column_fixture f(std::vector<double>(5, 0.0), std::vector<double>(5, c.raw), c.scale);
        std::string line = std::string(" 0.000000 ") + c.text + LINE_END, want;
        for (int i = 0; i < 5; ++i) want += line;
        for (printer p : printers())
            EXPECT_EQ(f.print(p, 4096), want) << "scale " << c.scale << " value " << c.raw;
    }
}

}  // namespace
