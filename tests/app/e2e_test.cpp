// The program end to end: run in a scratch folder with prepared answers on
// standard input and no controlling terminal (so the key wait returns at
// once), then compare the transcript, the exit status and the files.
//
// Each folder under cases/ is one case:
//   answers            what is typed, fed to standard input
//   args               optional: command-line arguments, one a line
//   files/             copied into the scratch folder first (the inputs)
//   setup              optional shell script run in the scratch folder next
//   expected/stdout    the whole transcript, byte for byte
//   expected/status    the exit status
//   expected/files/    every file the run must leave, byte for byte; a run
//                      may create no other file, and inputs stay untouched
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "ring.h"
#include "testutil.h"

using namespace testutil;

namespace fs = std::filesystem;

namespace {

std::set<std::string> names_in(const fs::path &dir) {
    std::set<std::string> s;
    for (const auto &e : fs::recursive_directory_iterator(dir)) s.insert(fs::relative(e.path(), dir).string());
    return s;
}

void check_case(const fs::path &c) {
    const std::string name = c.filename().string();
    const fs::path work = fresh_scratch(name) / "run";
    fs::create_directories(work);
    if (fs::exists(c / "files")) fs::copy(c / "files", work, fs::copy_options::recursive);
    if (fs::exists(c / "setup")) {
        std::string cmd = "cd '" + work.string() + "' && bash '" + (c / "setup").string() + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << "setup of " << name;
    }
    const std::set<std::string> before = names_in(work);
    const fs::path out = work.parent_path() / "stdout";

    // args: the command-line arguments, one a line.
    run_options o;
    std::istringstream args(slurp(c / "args"));
    for (std::string a; std::getline(args, a);) o.args.push_back(a);
    const int status = run_tarnvel(work, c / "answers", out, o);

    // UPDATE_CASES=1: the run's transcript, status and files become the
    // case's expectations (review the diff before committing it).
    if (std::getenv("UPDATE_CASES")) {
        fs::create_directories(c / "expected");
        spit(c / "expected" / "stdout", slurp(out));
        spit(c / "expected" / "status", std::to_string(status) + "\n");
        fs::remove_all(c / "expected" / "files");
        for (const std::string &n : names_in(work)) {
            const fs::path orig = c / "files" / n;
            const bool changed = !before.count(n) || (fs::is_regular_file(orig) && slurp(work / n) != slurp(orig));
            if (fs::is_regular_file(work / n) && !fs::is_symlink(work / n) && changed) {
                fs::create_directories((c / "expected" / "files" / n).parent_path());
                spit(c / "expected" / "files" / n, slurp(work / n));
            }
        }
    }
    EXPECT_EQ(slurp(out), slurp(c / "expected" / "stdout")) << "transcript";
    EXPECT_EQ(std::to_string(status) + "\n", slurp(c / "expected" / "status")) << "exit status";

    std::set<std::string> expected;
    const fs::path ef = c / "expected" / "files";
    if (fs::exists(ef)) {
        for (const auto &e : fs::recursive_directory_iterator(ef)) {
            if (!e.is_regular_file()) continue;
            const std::string rel = fs::relative(e.path(), ef).string();
            expected.insert(rel);
            ASSERT_TRUE(fs::exists(work / rel)) << rel << " missing";
            EXPECT_EQ(slurp(work / rel), slurp(e.path())) << rel;
        }
    }
    for (const std::string &n : names_in(work)) {
        if (!before.count(n) && !expected.count(n)) ADD_FAILURE() << "unexpected file " << n;
        // Inputs the case does not expect to change are as they were.
        const fs::path orig = c / "files" / n;
        if (!expected.count(n) && fs::is_regular_file(orig) && !fs::is_symlink(work / n)) {
            EXPECT_EQ(slurp(work / n), slurp(orig)) << n << " changed";
        }
    }
}

// Every folder under cases/ is a test of its own, named after it.
std::vector<std::string> case_folders() {
    std::vector<std::string> cases;
    for (const auto &e : fs::directory_iterator(CASES_DIR))
        if (e.is_directory()) cases.push_back(e.path().filename().string());
    std::sort(cases.begin(), cases.end());
    return cases;
}

class CaseFolder : public ::testing::TestWithParam<std::string> {};

TEST_P(CaseFolder, Run) { check_case(fs::path(CASES_DIR) / GetParam()); }

INSTANTIATE_TEST_SUITE_P(Case, CaseFolder, ::testing::ValuesIn(case_folders()),
                         [](const ::testing::TestParamInfo<std::string> &i) { return i.param; });

// ---- The command line -----------------------------------------------------

// A wrong command line: one line naming the option and the value, the hint,
// status 2, before anything else is said or made, and standard input unread.
TEST(EndToEnd, UsageErrors) {
    struct {
        std::vector<std::string> args;
        const char *says;
    } cases[] = {
        {{"--colums=4"}, "unrecognized option '--colums=4'"},
        {{"-x", "rec.txt"}, "invalid option -- 'x'"},
        {{"--columns=four"}, "invalid value 'four' for --columns: a whole number or auto"},
        {{"--skip", "1.5"}, "invalid value '1.5' for --skip: a whole number or auto"},
        {{"--start=yes"}, "invalid value 'yes' for --start: zero or stamp"},
        {{"--scale=10,9;81"}, "invalid value '9;81' in --scale=10,9;81: not a number"},
        {{"--scale=10,"}, "invalid value '' in --scale=10,: not a number"},
        {{"--sensitivity=100,0"}, "invalid value in --sensitivity=100,0: a sensitivity is not 0"},
        {{"--scale=1", "--sensitivity=100"}, "--scale and --sensitivity give the same answers: use one of them, once"},
        {{"--columns=2", "--scale=1,2,3"}, "--scale gives 3 values for 2 channels: give one, or one per channel"},
        {{"rec.txt", "acc", "extra"}, "too many arguments: 'extra' (INPUT and PREFIX only)"},
        {{"rec.txt", "--columns"}, "option '--columns' needs a value"},
        // Values no user means: not finite, or a number that reads as 0 or
        // loses its digits; a sensitivity whose scale is not finite.
        {{"--scale=nan"}, "invalid value 'nan' in --scale=nan: not a finite number"},
        {{"--scale=1,-inf"}, "invalid value '-inf' in --scale=1,-inf: not a finite number"},
        {{"--scale=1e309"}, "invalid value '1e309' in --scale=1e309: too large (beyond 1.8e308)"},
        {{"--scale=1e-400"}, "invalid value '1e-400' in --scale=1e-400: too close to 0 (below 2.2e-308)"},
        {{"--scale=-0x1p-1100"}, "invalid value '-0x1p-1100' in --scale=-0x1p-1100: too close to 0 (below 2.2e-308)"},
        {{"--scale=4.9e-324"}, "invalid value '4.9e-324' in --scale=4.9e-324: too close to 0 (below 2.2e-308)"},
        {{"--sensitivity=infinity"}, "invalid value 'infinity' in --sensitivity=infinity: not a finite number"},
        {{"--sensitivity=1e-320"}, "invalid value '1e-320' in --sensitivity=1e-320: its scale 1000/MV is too large"},
        {{"--sensitivity=100,1e-306"},
         "invalid value '1e-306' in --sensitivity=100,1e-306: its scale 1000/MV is too large"},
        {{"--sensitivity=1e-999"}, "invalid value '1e-999' in --sensitivity=1e-999: too close to 0 (below 2.2e-308)"},
        {{"-s", "-1"}, "invalid value '-1' for --skip: a whole number from 0, or auto"},
        {{"--skip=99999999999999999999"},
         "invalid value '99999999999999999999' for --skip: out of range (beyond 64 bits)"},
        {{"-c", "-99999999999999999999"},
         "invalid value '-99999999999999999999' for --columns: out of range (beyond 64 bits)"},
        {{"rec.txt", ""}, "PREFIX is empty: the output files need a name"},
        // Each answer once, whether the values differ or not; --scale and
        // --sensitivity are one answer.
        {{"-c", "4", "-c", "3"}, "--columns given twice: give each answer once"},
        {{"-s1", "--skip=1"}, "--skip given twice: give each answer once"},
        {{"--start=zero", "--start=stamp"}, "--start given twice: give each answer once"},
        {{"--time=count", "--time=stamps"}, "--time given twice: give each answer once"},
        {{"--scale=1", "--scale=1"}, "--scale given twice: give each answer once"},
        {{"--sensitivity=100", "--sensitivity=98"}, "--sensitivity given twice: give each answer once"},
        {{"--sensitivity=100", "--scale=10"}, "--scale and --sensitivity give the same answers: use one of them, once"},
        {{"--names=a", "--names=b"}, "--names given twice: give each answer once"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args[0]);
        const fs::path work = fresh_scratch("usage");
        spit(work / "rec.txt", "+0:0:0 0 1\n+0:0:0 1 2\n");
        spit(work / "answers", "rec.txt acc 1 0 1 1\n");
        run_options o;
        o.args = c.args;
        EXPECT_EQ(run_tarnvel(work, work / "answers", work / "stdout", o), 2);
        EXPECT_EQ(slurp(work / "stdout"),
                  "tarnvel: " + std::string(c.says) + "\nTry 'tarnvel --help' for more information.\n");
        std::set<std::string> left = names_in(work);
        EXPECT_EQ(left, (std::set<std::string>{"answers", "rec.txt", "stdout"}));
    }
}

// Values a user may mean stand: an explicit 0 (whatever its exponent), a
// negative scale or sensitivity, the least normal double; switches may
// repeat.
TEST(EndToEnd, OptionValuesThatStand) {
    const std::vector<std::string> cases[] = {
        {"--scale=0"}, {"--scale=-0"}, {"--scale=-2.5"}, {"--scale=0e500"}, {"--scale=0x0p-99999"},
        {"--scale=2.2250738585072014e-308"}, {"--sensitivity=-100"}, {"--sensitivity=1e308"},
        {"--scale=1", "-n", "-n", "--csv", "--csv", "--no-plot", "--no-plot"},
    };
    for (const auto &args : cases) {
        SCOPED_TRACE(args[0]);
        const fs::path work = fresh_scratch("values-stand");
        spit(work / "rec.txt", "+0:0:0 0 1\n+0:0:0 1 2\n");
        run_options o;
        o.args = {"-c1", "-s0", "--start=zero"};
        o.args.insert(o.args.end(), args.begin(), args.end());
        o.args.insert(o.args.end(), {"rec.txt", "acc"});
        EXPECT_EQ(run_tarnvel(work, "/dev/null", work / "stdout", o), 0) << slurp(work / "stdout");
    }
}

// The bundled example: found header and columns, every answer as options,
// standard input closed; the same files as its answer file gives.
TEST(EndToEnd, ExampleWithOptionsAsWithAnswers) {
    const fs::path work = fresh_scratch("example-options");
    for (const char *side : {"a", "b"}) {
        fs::create_directories(work / side);
        fs::copy(fs::path(EXAMPLES_DIR) / "shaker.txt", work / side / "shaker.txt");
    }
    ASSERT_EQ(run_tarnvel(work / "a", fs::path(EXAMPLES_DIR) / "shaker.answers", work / "a.out"), 0);
    run_options o;
    o.args = {"--columns=auto", "--skip=auto", "--start=zero", "--scale=10", "shaker.txt", "shaker_out"};
    ASSERT_EQ(run_tarnvel(work / "b", "/dev/null", work / "b.out", o), 0);
    EXPECT_NE(slurp(work / "b.out").find("\n 4 header lines, 4 data columns (detected) \n"), std::string::npos);
    for (int k = 1; k <= 4; ++k) {
        const std::string n = "shaker_out." + std::to_string(k);
        EXPECT_FALSE(slurp(work / "a" / n).empty()) << n;
        EXPECT_TRUE(slurp(work / "a" / n) == slurp(work / "b" / n)) << n;
    }
}

// ---- The run record ----------------------------------------------------------

// The fields of a line between separators.
std::vector<std::string> split_at(const std::string &line, char sep) {
    std::vector<std::string> f;
    std::size_t at = 0;
    for (;;) {
        const std::size_t z = line.find(sep, at);
        f.push_back(line.substr(at, z == std::string::npos ? std::string::npos : z - at));
        if (z == std::string::npos) return f;
        at = z + 1;
    }
}

// The words of a command line as a shell reads them: bash, which reads
// $'...' (POSIX.1-2024) as the record writes a name with control characters.
std::vector<std::string> shell_words(const std::string &line) {
    const fs::path script = fs::path(SCRATCH_DIR) / ("words-" + std::to_string(getpid()) + ".sh");
    spit(script, "set -- " + line + "\nfor w; do printf '%s\\0' \"$w\"; done\n");
    const std::string cmd = "bash '" + script.string() + "'";
    std::FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    for (int ch; p && (ch = std::fgetc(p)) != EOF;) out += static_cast<char>(ch);
    if (p) pclose(p);
    fs::remove(script);
    std::vector<std::string> words;
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t z = out.find('\0', at);
        words.push_back(out.substr(at, z - at));
        at = z + 1;
    }
    return words;
}

// The value of a "name:   value" line of a run record.
std::string record_field(const std::string &record, const std::string &name) {
    const std::size_t at = record.find("\n" + name + ":");
    if (at == std::string::npos) return "";
    std::size_t v = record.find_first_not_of(' ', at + name.size() + 2);
    return record.substr(v, record.find('\n', v) - v);
}

// A run, answered by the dialogue or by options, and its record's command
// line run again from a copy of the folder: the same files, byte for byte,
// the record included; and the record's checksum is XXH3-64 of the input.
TEST(EndToEnd, RunRecordRepeatsTheRun) {
    struct {
        const char *name;
        std::string answers;             // typed answers
        std::vector<std::string> args;   // options
        const char *input, *prefix;
    } cases[] = {
        {"dialogue", "shaker.txt shaker_out 4 4 1 10 10 10 10\n", {}, "shaker.txt", "shaker_out"},
        {"dialogue, a negative header count", "shaker.txt out 4 -1 1 10 10 10 10\n", {}, "shaker.txt", "out"},
        {"per channel", "", {"-c4", "-s", "auto", "--start=stamp", "--sensitivity=100,98.5,3,101", "shaker.txt", "out"},
         "shaker.txt", "out"},
        {"stamps, odd names", "", {"-c4", "-s4", "--start=zero", "--time=stamps", "--scale=0.1", "-n", "--", "-my run's.txt", "-a b"},
         "-my run's.txt", "-a b"},
        {"control characters in names", "", {"-c4", "-s4", "--start=zero", "--scale=10", "in\nput:\r\x01.txt", "o\nut\r"},
         "in\nput:\r\x01.txt", "o\nut\r"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path work = fresh_scratch("record");
        for (const char *side : {"a", "b"}) {
            fs::create_directories(work / side);
            fs::copy(fs::path(EXAMPLES_DIR) / "shaker.txt", work / side / c.input);
        }
        spit(work / "answers", c.answers);
        run_options o;
        o.args = c.args;
        ASSERT_EQ(run_tarnvel(work / "a", work / "answers", work / "a.out", o), 0) << slurp(work / "a.out");
        const std::string record = slurp(work / "a" / (std::string(c.prefix) + ".run"));

        const std::string input = slurp(fs::path(EXAMPLES_DIR) / "shaker.txt");
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx",
                      static_cast<unsigned long long>(XXH3_64bits(input.data(), input.size())));
        EXPECT_EQ(record_field(record, "XXH3-64"), hex);
        EXPECT_EQ(record_field(record, "size"), std::to_string(input.size()) + " bytes");

        std::vector<std::string> words = shell_words(record_field(record, "command"));
        ASSERT_GE(words.size(), 3u);
        ASSERT_EQ(words[0], "tarnvel");
        run_options again;
        again.args.assign(words.begin() + 1, words.end());
        ASSERT_EQ(run_tarnvel(work / "b", "/dev/null", work / "b.out", again), 0) << slurp(work / "b.out");
        for (const auto &e : fs::directory_iterator(work / "a")) {
            const fs::path n = e.path().filename();
            EXPECT_TRUE(slurp(e.path()) == slurp(work / "b" / n)) << n;
        }
        EXPECT_EQ(std::distance(fs::directory_iterator(work / "a"), {}), std::distance(fs::directory_iterator(work / "b"), {}));
    }
}

// A line feed or carriage return in the input's name or the prefix forges
// no line of the record: every line that names them writes them as the
// command line does, in $'...', and the record has the lines of the same
// run under plain names (warnings that name the input included).
TEST(EndToEnd, RunRecordKeepsNamesOnTheirLines) {
    const std::string text = "hdr\n+0:0:0.000 0 1\n+0:0:0.001 1 2\n+0:0:0.002 2\n+0:0:0.003 10 3\n";
    const fs::path work = fresh_scratch("record-names");
    std::vector<std::string> lines[2];
    for (int odd = 0; odd < 2; ++odd) {
        const std::string input = odd ? "in\nput:  x\r.txt" : "in.txt", prefix = odd ? "o\nut\r" : "out";
        spit(work / input, text);
        run_options o;
        o.args = {"-n", "-c1", "-s1", "--start=zero", "--scale=1", input, prefix};
        ASSERT_EQ(run_tarnvel(work, "/dev/null", work / "said", o), 0) << slurp(work / "said");
        const std::string record = slurp(work / (prefix + ".run"));
        EXPECT_EQ(record.find('\r'), std::string::npos);
        lines[odd] = split_at(record, '\n');
        if (!odd) continue;
        const std::vector<std::string> words = shell_words(record_field(record, "command"));
        ASSERT_GE(words.size(), 2u);
        EXPECT_EQ(words[words.size() - 2], input);
        EXPECT_EQ(words.back(), prefix);
    }
    ASSERT_EQ(lines[1].size(), lines[0].size());
    // The plain run's lines, with each name as the record writes it.
    const std::string in = "$'in\\nput:  x\\r.txt'", out = "$'o\\nut\\r";
    const auto escaped = [&](std::string l) {
        for (std::size_t at; (at = l.find("in.txt")) != std::string::npos;) l.replace(at, 6, in);
        if (l.rfind("command:", 0) == 0) l.replace(l.size() - 4, 4, " " + out + "'");
        if (l.rfind(" out.", 0) == 0) l = " " + out + l.substr(4) + "'";
        return l;
    };
    int named = 0;
    for (std::size_t i = 0; i < lines[0].size(); ++i) {
        named += lines[1][i] != lines[0][i];
        EXPECT_EQ(lines[1][i], escaped(lines[0][i]));
    }
    EXPECT_EQ(named, 8) << "command, input, three warning lines and three files";
    EXPECT_EQ(record_field(slurp(work / "o\nut\r.run"), "input"), in);
    EXPECT_NE(std::find(lines[1].begin(), lines[1].end(), " $'o\\nut\\r.svg'"), lines[1].end());
}

// ---- Generated inputs: the block boundaries at one million rows ----------

// Writes `rows` data lines of one channel: stamp r ms, value r / 1e6 volts.
void write_ramp(const fs::path &p, long rows) {
    std::FILE *f = std::fopen(p.c_str(), "w");
    std::fprintf(f, "recorder header\n");
    for (long r = 0; r < rows; ++r) std::fprintf(f, "+0:0:%ld.%03ld %ld %.6f\n", r / 1000, r % 1000, r, r / 1e6);
    std::fclose(f);
}

std::string line_of(double t, double v) {
    char b[128];
    std::snprintf(b, sizeof b, " %lf %lf\n", t, v);
    return b;
}

std::string block_reports(const std::string &transcript) {
    std::string r;
    std::istringstream s(transcript);
    for (std::string l; std::getline(s, l);)
        if (l.find("imax =") != std::string::npos) r += l + "\n";
    return r;
}

// The channel file holds one line per row; time keeps rising across blocks.
void check_ramp_output(const fs::path &p, long rows) {
    std::ifstream f(p, std::ios::binary);
    std::string l;
    long n = 0;
    while (std::getline(f, l)) {
        if (n == 0 || n == rows - 1 || n % 999983 == 0 || n == 1000000 || n == 999999) {
            ASSERT_EQ(l + "\n", line_of(n * 0.001, 2.0 * ((double)n / 1e6))) << "row " << n;
        }
        ++n;
    }
    EXPECT_EQ(n, rows);
}

TEST(EndToEnd, BlockBoundaries) {
    struct {
        long rows;
        const char *reports;
    } cases[] = {
        {1000000,
         "   ic = 2   imax = 1000000    iflag = 0\n"
         "   ic = 2   imax = 0    iflag = 1\n"},
        {2000001,
         "   ic = 2   imax = 1000000    iflag = 0\n"
         "   ic = 2   imax = 1000000    iflag = 0\n"
         "   ic = 2   imax = 1    iflag = 1\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rows);
        fs::path work = fresh_scratch("rows" + std::to_string(c.rows));
        write_ramp(work / "ramp.txt", c.rows);
        spit(work / "answers", "ramp.txt ramp 1 1 1 2\n");
        ASSERT_EQ(run_tarnvel(work, work / "answers", work / "stdout"), 0);
        const std::string t = slurp(work / "stdout");
        EXPECT_EQ(block_reports(t), c.reports);
        EXPECT_EQ(t.find("Warning"), std::string::npos);
        EXPECT_NE(t.find("Program complete"), std::string::npos);
        check_ramp_output(work / "ramp.1", c.rows);
        fs::remove_all(work);
    }
}

// A file that is no text (no line feed in megabytes) ends with a
// message, not with memory exhausted.
TEST(EndToEnd, LineWithoutEnd) {
    fs::path work = fresh_scratch("noend");
    {
        std::ofstream f(work / "blob.bin", std::ios::binary);
        const std::string chunk(1 << 20, 'x');
        for (int i = 0; i < 8; ++i) f << chunk;
    }
    spit(work / "answers", "blob.bin out 1 0 1 1\n");
    EXPECT_EQ(run_tarnvel(work, work / "answers", work / "stdout"), 1);
    const std::string t = slurp(work / "stdout");
    EXPECT_NE(t.find("Error:  line 1 of blob.bin is longer than 1 MiB; is it a text file?"), std::string::npos) << t;
    EXPECT_EQ(t.find("Program complete"), std::string::npos);
    fs::remove_all(work);
}

// ---- Whole runs against the plain stdio conversion ----------------------

// A messy record: plain values, odd but valid tokens, short and junk lines,
// CRLF ends, blanks and tabs, and lines far longer than a recorder's.
std::string messy_record(int rows, int nch, unsigned seed, int junk_head = 0) {
    std::mt19937 rng(seed);
    const char *odd[] = {"0x1p-3", "inf", "-inf", "nan", "-nan", "1e", "1e+", "5.", "+.5", "-0", "-0.0000001",
                         "0.0078125", "1e300", "-1.7976931348623157e308", "4.9e-324", "9,81", "abc", "1.2.3",
                         "00012", "0.1000000000000000055511151231257827021181583404541015625"};
    std::string s = "a header line\n";
    char b[64];
    for (int r = 0; r < rows; ++r) {
        if (r < junk_head) {
            s += "no stamp yet\n";
            continue;
        }
        switch (rng() % 50) {
        case 0: s += "\n"; continue;
        case 1: s += "not a record\n"; continue;
        case 2: s += "+12:00:00\n"; continue;
        default: break;
        }
        std::snprintf(b, sizeof b, "+12:%lu:%lu.%lu %d", static_cast<unsigned long>(rng() % 60),
                      static_cast<unsigned long>(rng() % 60), static_cast<unsigned long>(rng() % 1000), r * 2);
        s += b;
        const int n = (rng() % 40 == 0) ? static_cast<int>(rng() % nch) : nch + static_cast<int>(rng() % 2);
        for (int k = 0; k < n; ++k) {
            s += (rng() % 5 == 0) ? "\t" : " ";
            if (rng() % 25 == 0) {
                s += odd[rng() % (sizeof odd / sizeof odd[0])];
            } else {
                std::snprintf(b, sizeof b, (rng() & 1) ? "%.6f" : "%.9e",
                              std::ldexp(static_cast<double>(static_cast<int>(rng() % 2000001) - 1000000), -20));
                s += b;
            }
            if (rng() % 200 == 0) s += std::string(400, ' ');
        }
        s += (rng() % 10 == 0) ? "\r\n" : "\n";
    }
    return s;
}

struct stdio_case {
    int rows, nch, izero;
    const char *scales;
    int junk_head = 0;  // lines without a record before the first
};

// Converts a messy record with tarnvel and with the plain stdio program;
// every channel file must be the same.
void expect_same_as_stdio(const stdio_case &c, unsigned seed) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows, " + std::to_string(c.nch) + " channels");
    fs::path work = fresh_scratch("stdio" + std::to_string(c.nch) + "_" + std::to_string(c.rows));
    spit(work / "rec.txt", messy_record(c.rows, c.nch, seed, c.junk_head));
    const std::string common = std::to_string(c.nch) + " 1 " + std::to_string(c.izero) + " " + c.scales;
    spit(work / "answers", "rec.txt t " + common + "\n");
    ASSERT_EQ(run_tarnvel(work, work / "answers", work / "stdout"), 0);
    fs::create_directories(work / "ref");
    const std::string cmd = "cd '" + work.string() + "' && " STDIO_BIN " rec.txt ref/t " + common;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    for (int k = 1; k <= c.nch; ++k) {
        const std::string name = "t." + std::to_string(k);
        const std::string mine = slurp(work / name), ref = slurp(work / "ref" / name);
        ASSERT_EQ(mine.size(), ref.size()) << name;
        EXPECT_TRUE(mine == ref) << name << " differs";
    }
    EXPECT_NE(slurp(work / "stdout").find("Warning"), std::string::npos);
    fs::remove_all(work);
}

TEST(EndToEnd, SameFilesAsPlainStdio) {
    const stdio_case cases[] = {
        {20000, 5, 1, "1 -2.5 0 9.81 1e-3"},
        {5000, 1, 2, "-1"},
        {3000, 20, 1, "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20"},
        {1000100, 1, 1, "3"},  // short lines in the second block take nothing from the first
    };
    unsigned seed = 1;
    for (const auto &c : cases) expect_same_as_stdio(c, seed++);
}

// The rows go from the reader to the writer in batches of BATCH through a
// ring of RING: inputs that end just before, on and after a batch, on the
// ring's wrap, on a block boundary (which falls inside a batch) and on the
// first batch after it; with twenty channels the reader formats a share of
// them, which moves during a long run.
TEST(EndToEnd, SameFilesAsPlainStdioAtTheRingsEdges) {
    const char *twenty = "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20";
    const stdio_case cases[] = {
        {BATCH - 1, 2, 1, "1 -1"},
        {BATCH, 2, 2, "1 -1"},
        {BATCH + 1, 2, 1, "1 -1"},
        {RING * BATCH, 3, 1, "1 2 3"},
        {RING * BATCH + 1, 20, 1, twenty},
        {RING * BATCH * 5 + BATCH / 2, 20, 2, twenty},
        {MAX_ROWS, 1, 1, "2"},
        {MAX_ROWS + BATCH, 1, 1, "2"},  // ends on the first full batch of the second block
        // No stamps for more rows than the ring holds: they are held back
        // until the interval is known, the ring growing meanwhile.
        {RING * BATCH * 3, 4, 2, "1 2 3 4", RING * BATCH + 5},
    };
    unsigned seed = 100;
    for (const auto &c : cases) expect_same_as_stdio(c, seed++);
}

}  // namespace

namespace {

// A first block with no stamps: more lines without a stamp than the ring
// holds, then stamped lines 2 ms apart.
void write_late_stamps(const fs::path &p, int unstamped, int stamped) {
    std::FILE *f = std::fopen(p.c_str(), "w");
    std::fputs("late stamps\n", f);
    for (int i = 0; i < unstamped; ++i) std::fputs("+10:00:00.000 - 0.5 0.25\n", f);
    for (int i = 0; i < stamped; ++i) std::fprintf(f, "+10:00:00.000 %d 0.5 0.25\n", 2 * i);
    std::fclose(f);
}

}  // namespace

// The interval found past a long start without stamps, in bounded memory:
// a regular file is read ahead for the first stamped pair, and every row's
// time follows from it; a pipe is not, and the warning says how far it was
// looked at.
TEST(EndToEnd, IntervalPastALongStartWithoutStamps) {
    const fs::path work = fresh_scratch("late-stamps");
    const int unstamped = 1100000, stamped = 1000;
    write_late_stamps(work / "rec.txt", unstamped, stamped);
    for (const bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "pipe" : "regular file");
        run_options o;
        o.args = {"-c2", "-s1", "--start=zero", "--scale=1", pipe ? "/dev/stdin" : "rec.txt", "acc"};
        const fs::path in = pipe ? work / "fifo" : work / "empty";
        if (pipe) {
            ASSERT_EQ(mkfifo(in.c_str(), 0600), 0);
        } else {
            spit(in, "");
        }
        const pid_t pid = start_tarnvel(work, in, work / "out", o);
        if (pipe) {
            // The writer end, fed from the file.
            std::FILE *to = std::fopen(in.c_str(), "w");
            const std::string text = slurp(work / "rec.txt");
            std::fwrite(text.data(), 1, text.size(), to);
            std::fclose(to);
        }
        long rss_kib = 0;
        ASSERT_EQ(wait_tarnvel(pid, 300, &rss_kib), 0) << slurp(work / "out");
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // (A sanitizer's shadow memory and quarantine are no measure.)
        EXPECT_LT(rss_kib, 24 * 1024) << "peak memory, KiB";
#endif
        const std::string said = slurp(work / "out");
        std::ifstream ch(work / "acc.1");
        std::string line;
        std::int64_t n = 0;
        bool times_right = true;
        for (double t, v; ch >> t >> v; ++n) {
            char want[64];
            std::snprintf(want, sizeof want, "%f", pipe ? 0.0 : static_cast<double>(n) * 0.002);
            if (std::abs(t - std::strtod(want, nullptr)) > 0.0) times_right = false;
        }
        EXPECT_EQ(n, unstamped + stamped);
        EXPECT_TRUE(times_right);
        if (pipe)
            EXPECT_NE(said.find("no two lines in a row of the first "), std::string::npos) << said;
        else
            EXPECT_NE(said.find("Sample interval: 2 ms (500 samples/s), 1101000 records, 2202 s"), std::string::npos)
                << said;
        fs::remove(in);
    }
}

// ---- The table ---------------------------------------------------------------

namespace {

std::vector<std::string> words(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string x; in >> x;) w.push_back(x);
    return w;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// x as a decimal of at most 15 places, digits and places, when one reads
// back as x with no more places than keep |x| 10^p below 2^50, |x| in
// [1e-15, 2^50); else false. (By way of the shortest text that reads back,
// unlike the program, which works from x * 10^p.)
bool places_of(double x, std::string *digits, int *places) {
    const double a = std::fabs(x);
    const double two50 = 1125899906842624.0;
    if (!(a >= 1e-15 && a < two50)) return false;
    static const double p10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    int most = 15;
    while (most > 0 && a * p10[most] >= two50) --most;
    char b[400];
    const auto r = std::to_chars(b, b + sizeof b, a, std::chars_format::fixed);  // the shortest that reads back
    std::string t(b, r.ptr);
    const std::size_t point = t.find('.');
    if (point != std::string::npos && static_cast<int>(t.size() - point - 1) > most) return false;
    const std::size_t dot = t.find('.');
    *places = dot == std::string::npos ? 0 : static_cast<int>(t.size() - dot - 1);
    if (dot != std::string::npos) t.erase(dot, 1);
    t.erase(0, std::min(t.find_first_not_of('0'), t.size() - 1));
    *digits = t;
    return true;
}

// What the table holds for a reading times a factor: the product of the
// two decimals, worked out digit by digit and read once by strtod, when it
// has at most 15 significant digits; else the binary product.
double table_value(double reading, double scale) {
    std::string a, b;
    int pa, pb;
    if (!places_of(reading, &a, &pa) || !places_of(scale, &b, &pb)) return scale * reading;
    std::vector<int> prod(a.size() + b.size(), 0);
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < b.size(); ++j) prod[i + j + 1] += (a[i] - '0') * (b[j] - '0');
    for (std::size_t k = prod.size() - 1; k > 0; --k) {
        prod[k - 1] += prod[k] / 10;
        prod[k] %= 10;
    }
    std::string d;
    for (int x : prod) d += static_cast<char>('0' + x);
    d.erase(0, std::min(d.find_first_not_of('0'), d.size() - 1));
    std::string sig = d;
    while (sig.size() > 1 && sig.back() == '0') sig.pop_back();
    if (sig.size() > 15) return scale * reading;
    const std::string text = d + "e-" + std::to_string(pa + pb);
    const double v = std::strtod(text.c_str(), nullptr);
    return (reading < 0) != (scale < 0) ? -v : v;
}

// Reads the table back with strtod and the input with strtod, apart from
// the program: every value is the product of the scale factor and the
// reading as written (table_value), every time is the record's number x
// interval as %f prints it, and the header is `head`.
void check_table(const fs::path &table, const fs::path &input, int skip, const std::vector<double> &scale,
                 double dt, const std::string &head) {
    std::ifstream t(table, std::ios::binary), in(input, std::ios::binary);
    std::string tl, il;
    ASSERT_TRUE(std::getline(t, tl));
    EXPECT_EQ(tl, head);
    for (int h = 0; h < skip; ++h) std::getline(in, il);
    std::int64_t n = 0, wrong_values = 0, wrong_times = 0;
    for (; std::getline(in, il); ++n) {
        ASSERT_TRUE(std::getline(t, tl)) << "row " << n << " missing";
        const std::vector<std::string> f = split_at(tl, ','), w = words(il);
        ASSERT_EQ(f.size(), scale.size() + 1) << tl;
        char a[64], b[64];
        std::snprintf(a, sizeof a, "%f", std::strtod(f[0].c_str(), nullptr));
        std::snprintf(b, sizeof b, "%f", static_cast<double>(n) * dt);
        wrong_times += std::strcmp(a, b) != 0;
        for (std::size_t k = 0; k < scale.size(); ++k) {
            const double want = table_value(std::strtod(w[k + 2].c_str(), nullptr), scale[k]);
            if (!same_bits(std::strtod(f[k + 1].c_str(), nullptr), want) && wrong_values++ == 0)
                ADD_FAILURE() << "row " << n << ": " << f[k + 1] << " for " << w[k + 2] << " x " << scale[k];
        }
    }
    EXPECT_FALSE(std::getline(t, tl)) << "rows beyond the input's";
    EXPECT_EQ(wrong_values, 0);
    EXPECT_EQ(wrong_times, 0);
    EXPECT_GT(n, 0);
}

}  // namespace

// The example as a table: its header names, each value and time exact, and
// the times those of the channel files.
TEST(EndToEnd, TableOfTheExample) {
    const fs::path work = fresh_scratch("table-example");
    fs::copy(fs::path(EXAMPLES_DIR) / "shaker.txt", work / "shaker.txt");
    run_options o;
    o.args = {"--csv", "-c4", "-s4", "--start=zero", "--scale=10,9.81,-2,0.1", "shaker.txt", "t"};
    ASSERT_EQ(run_tarnvel(work, "/dev/null", work / "out", o), 0) << slurp(work / "out");
    EXPECT_FALSE(fs::exists(work / "t.1"));
    EXPECT_NE(slurp(work / "out").find("\n t.csv \n t.svg \n t.run \n"), std::string::npos);
    check_table(work / "t.csv", work / "shaker.txt", 4, {10, 9.81, -2, 0.1}, 0.001,
                "time (s),A1 (G),A2 (G),A3 (G),A4 (G)");

    // The same run's channel files hold the same times.
    o.args = {"-c4", "-s4", "--start=zero", "--scale=10,9.81,-2,0.1", "shaker.txt", "c"};
    ASSERT_EQ(run_tarnvel(work, "/dev/null", work / "out", o), 0);
    std::ifstream t(work / "t.csv"), c1(work / "c.1");
    std::string tl, cl;
    std::getline(t, tl);
    bool same = true;
    while (std::getline(t, tl) && std::getline(c1, cl)) {
        char a[64];
        std::snprintf(a, sizeof a, " %f ", std::strtod(tl.c_str(), nullptr));
        same = same && cl.rfind(a, 0) == 0;
    }
    EXPECT_TRUE(same);
}

// The table of a two-record, two-channel recording whose header line is
// `header`, converted with `args` (empty when the run failed).
std::string small_table(const std::string &scratch, const std::string &header, const std::vector<std::string> &args) {
    const fs::path work = fresh_scratch(scratch);
    spit(work / "rec.txt", header + "\n+0:0:0.000 0 0.5 -1.25\n+0:0:0.001 1 1e-300 3\n");
    run_options o;
    o.args = {"--csv", "-c2", "-s1", "--start=zero", "--scale=2"};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.args.insert(o.args.end(), {"rec.txt", "t"});
    EXPECT_EQ(run_tarnvel(work, "/dev/null", work / "out", o), 0) << slurp(work / "out");
    return slurp(work / "t.csv");
}

// Names: given, from the header line, or ch1...; quoted when they need it.
TEST(EndToEnd, TableHeaderNames) {
    struct {
        const char *header;  // the recording's last header line
        std::vector<std::string> args;
        const char *head;
    } cases[] = {
        {"time(+hr:min:sec) time(msec) A1(V) A2(V)", {}, "time (s),A1 (G),A2 (G)"},
        {"time msec x y", {"--names=left wing,\"tail\""}, "time (s),\"left wing (G)\",\"\"\"tail\"\" (G)\""},
        {"time msec a,b(V) c(mV)", {}, "time (s),\"a,b (G)\",c (G)"},
        {"time msec x y", {"--names=a,b"}, "time (s),a (G),b (G)"},
        {"time msec x", {}, "time (s),ch1 (G),ch2 (G)"},
        {"Recorded 2026-11-30 14:02:10 rate 1000", {}, "time (s),ch1 (G),ch2 (G)"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(small_table("table-names", c.header, c.args), std::string(c.head) + "\n0,1,-2.5\n0.001,2e-300,6\n");
    }
    // A name for every channel, else a usage error.
    const fs::path work = fresh_scratch("table-names");
    spit(work / "rec.txt", "+0:0:0.000 0 0.5 -1.25\n");
    run_options o;
    o.args = {"--csv", "-c", "auto", "-s0", "--start=zero", "--scale=2", "--names=a", "rec.txt", "t"};
    EXPECT_EQ(run_tarnvel(work, "/dev/null", work / "out", o), 2);
    EXPECT_NE(slurp(work / "out").find("--names gives 1 names for 2 channels: give one per channel"), std::string::npos)
        << slurp(work / "out");
    EXPECT_FALSE(fs::exists(work / "t.csv"));
}

namespace {

// The first row of a CSV text as RFC 4180 reads it: fields split at commas
// outside quotes, quotes stripped and "" read as one.
std::vector<std::string> csv_row(const std::string &text) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char ch = text[i];
        if (quoted && ch == '"' && i + 1 < text.size() && text[i + 1] == '"') {
            fields.back() += '"';
            ++i;
        } else if (ch == '"') {
            quoted = !quoted;
        } else if (!quoted && ch == ',') {
            fields.emplace_back();
        } else if (!quoted && ch == '\n') {
            break;
        } else {
            fields.back() += ch;
        }
    }
    return fields;
}

}  // namespace

// A name a spreadsheet would take for a formula (=, +, -, @, a tab or a
// carriage return first), given or from the header line, is text: a
// leading apostrophe, in quotes. The values, negative ones too, are as ever.
TEST(EndToEnd, TableHeaderFormulas) {
    struct {
        const char *header;  // the recording's last header line
        std::vector<std::string> args;
        std::vector<std::string> read;  // the header row, as a CSV reader reads it
    } cases[] = {
        {"time msec x y", {"--names==SUM(A1:A9),+1"}, {"time (s)", "'=SUM(A1:A9) (G)", "'+1 (G)"}},
        {"time msec x y", {"--names=-x,@y"}, {"time (s)", "'-x (G)", "'@y (G)"}},
        {"time msec x y", {"--names=\tx,\ry"}, {"time (s)", "'\tx (G)", "'\ry (G)"}},
        {"time msec x y", {"--names=a=b,x-1"}, {"time (s)", "a=b (G)", "x-1 (G)"}},
        {"time(+hr:min:sec) time(msec) =1+1(V) -A2(V)", {}, {"time (s)", "'=1+1 (G)", "'-A2 (G)"}},
        {"time msec @cmd +B(mV)", {}, {"time (s)", "'@cmd (G)", "'+B (G)"}},
        {"time msec \"=x\" y", {}, {"time (s)", "\"=x\" (G)", "y (G)"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.header + (c.args.empty() ? std::string() : " " + c.args[0]));
        const std::string table = small_table("table-formulas", c.header, c.args);
        EXPECT_EQ(csv_row(table), c.read) << table;
        // Every field that begins with an apostrophe is in quotes.
        const std::size_t body = table.find("\n0,");
        for (std::size_t at = table.find('\''); at < body; at = table.find('\'', at + 1))
            EXPECT_EQ(table[at - 1], '"') << table;
        EXPECT_EQ(table.substr(body), "\n0,1,-2.5\n0.001,2e-300,6\n");
    }
}

// 20 channels of 1,000,000 records read back by an independent reader.
TEST(EndToEnd, TableOfAMillionRecords) {
    const fs::path work = fresh_scratch("table-million");
    {
        std::FILE *f = std::fopen((work / "rec.txt").c_str(), "w");
        std::mt19937_64 rng(7);
        std::uniform_real_distribution<double> u(-10, 10);
        for (int n = 0; n < 1000000; ++n) {
            std::fprintf(f, "+0:00:%02d.%03d %d", n / 1000 % 60, n % 1000, n);
            for (int k = 0; k < 20; ++k) std::fprintf(f, k % 3 ? " %.6f" : " %.4e", u(rng));
            std::fputc('\n', f);
        }
        std::fclose(f);
    }
    std::vector<double> scale;
    std::string list, head = "time (s)";
    for (int k = 1; k <= 20; ++k) {
        scale.push_back(1000.0 / (95.0 + k));
        list.append(k > 1 ? "," : "").append(std::to_string(95 + k));
        head.append(",ch").append(std::to_string(k)).append(" (G)");
    }
    run_options o;
    o.args = {"--csv", "-c20", "-s0", "--start=zero", "--sensitivity=" + list, "rec.txt", "t"};
    ASSERT_EQ(run_tarnvel(work, "/dev/null", work / "out", o), 0) << slurp(work / "out");
    check_table(work / "t.csv", work / "rec.txt", 0, scale, 0.001, head);
}

// ---- The plot ----------------------------------------------------------------

// The README shows the example's plot from doc/: it is the one the program
// draws today (UPDATE_CASES=1 writes it anew), well-formed XML that a real
// renderer draws.
TEST(EndToEnd, PlotOfTheExampleInTheReadme) {
    const fs::path work = fresh_scratch("plot-example");
    fs::copy(fs::path(EXAMPLES_DIR) / "shaker.txt", work / "shaker.txt");
    ASSERT_EQ(run_tarnvel(work, fs::path(EXAMPLES_DIR) / "shaker.answers", work / "out"), 0) << slurp(work / "out");
    const fs::path doc = fs::path(EXAMPLES_DIR).parent_path() / "doc" / "shaker_out.svg";
    if (std::getenv("UPDATE_CASES")) spit(doc, slurp(work / "shaker_out.svg"));
    EXPECT_TRUE(slurp(work / "shaker_out.svg") == slurp(doc)) << "doc/shaker_out.svg is not the plot drawn today";
    const std::string svg = (work / "shaker_out.svg").string(), png = (work / "shaker_out.png").string();
    EXPECT_EQ(std::system(("xmllint --noout '" + svg + "'").c_str()), 0);
    EXPECT_EQ(std::system(("rsvg-convert -o '" + png + "' '" + svg + "'").c_str()), 0);
    EXPECT_GT(fs::file_size(png), 1000u);
}

// A run with --no-plot draws none; one without a plot keeps the list of
// files as it was, and the run record names the plot when there is one.
TEST(EndToEnd, PlotOnlyWhenWanted) {
    const fs::path work = fresh_scratch("plot-wanted");
    fs::copy(fs::path(EXAMPLES_DIR) / "shaker.txt", work / "shaker.txt");
    run_options o;
    o.args = {"-n", "-c4", "-s4", "--start=zero", "--scale=10", "--no-plot", "shaker.txt", "a"};
    ASSERT_EQ(run_tarnvel(work, "/dev/null", work / "out", o), 0);
    EXPECT_FALSE(fs::exists(work / "a.svg"));
    EXPECT_EQ(slurp(work / "a.run").find(".svg"), std::string::npos);
    EXPECT_NE(slurp(work / "a.run").find("--no-plot"), std::string::npos);
    o.args = {"-n", "-c4", "-s4", "--start=zero", "--scale=10", "shaker.txt", "b"};
    ASSERT_EQ(run_tarnvel(work, "/dev/null", work / "out", o), 0);
    EXPECT_TRUE(fs::exists(work / "b.svg"));
    EXPECT_NE(slurp(work / "out").find("\n b.4 \n b.svg \n b.run \n"), std::string::npos) << slurp(work / "out");
}
