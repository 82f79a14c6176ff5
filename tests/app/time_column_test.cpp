// The time column on the stamps users' recorders really write: a long start
// without stamps, a clock far from zero (milliseconds since 1970), run end
// to end with no controlling terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "testutil.h"

namespace fs = std::filesystem;
using namespace testutil;

namespace {

// The channel file's times, as written.
std::vector<std::string> times_of(const fs::path &p) {
    std::ifstream in(p);
    std::vector<std::string> t;
    for (std::string time, value; in >> time >> value;) t.push_back(time);
    return t;
}

std::string run_in(const fs::path &work, const std::vector<std::string> &args) {
    run_options o;
    o.args = args;
    spit(work / "empty", "");
    EXPECT_EQ(run_tarnvel(work, work / "empty", work / "out", o), 0) << slurp(work / "out");
    return slurp(work / "out");
}

}  // namespace

// More lines without a stamp than the rows held back while the interval is
// sought (the file is then read ahead), then stamps 2 ms apart from 1000 ms
// with one 10 ms step: every row's time is where its stamp puts it, and
// the warning names the line of the step and its time.
TEST(TimeColumn, StampsAfterALongStartWithout) {
    const fs::path work = fresh_scratch("late-first-stamp");
    const int unstamped = 40000, stamped = 300, step_at = 100;
    {
        std::FILE *f = std::fopen((work / "rec.txt").c_str(), "w");
        std::fputs("header\n", f);
        for (int i = 0; i < unstamped; ++i) std::fputs("+10:00:00.000 - 0.5\n", f);
        for (int i = 0; i < stamped; ++i) std::fprintf(f, "+10:00:00.000 %d 0.5\n", 1000 + 2 * i + (i >= step_at ? 8 : 0));
        std::fclose(f);
    }
    const long gap_line = 1 + unstamped + step_at + 1;  // header, the lines without, then the stamped ones
    for (const bool stamps : {false, true}) {
        SCOPED_TRACE(stamps ? "--time=stamps" : "counted");
        std::vector<std::string> args = {"-c1", "-s1", "--start=zero", "--scale=1", "rec.txt", "acc"};
        if (stamps) args.insert(args.begin(), "--time=stamps");
        const std::string said = run_in(work, args);
        const std::vector<std::string> t = times_of(work / "acc.1");
        ASSERT_EQ(t.size(), static_cast<std::size_t>(unstamped + stamped));
        // The first stamped row, and the rows on either side of the step.
        const std::size_t first = unstamped, at = unstamped + step_at;
        EXPECT_EQ(t[first - 1], "79.998000");
        EXPECT_EQ(t[first], "80.000000");
        EXPECT_EQ(t[at - 1], "80.198000");
        EXPECT_EQ(t[at], stamps ? "80.208000" : "80.200000");
        char want[160];
        std::snprintf(want, sizeof want, "the first is at line %ld of rec.txt, time %s s: 10.000000 ms", gap_line,
                      t[at].c_str());
        EXPECT_NE(said.find(want), std::string::npos) << said;
    }
}

// Stamps in milliseconds since 1970, 0.2 ms apart: the interval is 0.2 ms,
// not what the doubles' coarse last place makes of one step (0.199951),
// and the time column keeps to the stamps over the whole run.
TEST(TimeColumn, EpochMilliseconds) {
    const fs::path work = fresh_scratch("epoch-ms");
    const int rows = 50000;
    {
        std::FILE *f = std::fopen((work / "rec.txt").c_str(), "w");
        std::fputs("header\n", f);
        const long long base = 17330000000000LL;  // tenths of a millisecond
        for (int i = 0; i < rows; ++i) {
            const long long t = base + 2LL * i;
            std::fprintf(f, "+10:00:00.000 %lld.%lld %d\n", t / 10, t % 10, i % 3);
        }
        std::fclose(f);
    }
    const std::string said = run_in(work, {"-c1", "-s1", "--start=zero", "--scale=1", "rec.txt", "acc"});
    EXPECT_NE(said.find("Sample interval: 0.2 ms (5000 samples/s), 50000 records, 10 s"), std::string::npos) << said;
    EXPECT_EQ(said.find("drifts"), std::string::npos) << said;
    const std::vector<std::string> t = times_of(work / "acc.1");
    ASSERT_EQ(t.size(), static_cast<std::size_t>(rows));
    EXPECT_EQ(t.back(), "9.999800");
}
