// The checks' fast ways (with AVX2 the sums four lanes in one register and
// the counting by code four samples a step; a batch that comes near
// neither extreme passed over by the kept extremes) against their plain
// ways: the same recordings fed both ways must leave every summary the
// same to the bit, every level counted alike, the same report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "checks.h"
#include "checks_feed.h"
#include "checks_internal.h"

using namespace checks_detail;

namespace {

constexpr int NCH = 8;

std::uint64_t bits(double x) {
    std::uint64_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

// What a run of the checks leaves: each channel's summary in words and
// bits, then the report.
std::string fed(bool plain, std::int64_t rows, const std::function<double(int, std::int64_t)> &value,
                const std::function<bool(int, std::int64_t)> &supplied) {
    plain_ways = plain;
    checks_feed f(NCH, rows);
    for (int k = 1; k <= NCH; ++k) f.rec.scale[static_cast<std::size_t>(k)] = k % 3 == 0 ? -2.5 : 9.81;
    f.checks->begin(f.rec);
    f.checks->timed(f.column);
    for (std::int64_t row0 = 0; row0 < rows; row0 += BATCH) {
        batch &b = f.b;
        b.row0 = row0;
        b.n = static_cast<int>(std::min<std::int64_t>(BATCH, rows - row0));
        for (int r = 0; r < b.n; ++r) {
            const std::int64_t row = row0 + r;
            b.stamp[r] = static_cast<double>(row);
            b.time[r] = f.column.time_of(row);
            int got = 0;
            while (got < NCH && supplied(got + 1, row)) ++got;
            b.supplied[r] = static_cast<unsigned char>(got + 1);
            for (int k = 1; k <= NCH; ++k) b.val[k][r] = value(k, row);
        }
        const std::string *failed = nullptr;
        f.checks->channels(b, 1, NCH, &failed);
        f.checks->rows(b, &failed);
    }
    plain_ways = false;
    std::string out;
    auto put = [&](const char *what, std::uint64_t v) { out += std::string(what) + "=" + std::to_string(v) + " "; };
    auto put_level = [&](const level &L) {
        put("raw", bits(L.raw));
        put("count", static_cast<std::uint64_t>(L.count));
        put("entries", static_cast<std::uint64_t>(L.entries));
        put("first", static_cast<std::uint64_t>(L.first_row));
        put("det", static_cast<std::uint64_t>(L.det + 1));
    };
    for (int k = 1; k <= NCH; ++k) {
        const channel_summary &cs = summary[k];
        const channel_stats st = stats_of_channel(k);
        out += "\nchannel " + std::to_string(k) + ": ";
        for (double x : {st.min, st.max, st.mean, st.rms, st.sd}) put("stat", bits(x));
        for (long double x : {cs.sum, cs.sum_c, cs.sq, cs.sq_c}) put("sum", bits(static_cast<double>(x)));
        put("nums", static_cast<std::uint64_t>(cs.nums));
        put("hirow", static_cast<std::uint64_t>(cs.hi.row));
        put("lorow", static_cast<std::uint64_t>(cs.lo.row));
        put("wide", cs.wide);
        if (!cs.wide) {
            for (int i = 0; i < cs.nfew; ++i) put_level(cs.few[i]);
        } else {
            for (const side &sd : cs.ends) {
                put("kept", static_cast<std::uint64_t>(sd.n));
                for (int i = 0; i < sd.n; ++i) put_level(sd.pool[sd.slot[i]]);
            }
        }
        for (const detail &d : cs.det) {
            put("returns", static_cast<std::uint64_t>(d.returns));
            put("least", bits(d.least_in));
            put("spans", static_cast<std::uint64_t>(d.spans));
            for (const auto &side_from : d.from)
                for (std::int32_t x : side_from) put("from", static_cast<std::uint64_t>(x));
        }
    }
    return out + "\n" + report_channels();
}

}  // namespace

// Recordings that take every turn of the two ways: a converter's codes
// (counted by code) with the odd sample no code holds, not supplied, NaN,
// infinite or -0; codes beyond 32 bits; a new value arriving late; many
// values (the kept extremes); a new largest value on every row; lengths
// that are no multiple of four.
TEST(Ways, FastAndPlainAgreeToTheBit) {
    std::mt19937_64 rng(2026);
    std::normal_distribution<double> g(0.0, 1.0);
    std::vector<double> noise(1 << 16), odd(1 << 16);
    for (double &x : noise) x = g(rng);
    for (double &x : odd) x = std::uniform_real_distribution<double>(0.0, 1.0)(rng);
    auto at = [&](const std::vector<double> &v, int k, std::int64_t row) {
        return v[static_cast<std::size_t>((row * 7 + k * 1237) & 0xffff)];
    };
    const double code = 0.078125;
    const std::function<double(int, std::int64_t)> value = [&](int k, std::int64_t row) -> double {
        const double n = at(noise, k, row), u = at(odd, k, row);
        switch (k) {
        case 1: return code * std::nearbyint(4.0 * n);  // an 8-bit converter, a few codes
        case 2: {                                      // the same with the odd sample of every kind
            const double c = code * std::nearbyint(3.0 * n);
            if (u < 0.001) return NAN;
            if (u < 0.0015) return u < 0.00125 ? INFINITY : -INFINITY;
            if (u < 0.003) return -0.0;
            if (u < 0.004) return c + code / 3;  // between codes
            return std::fmin(0.3, c);              // and clipped
        }
        case 3: return 1e-3 * std::nearbyint(3e4 * n) / 1e1;  // values too many for the few
        case 4: return -5.0 + 1e-5 * static_cast<double>(row) + 1e-6 * (n > 0.0);  // rising
        case 5: return row < 30000 ? 0.5 * std::nearbyint(2.0 * n) : 0.25 * std::nearbyint(4.0 * n);  // a finer step late
        case 6:  // codes beyond 32 bits, none a multiple of 512; the first held later
            return row > 0 && row < 2 * BATCH ? 3e9 + 1.0 + std::fabs(std::nearbyint(5.0 * n)) : 3e9 + 1.0;
        case 7: return n > 2.5 ? 1.0 : row == 0 || u < 0.01 ? -0.0 : 0.0;  // two levels, the lower one written -0 at times
        default: return 1e-6 * std::nearbyint(1e6 * n * 0.01);
        }
    };
    const std::function<bool(int, std::int64_t)> supplied = [&](int k, std::int64_t row) {
        // a line short of its last value now and then in the first batch
        // (a batch where any line is short is counted by the table)
        return !(k == NCH && row < BATCH && row % 997 == 5);
    };
    for (std::int64_t rows : {std::int64_t{1}, std::int64_t{7}, std::int64_t{BATCH + 3}, std::int64_t{61237}}) {
        const std::string plain = fed(true, rows, value, supplied);
        const std::string vec = fed(false, rows, value, supplied);
        EXPECT_EQ(plain, vec) << rows << " rows";
    }
}
