// What the program reports about the recording it converts: the time base
// and the channel summary, on generated recordings, against an independent
// reading of the files it wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <fstream>
#include <functional>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"

using namespace testutil;

namespace {

// The summary's line for channel k, split into words, less the scale
// factor's column (two words, "9.81 G/V"): ch, min, at, max, at, mean,
// rms[, mark].
std::vector<std::string> summary_of(const std::string &transcript, int k) {
    // The search starts at the first "Channel summary" heading. The two getline calls that follow
    // read the rest of that heading line and the line after it, so the loop begins on the third
    // line.
    const std::size_t at = transcript.find("Channel summary");
    EXPECT_NE(at, std::string::npos);
    std::istringstream s(transcript.substr(at));
    std::string line;
    std::getline(s, line);
    std::getline(s, line);
    while (std::getline(s, line)) {
        std::istringstream w(line);
        std::vector<std::string> words;
        for (std::string x; w >> x;) words.push_back(x);
        // A line counts only if its first whole word equals the channel number and it has more
        // than two words. This keeps the erase below in range, and it means "1" never matches a
        // line for channel 10. The first matching line is returned.
        if (words.size() > 2 && words[0] == std::to_string(k)) {
            words.erase(words.begin() + 1, words.begin() + 3);  // "9.81 G/V"
            return words;
        }
    }
    // With no matching line the test records a failure and gets an empty vector, so the callers'
    // size assertions stop that case.
    ADD_FAILURE() << "no summary line for channel " << k;
    return {};
}

// Formats with "%lf", six decimals, the same form the tests compare the summary's numbers in. At
// six decimals 1e308 takes a little over 300 characters, so 400 is enough for any finite double.
std::string lf(double x) {
    char b[400];
    std::snprintf(b, sizeof b, "%lf", x);
    return b;
}

// Writes a one-channel recording at 1 kHz.
void write_recording(const fs::path &p, long rows, double (*signal)(long), const char *fmt) {
    // Each row holds a stamp built from the row number at 1 ms a row, then the row number again,
    // then the signal in the given format. For example, row 12345 starts "+0:0:12.345 12345 ".
    std::FILE *f = std::fopen(p.c_str(), "w");
    std::fprintf(f, "generated\n");
    for (long r = 0; r < rows; ++r) {
        std::fprintf(f, "+0:0:%ld.%03ld %ld", r / 1000, r % 1000, r);
        std::fputc(' ', f);
        std::fprintf(f, fmt, signal(r));
        std::fputc('\n', f);
    }
    std::fclose(f);
}

// The period is 50 samples. |sin| exceeds 0.8 on about 20% of each half cycle, so roughly ten
// samples a cycle sit at each rail.
double clipped_sine(long r) { return std::clamp(std::sin(2 * M_PI * r / 50.0), -0.8, 0.8); }
double fast_sine(long r) { return 0.4 * std::sin(2 * M_PI * r / 20.0 + 0.3); }
double slow_sine(long r) { return 0.4 * std::sin(2 * M_PI * r / 10000.0); }
double noise(long r) {
    // The generators are static, so their state carries across calls and across recordings. A
    // value depends on how many calls came before, not on r.
    static std::mt19937_64 rng(5);
    static std::normal_distribution<double> d(0, 0.1);
    (void)r;
    return d(rng);
}
// A quiet record with one shock pulse that overdrives the amplifier: the
// top of the half sine is cut at 2.0 for a few samples.
double clipped_shock(long r) {
    // A uniform ±0.01 draw is taken on every call, inside the pulse too, so the sequence stays in
    // step with the row count.
    static std::mt19937_64 rng(9);
    static std::uniform_real_distribution<double> d(-0.01, 0.01);
    // The pulse covers rows 12345 to 12384. 3·sin(π·i/40) passes 2.0 at i ≈ 9.3, so about i =
    // 10..30 (some 21 samples) are cut flat at 2.0, give or take the ±0.01 noise.
    const long start = 12345, len = 40;
    const double q = d(rng);
    if (r < start || r >= start + len) return q;
    return std::min(3.0 * std::sin(M_PI * (r - start) / len) + q, 2.0);
}

TEST(Checks, ClippedChannelsAreMarkedAndCleanOnesAreNot) {
    struct {
        double (*signal)(long);
        const char *fmt;
        bool clipped;
        const char *what;
    } channels[] = {
        {clipped_sine, "%.6f", true, "a sine held at its rails for several samples a cycle"},
        {fast_sine, "%.6f", false, "a clean sine, 20 samples a cycle"},
        {slow_sine, "%.6f", false, "a clean sine, 10,000 samples a cycle: its peaks repeat their top value"},
        {slow_sine, "%.3f", false, "the same written with three decimals: longer runs at the top"},
        {noise, "%.6f", false, "random noise"},
        {clipped_shock, "%.6f", true, "one shock pulse cut flat at its top"},
    };
    // Every case of the table reuses this one directory, overwriting rec.txt, answers and stdout,
    // so each row of the table is its own conversion.
    const fs::path work = fresh_scratch("clipping");
    for (std::size_t k = 0; k < std::size(channels); ++k) {
        SCOPED_TRACE(channels[k].what);
        write_recording(work / "rec.txt", 30000, channels[k].signal, channels[k].fmt);
        // The answers give the input file, an output name, one channel, two further 1s, then the
        // one channel's scale of 1.
        spit(work / "answers", "rec.txt acc 1 1 1 1\n");
        ASSERT_EQ(run_tarnvel(work, work / "answers", work / "stdout"), 0);
        const auto words = summary_of(slurp(work / "stdout"), 1);
        ASSERT_GE(words.size(), 7u);
        // A summary line of eight words carries a mark as its last word. Only the word "clipped"
        // counts as marked here.
        const bool marked = words.size() == 8 && words[7] == "clipped";
        EXPECT_EQ(marked, channels[k].clipped) << slurp(work / "stdout");
    }
}

// One channel's values, one a line, converted with scale 1: the summary's
// words for it.
std::vector<std::string> summary_of_values(const std::string &name, const std::vector<std::string> &values) {
    // Each call gets its own scratch directory, named from the caller's tag, and removes it once
    // the summary is read.
    const fs::path work = fresh_scratch("values_" + name);
    std::string rec = "header\n";
    for (std::size_t r = 0; r < values.size(); ++r)
        rec += "+0:0:0 " + std::to_string(r) + " " + values[r] + "\n";
    spit(work / "rec.txt", rec);
    spit(work / "answers", "rec.txt out 1 1 1 1\n");
    EXPECT_EQ(run_tarnvel(work, work / "answers", work / "stdout"), 0);
    const auto w = summary_of(slurp(work / "stdout"), 1);
    fs::remove_all(work);
    return w;
}

// Mean and RMS of values whose sums, or squares, are beyond doubles; of
// infinities and NaN; a rounding tie; and the marks of a constant and of a
// single record.
TEST(Checks, MeanAndRmsExactAndNeverOverflowing) {
    // Each case gives values as text, plus the mean, RMS and mark as the summary should print
    // them. For instance, 1.5e308+1.5e308 is beyond the largest double (about 1.8e308), so that
    // expected mean, 2e308/3 ≈ 6.67e307, is worked out in long double before narrowing. The NaN
    // case expects NaN to be left out: mean 3, RMS √((4+16)/2) = 3.162278.
    struct {
        const char *what;
        std::vector<std::string> values;
        std::string mean, rms, mark;
    } cases[] = {
        {"squares beyond doubles", {"1e200", "-1e200", "1e200", "-1e200"}, "0.000000", lf(1e200), ""},
        {"a sum beyond doubles", {"1.5e308", "1.5e308", "-1e308"}, lf(static_cast<double>((1.5e308L * 2 - 1e308L) / 3)), "", ""},
        {"a constant 1e308", {"1e308", "1e308", "1e308"}, lf(1e308), lf(1e308), "flat"},
        {"an infinity among numbers", {"1", "inf", "2"}, "inf", "inf", ""},
        {"a minus infinity", {"-inf", "1", "2"}, "-inf", "inf", ""},
        {"both infinities", {"inf", "-inf", "2"}, "nan", "inf", ""},
        {"NaN among numbers", {"nan", "2", "4"}, "3.000000", "3.162278", ""},
        {"only NaN", {"nan", "nan"}, "nan", "nan", ""},
        // Exactly 0.0731904999999999982...: a double sum rounds it up to the tie.
        {"a tie at the sixth decimal",
         {"0.0617165", "0.0997822", "0.0735132", "0.0918231", "0.0738177", "0.0819534", "0.0575308", "0.081743",
          "0.0934023", "0.0166228"},
         "0.073190", "", ""},
        {"one record", {"0.5"}, "0.500000", "0.500000", ""},
        {"two equal records", {"0.5", "0.5"}, "0.500000", "0.500000", "flat"},
    };
    // i gives each case a distinct scratch directory name.
    int i = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto w = summary_of_values(std::to_string(i++), c.values);
        ASSERT_GE(w.size(), 7u);
        EXPECT_EQ(w[5], c.mean);
        // An empty expected RMS means only the mean is checked, as in the rounding-tie case.
        if (!c.rms.empty()) {
            EXPECT_EQ(w[6], c.rms);
        }
        // With no mark the summary line has seven words, and the expectation is the empty string.
        EXPECT_EQ(w.size() == 8 ? w[7] : "", c.mark);
    }
}

// Dead channels against those that only look alike: 1,200 rows each.
TEST(Checks, DeadChannelsAndTheirLookAlikes) {
    // One step is 20/65536 ≈ 305 µV.
    const double lsb = 20.0 / 65536;  // a 16-bit converter over +-10 V
    std::mt19937_64 rng(3);
    std::normal_distribution<double> gauss(0.0, 1.0);
    // Returns true with probability p. Each call makes a new distribution but draws from the
    // shared rng.
    auto flick = [&](double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; };
    // Writes c steps in volts with six decimals; for example, code 41 gives 41·20/65536 =
    // 0.012512.
    auto code = [&](double c) {
        char b[40];
        std::snprintf(b, sizeof b, "%.6f", c * lsb);
        return std::string(b);
    };
    struct channel {
        const char *what;
        const char *mark;
        std::function<std::string(int)> value;
    };
    // All the value generators draw from the same rng in channel order within each row, so each
    // channel's values depend on the channels before it.
    const std::vector<channel> channels = {
        {"two values a unit of their decimals apart, flickering", "quiet",
         [&](int) { return std::string(flick(0.1) ? "0.013" : "0.012"); }},
        {"three equally spaced codes, flickering", "quiet",
         [&](int) { return code(std::clamp(std::round(41 + 0.45 * gauss(rng)), 40.0, 42.0)); }},
        {"a trigger line: two levels, three edges", "", [&](int r) { return std::string(r / 300 % 2 ? "5.000" : "0.000"); }},
        {"a clock of 20 rows, one unit apart", "", [&](int r) { return std::string(r / 10 % 2 ? "1" : "0"); }},
        {"two levels far apart with one-row spikes", "", [&](int) { return std::string(flick(0.05) ? "5.000" : "0.000"); }},
        {"three codes not equally spaced", "", [&](int) { return code(flick(0.1) ? 43 : flick(0.2) ? 41 : 40); }},
        {"a flicker with a fourth value now and then", "",
         [&](int r) { return r % 400 == 7 ? code(44) : code(std::clamp(std::round(41 + 0.45 * gauss(rng)), 40.0, 42.0)); }},
        {"a sensor at rest, 3 steps rms", "", [&](int) { return code(std::round(3 * gauss(rng))); }},
        {"a constant", "flat", [&](int) { return std::string("0.250"); }},
    };
    // Each set of channels is converted twice, at 1,200 rows and at 999 rows, to check how the
    // marks depend on a record's length.
    for (int rows : {1200, 999}) {
        SCOPED_TRACE(std::to_string(rows) + " rows");
        const fs::path work = fresh_scratch("dead");
        std::string rec = "header\n";
        for (int r = 0; r < rows; ++r) {
            rec += "+0:0:0 " + std::to_string(r);
            for (const channel &c : channels) {
                rec += ' ';
                rec += c.value(r);
            }
            rec += "\n";
        }
        spit(work / "rec.txt", rec);
        // The answers list the channel count, two further 1s, then a scale of 1 for each of the
        // nine channels.
        std::string answers = "rec.txt out " + std::to_string(channels.size()) + " 1 1";
        for (std::size_t k = 0; k < channels.size(); ++k) answers += " 1";  // scale 1
        spit(work / "answers", answers + "\n");
        ASSERT_EQ(run_tarnvel(work, work / "answers", work / "stdout"), 0);
        const std::string t = slurp(work / "stdout");
        for (std::size_t k = 0; k < channels.size(); ++k) {
            SCOPED_TRACE(channels[k].what);
            const auto w = summary_of(t, static_cast<int>(k + 1));
            // Below 1,000 rows a "quiet" channel must carry no mark, while "flat" and no mark are
            // expected at both lengths.
            const std::string want = rows < 1000 && std::string(channels[k].mark) == "quiet" ? "" : channels[k].mark;
            EXPECT_EQ(w.size() == 8 ? w[7] : "", want);
        }
        fs::remove_all(work);
    }
}

// ---- The clipping rule over classes of signals ------------------------------

// A recorder's converter and how its readings are written.
struct converter {
    int bits;        // 12, 16 or 24
    double range;    // full scale, volts: the codes cover -range..range
    int decimals;    // written as volts with this many decimals; -1: written as counts

    // Converts one code step to volts: 2·range/2^bits. For example, 12 bits over ±1 V gives 2/4096
    // ≈ 0.000488 V.
    double lsb() const { return 2.0 * range / std::ldexp(1.0, bits); }
    // The least step of the written values, in volts.
    double step() const { return decimals < 0 ? lsb() : std::max(lsb(), std::pow(10.0, -decimals)); }
    // x volts as written: the converter's code, held at the ends of its scale.
    void write(std::string &out, double x) const {
        // Codes run from −2^(bits−1) to 2^(bits−1)−1, for example −2048..2047 at 12 bits. A
        // reading beyond full scale is written as the end code, which is how the converter-clipped
        // classes below get their flat tops.
        const double top = std::ldexp(1.0, bits - 1);
        // nearbyint rounds in the current rounding mode, by default to nearest with ties to even.
        const double code = std::clamp(std::nearbyint(x / lsb()), -top, top - 1);
        char b[64];
        // Counts are written as the bare code. Volts with few decimals may be coarser than one
        // step, which step() accounts for.
        if (decimals < 0)
            std::snprintf(b, sizeof b, " %.0f", code);
        else
            std::snprintf(b, sizeof b, " %.*f", decimals, code * lsb());
        out += b;
    }
};

// All draws, including pick and coin, take from this one engine, so the order of calls fixes every
// generated value.
struct signal_source {
    std::mt19937_64 rng;
    double uni(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); }
    // Draws uniformly in log space, so each decade between a and b is equally likely.
    double loguni(double a, double b) { return std::exp(uni(std::log(a), std::log(b))); }
    double gauss() { return std::normal_distribution<double>(0.0, 1.0)(rng); }
    // Uses the engine's lowest bit.
    bool coin() { return rng() & 1; }
    template <typename T>
    T pick(std::initializer_list<T> l) { return l.begin()[rng() % l.size()]; }

    // Decimals of −1 mean the readings are written as counts.
    converter any_converter() { return {pick({12, 16, 24}), pick({1.0, 2.5, 5.0, 10.0}), pick({3, 4, 5, 6, -1})}; }
    // A converter on which `steps` steps rms stay within a sixth of the range.
    converter converter_for(double steps) {
        // Redraws until the rms (steps × step) is within a sixth of full scale. For example, 3000
        // steps on 12 bits, ±1 V, 3 decimals gives step 0.001 and 3 V > 0.167 V, so that draw is
        // rejected.
        for (;;) {
            converter c = any_converter();
            if (steps * c.step() <= c.range / 6.0) return c;
        }
    }
    // Unit-rms noise: white, or low-passed (two one-pole stages) to a random
    // band of 1% to 20% of the sample rate.
    std::vector<double> noise(int n, bool white) {
        std::vector<double> x(static_cast<std::size_t>(n));
        // a is a one-pole coefficient, exp(−2π·fc), where fc is drawn as a fraction of the sample
        // rate from 0.01 to 0.2.
        const double a = std::exp(-2.0 * M_PI * uni(0.01, 0.2));
        double y1 = 0.0, y2 = 0.0;
        // The first 1,000 outputs are discarded, so the filter has settled before any sample is
        // kept.
        for (int i = -1000; i < n; ++i) {
            const double g = gauss();
            // For white noise both stages pass the draw straight through, so the two-stage filter
            // is bypassed.
            y1 = white ? g : a * y1 + (1 - a) * g;
            y2 = white ? g : a * y2 + (1 - a) * y1;
            if (i >= 0) x[static_cast<std::size_t>(i)] = y2;
        }
        // The kept samples are then shifted and scaled to exactly zero mean and unit standard
        // deviation over n, so callers set the rms by multiplying alone.
        double m = 0.0, q = 0.0;
        for (double v : x) m += v;
        m /= n;
        for (double v : x) q += (v - m) * (v - m);
        const double sd = std::sqrt(q / n);
        for (double &v : x) v = (v - m) / sd;
        return x;
    }
    // A period in samples: log-uniform, a whole number half of the time.
    double period(double lo, double hi) {
        // When rounded, the period is a whole number of samples, so a sampled peak repeats at the
        // same phase each cycle.
        const double p = loguni(lo, hi);
        return coin() ? std::round(p) : p;
    }
};

// One channel of a class: its readings in volts and how they are written.
struct generated {
    std::vector<double> volts;
    converter cv;
    std::string what;  // the parameters drawn, for a failure's message
};

struct signal_class {
    const char *name;
    // A class marked clipped must be marked in at least 19 of every 20 channels; an unclipped one
    // must never be marked.
    bool clipped;  // the rule must mark it (19 in 20 at least), or never
    // make gets the shared source, the row count and the sample rate, and returns the channel's
    // volts, converter and description.
    generated (*make)(signal_source &g, int n, double fs);
};

// The format attribute lets the compiler check the arguments against fmt.
std::string params(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string params(const char *fmt, ...) {
    // The text is cut at 299 characters.
    char b[300];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(b, sizeof b, fmt, ap);
    va_end(ap);
    return b;
}

// Gives text such as "16 bits, +-10 V, 4 decimals". The temporary string behind c_str() lasts
// until params returns.
std::string conv_text(const converter &c) {
    return params("%d bits, +-%g V, %s", c.bits, c.range,
                  c.decimals < 0 ? "counts" : (std::to_string(c.decimals) + " decimals").c_str());
}

// The rms is drawn in converter steps, log-uniform from 3 to 3000. converter_for keeps that rms
// within a sixth of the range, so the peaks stay clear of the end codes.
generated random_vibration(signal_source &g, int n, bool white) {
    const double steps = g.loguni(3, 3000);
    generated r{g.noise(n, white), g.converter_for(steps), ""};
    const double sd = steps * r.cv.step();
    for (double &v : r.volts) v *= sd;
    r.what = params("%.1f steps rms, ", steps) + conv_text(r.cv);
    return r;
}

// A half sine of `len` samples and height `a` from sample `at`.
void add_half_sine(std::vector<double> &x, int at, double len, double a) {
    for (int i = 0; i < static_cast<int>(std::ceil(len)); ++i)
        if (at + i < static_cast<int>(x.size())) x[static_cast<std::size_t>(at + i)] += a * std::sin(M_PI * i / len);
}

const signal_class classes[] = {
    {"white random vibration, 3 to 3000 steps rms", false,
     [](signal_source &g, int n, double) { return random_vibration(g, n, true); }},
    {"band-limited random vibration, 3 to 3000 steps rms", false,
     [](signal_source &g, int n, double) { return random_vibration(g, n, false); }},
    {"sensor at rest: 1 to 4 steps rms on an offset", false,
     [](signal_source &g, int n, double) {
         // The noise is 1 to 4 steps rms. The offset lies within ±0.8 of the range, so the reading
         // sits near a fixed code without reaching an end.
         const double steps = g.uni(1, 4);
         generated r{g.noise(n, g.coin()), g.converter_for(steps), ""};
         const double offset = g.uni(-0.8, 0.8) * r.cv.range;
         for (double &v : r.volts) v = offset + v * steps * r.cv.step();
         r.what = params("%.2f steps rms on %.4f V, ", steps, offset) + conv_text(r.cv);
         return r;
     }},
    {"slow sine, 2 or 3 decimals", false,
     [](signal_source &g, int n, double) {
         // Only 2 or 3 decimals are allowed, so the written values repeat around the peaks.
         generated r{std::vector<double>(static_cast<std::size_t>(n)), {g.pick({16, 24}), g.pick({2.5, 5.0, 10.0}), g.pick({2, 3})}, ""};
         const double a = g.uni(0.1, 0.9) * r.cv.range, p = g.period(200, 20000), ph = g.uni(0, 2 * M_PI);
         for (int i = 0; i < n; ++i) r.volts[static_cast<std::size_t>(i)] = a * std::sin(2 * M_PI * i / p + ph);
         r.what = params("amplitude %.4f V, period %.2f samples, ", a, p) + conv_text(r.cv);
         return r;
     }},
    {"clean sine, 8 to 20000 samples a cycle", false,
     [](signal_source &g, int n, double) {
         generated r{std::vector<double>(static_cast<std::size_t>(n)), g.any_converter(), ""};
         // Amplitude is at most 0.9 of the range, so an unclipped sine never reaches an end code.
         const double a = g.uni(0.05, 0.9) * r.cv.range, p = g.period(8, 20000), ph = g.uni(0, 2 * M_PI);
         for (int i = 0; i < n; ++i) r.volts[static_cast<std::size_t>(i)] = a * std::sin(2 * M_PI * i / p + ph);
         r.what = params("amplitude %.4f V, period %.2f samples, ", a, p) + conv_text(r.cv);
         return r;
     }},
    {"damped-sine shocks in noise", false,
     [](signal_source &g, int n, double fs) {
         const double steps = g.uni(2, 30);
         generated r{g.noise(n, g.coin()), g.converter_for(steps), ""};
         for (double &v : r.volts) v *= steps * r.cv.step();
         // Draws one to three shocks.
         const int shocks = 1 + static_cast<int>(g.rng() % 3);
         // The ring frequency f is log-uniform from fs/200 to fs/8 (5 to 125 Hz at 1 kHz). z is
         // the damping ratio, and the envelope decays as exp(−z·w·i).
         const double a = g.uni(0.2, 0.8) * r.cv.range, f = g.loguni(fs / 200, fs / 8), z = g.uni(0.01, 0.1);
         for (int s = 0; s < shocks; ++s) {
             // Shock s starts in the first half of its own share of the record. For example, with
             // three shocks over 60,000 rows the second starts between rows 20,000 and 30,000.
             const int at = static_cast<int>(g.uni(s, s + 0.5) * n / shocks);  // apart: they do not add up
             const double ph = g.uni(0, 2 * M_PI), w = 2 * M_PI * f / fs;
             // Each shock rings on to the end of the record, decaying.
             for (int i = 0; at + i < n; ++i)
                 r.volts[static_cast<std::size_t>(at + i)] += a * std::exp(-z * w * i) * std::sin(w * i + ph);
         }
         r.what = params("%d shocks of %.4f V at %.1f Hz, damping %.3f, noise %.1f steps, ", shocks, a, f, z, steps) +
                  conv_text(r.cv);
         return r;
     }},
    {"11 ms half-sine pulses on a noisy baseline", false,
     [](signal_source &g, int n, double fs) {
         // Noise of 1 to 10 steps rms under pulses of up to 0.9 of the range, all of one sign.
         const double steps = g.uni(1, 10);
         generated r{g.noise(n, g.coin()), g.converter_for(steps), ""};
         for (double &v : r.volts) v *= steps * r.cv.step();
         const double a = (g.coin() ? 1 : -1) * g.uni(0.1, 0.9) * r.cv.range;
         const int pulses = 1 + static_cast<int>(g.rng() % 3);
         // Pulses are 11 ms long at any rate, and each starts in the first 90% of its share of the
         // record.
         for (int s = 0; s < pulses; ++s) add_half_sine(r.volts, static_cast<int>(g.uni(s, s + 0.9) * n / pulses), 0.011 * fs, a);
         r.what = params("%d pulses of %.4f V, noise %.1f steps, ", pulses, a, steps) + conv_text(r.cv);
         return r;
     }},
    {"11 ms half-sine pulses on a quiet baseline", false,
     [](signal_source &g, int n, double fs) {
         generated r{std::vector<double>(static_cast<std::size_t>(n)), g.any_converter(), ""};
         // The baseline is zero or within ±0.2 of the range. The pulse is at most 0.7 of the
         // range, so the sum stays within 0.9 of full scale.
         const double base = g.coin() ? 0.0 : g.uni(-0.2, 0.2) * r.cv.range;
         for (double &v : r.volts) v = base;
         const double a = (g.coin() ? 1 : -1) * g.uni(0.1, 0.7) * r.cv.range;
         const int pulses = 1 + static_cast<int>(g.rng() % 3);
         for (int s = 0; s < pulses; ++s) add_half_sine(r.volts, static_cast<int>(g.uni(s, s + 0.9) * n / pulses), 0.011 * fs, a);
         r.what = params("%d pulses of %.4f V on %.4f V, ", pulses, a, base) + conv_text(r.cv);
         return r;
     }},
    {"random vibration clipped by the converter at 2.5 to 3.5 sigma", true,
     [](signal_source &g, int n, double) {
         const bool white = g.coin();
         generated r{g.noise(n, white), g.any_converter(), ""};
         const double c = g.uni(2.5, 3.5);
         // Scaling to an rms of range/c puts the converter's end codes at c sigma. At c = 3, about
         // 0.27% of Gaussian samples lie beyond ±3σ and are held there.
         for (double &v : r.volts) v *= r.cv.range / c;
         r.what = params("%s, clipped at %.2f sigma, ", white ? "white" : "band-limited", c) + conv_text(r.cv);
         return r;
     }},
    {"random vibration clipped on one side at 2.8 to 3.3 sigma", true,
     [](signal_source &g, int n, double) {
         const bool white = g.coin();
         generated r{g.noise(n, white), g.any_converter(), ""};
         // Since the uniform factor is at most 1, 2·range/sd ≥ c+6. After the offset places one
         // end code at c sigma, the other end is 2·range/sd − c ≥ 6 sigma away, so only one side
         // clips.
         const double c = g.uni(2.8, 3.3), sd = r.cv.range * g.uni(0.6, 1.0) * 2.0 / (c + 6.0);
         const double offset = (g.coin() ? 1 : -1) * (r.cv.range - c * sd);
         for (double &v : r.volts) v = offset + v * sd;
         r.what = params("%s, %.4f V rms on %.4f V, clipped at %.2f sigma, ", white ? "white" : "band-limited", sd,
                         offset, c) + conv_text(r.cv);
         return r;
     }},
    {"sine clipped at a rail of 0.5 to 0.9 of its amplitude, 20 to 5000 samples a cycle", true,
     [](signal_source &g, int n, double) {
         generated r{std::vector<double>(static_cast<std::size_t>(n)), g.any_converter(), ""};
         // rho is the rail as a fraction of the amplitude. how is 0 for both sides at the
         // amplifier, 1 for the top only, and 2 for the converter's full scale, where the
         // amplitude is set to range/rho.
         const double rho = g.uni(0.5, 0.9), p = g.period(20, 5000), ph = g.uni(0, 2 * M_PI);
         // By an amplifier (one rail or both) or by the converter's full scale.
         const int how = static_cast<int>(g.rng() % 3);
         const double a = how == 2 ? r.cv.range / rho : g.uni(0.1, 0.9) * r.cv.range;
         for (int i = 0; i < n; ++i) {
             double v = a * std::sin(2 * M_PI * i / p + ph);
             if (how == 0) v = std::clamp(v, -rho * a, rho * a);
             if (how == 1) v = std::min(v, rho * a);
             r.volts[static_cast<std::size_t>(i)] = v;
         }
         r.what = params("amplitude %.4f V, rail at %.2f of it (%s), period %.2f samples, ", a, rho,
                         how == 0 ? "both sides" : how == 1 ? "one side" : "converter", p) + conv_text(r.cv);
         return r;
     }},
    {"amplifier clipping, then one converter step of noise", true,
     [](signal_source &g, int n, double) {
         // Only 12 or 16 bits and 4 to 6 decimals or counts are drawn, so one step of noise is
         // visible in the written values.
         generated r{g.noise(n, g.coin()), {g.pick({12, 16}), g.pick({1.0, 2.5, 5.0, 10.0}), g.pick({4, 5, 6, -1})}, ""};
         // The rms is a quarter to an eighth of the range. The amplifier rail is at c sigma, and q
         // is the added noise in steps.
         const double sd = r.cv.range / g.uni(4, 8), c = g.uni(2.5, 3.5), q = g.uni(0.5, 1.0);
         const bool sine = g.coin();
         const double p = g.period(20, 5000);
         for (int i = 0; i < n; ++i) {
             double &v = r.volts[static_cast<std::size_t>(i)];
             // A sine of amplitude 1.6·c·sd always passes the rail; the random signal is the unit
             // noise scaled by sd.
             v = sine ? 1.6 * c * sd * std::sin(2 * M_PI * i / p) : v * sd;
             // Noise is added after the clamp, so the flat tops are jittered by about q steps
             // rather than held at one code.
             v = std::clamp(v, -c * sd, c * sd) + q * r.cv.lsb() * g.gauss();
         }
         r.what = params("%s, clipped at %.2f sigma, %.2f steps of noise, ", sine ? "sine" : "random", c, q) +
                  conv_text(r.cv);
         return r;
     }},
};

// Recordings of 60,000 rows at a random rate, 20 channels each, every channel
// of a class drawn at random; converted by the program, and its marks
// counted per class. The rates go in the test's output.
TEST(Checks, ClippingRuleOverSignalClasses) {
    // With twelve classes this makes 480 channels, converted as 24 recordings of 20.
    constexpr int per_class = 40, nch = 20, rows = 60000;
    const int nclass = static_cast<int>(std::size(classes));
    // A fixed seed. Every draw for classes, rates, scales and signals comes from this one source,
    // in order.
    signal_source g{std::mt19937_64(20261212)};
    std::vector<int> order;
    for (int c = 0; c < nclass; ++c)
        for (int i = 0; i < per_class; ++i) order.push_back(c);
    // Shuffling mixes classes within each recording, so a channel's mark cannot depend on its
    // neighbours being of the same class.
    std::shuffle(order.begin(), order.end(), g.rng);
    std::vector<int> marked(static_cast<std::size_t>(nclass)), other(static_cast<std::size_t>(nclass));
    std::vector<std::string> wrong;
    const fs::path work = fresh_scratch("clipping_classes");
    for (std::size_t first = 0; first < order.size(); first += nch) {
        // The last group may hold fewer than nch channels.
        const int n = static_cast<int>(std::min<std::size_t>(nch, order.size() - first));
        const double fs = g.pick({1000.0, 2000.0, 4000.0, 5000.0, 8000.0, 10000.0, 20000.0, 25000.0, 40000.0, 50000.0});
        std::vector<generated> ch;
        std::vector<double> scale;
        for (int k = 0; k < n; ++k) {
            ch.push_back(classes[order[first + static_cast<std::size_t>(k)]].make(g, rows, fs));
            // 1.0 is listed twice, so it is drawn twice as often; negative and fractional scales
            // are included too.
            scale.push_back(g.pick({1.0, 1.0, 9.80665, -1.0, 0.25}));
        }
        std::string text = "generated\n";
        char b[64];
        for (int r = 0; r < rows; ++r) {
            // The stamp is the same on every row. The second field is the time in ms at the drawn
            // rate, to four decimals; for example, at 40 kHz it advances 0.025 a row.
            std::snprintf(b, sizeof b, "+0:0:0 %.4f", r * 1000.0 / fs);
            text += b;
            // write appends each reading with its own leading space.
            for (int k = 0; k < n; ++k) ch[static_cast<std::size_t>(k)].cv.write(text, ch[static_cast<std::size_t>(k)].volts[static_cast<std::size_t>(r)]);
            text += '\n';
        }
        spit(work / "rec.txt", text);
        std::string answers = "rec.txt out " + std::to_string(n) + " 1 1";
        for (double s : scale) {
            answers += ' ';
            answers += std::to_string(s);
        }
        spit(work / "answers", answers + "\n");
        ASSERT_EQ(run_tarnvel(work, work / "answers", work / "stdout"), 0);
        const std::string t = slurp(work / "stdout");
        for (int k = 0; k < n; ++k) {
            const int c = order[first + static_cast<std::size_t>(k)];
            const auto w = summary_of(t, k + 1);
            const std::string mark = w.size() == 8 ? w[7] : "";
            if (mark == "clipped") ++marked[static_cast<std::size_t>(c)];
            if (!mark.empty() && mark != "clipped") ++other[static_cast<std::size_t>(c)];
            // Both misjudged clipping and any other mark are recorded with the drawn parameters,
            // and printed after the table.
            if ((mark == "clipped") != classes[c].clipped || (!mark.empty() && mark != "clipped"))
                wrong.push_back(std::string(classes[c].name) + " [" + (mark.empty() ? "no mark" : mark) + "]: " +
                                ch[static_cast<std::size_t>(k)].what + params(", %g samples/s, scale %g", fs,
                                                                               scale[static_cast<std::size_t>(k)]));
        }
        // Output files are removed between recordings, so the next run with fewer channels never
        // sees stale ones.
        for (int k = 1; k <= n; ++k) fs::remove(work / ("out." + std::to_string(k)));
    }
    std::printf("\n  %-82s %8s %8s %6s\n", "signal class", "channels", "clipped", "other");
    for (int c = 0; c < nclass; ++c)
        std::printf("  %-82s %8d %7.1f%% %6d\n", classes[c].name, per_class, 100.0 * marked[static_cast<std::size_t>(c)] / per_class,
                    other[static_cast<std::size_t>(c)]);
    for (const std::string &w : wrong) std::printf("  judged otherwise: %s\n", w.c_str());
    for (int c = 0; c < nclass; ++c) {
        SCOPED_TRACE(classes[c].name);
        // 19 in 20 of 40 means at least 38 channels of a clipped class must be marked.
        if (classes[c].clipped)
            EXPECT_GE(marked[static_cast<std::size_t>(c)] * 20, per_class * 19);
        else
            EXPECT_EQ(marked[static_cast<std::size_t>(c)], 0);
        // No class, clipped or not, may get any mark other than "clipped".
        EXPECT_EQ(other[static_cast<std::size_t>(c)], 0);
    }
    fs::remove_all(work);
}

TEST(Checks, TheBundledExampleHasNoWarnings) {
    const fs::path work = fresh_scratch("example");
    // The example's answers are read from the examples directory, while the recording is copied
    // into the scratch directory the program runs in.
    fs::copy(fs::path(EXAMPLES_DIR) / "shaker.txt", work / "shaker.txt");
    ASSERT_EQ(run_tarnvel(work, fs::path(EXAMPLES_DIR) / "shaker.answers", work / "stdout"), 0);
    const std::string t = slurp(work / "stdout");
    EXPECT_EQ(t.find("Warning"), std::string::npos) << t;
    EXPECT_EQ(t.find("clipped"), std::string::npos) << t;
    EXPECT_EQ(t.find("flat"), std::string::npos) << t;
}

// The summary against the written files themselves: extremes, the first
// time each occurs, mean and RMS, worked out again from the text of the
// files, across several batches and with short lines among the records.
TEST(Checks, SummaryMatchesTheWrittenFiles) {
    const fs::path work = fresh_scratch("summary");
    std::mt19937_64 rng(11);
    std::string rec = "header\n";
    const long rows = 30011;
    char b[200];
    for (long r = 0; r < rows; ++r) {
        // About one row in 997 is replaced by a short line. The check that each file holds rows
        // records means each such line still yields one record.
        if (rng() % 997 == 0) {
            rec += "dropout\n";
            continue;
        }
        // Values that stay distinct once scaled and written with six decimals.
        std::snprintf(b, sizeof b, "+1:2:%ld.%03ld %ld %.4f %.5f %d\n", r / 1000, r % 1000, r,
                      static_cast<double>(static_cast<long>(rng() % 20001) - 10000) / 1e4,
                      std::sin(r * 0.01) * 3 + 50.0, static_cast<int>(rng() % 7) - 3);
        rec += b;
    }
    spit(work / "rec.txt", rec);
    // Three channels, scaled by 9.80665, −0.5 and 1e−3 in that order.
    spit(work / "answers", "rec.txt out 3 1 1 9.80665 -0.5 1e-3\n");
    ASSERT_EQ(run_tarnvel(work, work / "answers", work / "stdout"), 0);
    const std::string t = slurp(work / "stdout");
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE("channel " + std::to_string(k));
        std::ifstream f(work / ("out." + std::to_string(k)));
        std::string ts, vs, tmin, tmax, smin, smax;
        // Strict < and > keep the earliest of equal extremes, with the text of the value and its
        // time as written.
        double vmin = INFINITY, vmax = -INFINITY;
        // Sums are kept in long double, so the reference mean and RMS lose little over 30,011
        // values.
        long double sum = 0, sq = 0;
        long n = 0;
        // Each record of out.k is read as a time word and a value word.
        while (f >> ts >> vs) {
            const double v = std::strtod(vs.c_str(), nullptr);
            if (v < vmin) vmin = v, smin = vs, tmin = ts;
            if (v > vmax) vmax = v, smax = vs, tmax = ts;
            sum += v;
            sq += static_cast<long double>(v) * v;
            ++n;
        }
        ASSERT_EQ(n, rows);
        const auto w = summary_of(t, k);
        ASSERT_GE(w.size(), 7u);
        // The extremes are compared as text, so the summary must print them exactly as the files
        // do.
        EXPECT_EQ(w[1], smin);
        EXPECT_EQ(w[2], tmin);
        EXPECT_EQ(w[3], smax);
        EXPECT_EQ(w[4], tmax);
        // The files hold the values rounded to six decimals: the mean and RMS
        // of those agree with tarnvel's to within that rounding.
        EXPECT_NEAR(std::strtod(w[5].c_str(), nullptr), static_cast<double>(sum / n), 1.5e-6);
        EXPECT_NEAR(std::strtod(w[6].c_str(), nullptr), static_cast<double>(std::sqrt(sq / n)), 1.5e-6);
    }
}

// Two blocks and one row: samples dropped in the second block are found
// there, and the extremes are those of the whole run.
TEST(Checks, HoldAcrossBlocks) {
    const fs::path work = fresh_scratch("gap");
    {
        std::FILE *f = std::fopen((work / "ramp.txt").c_str(), "w");
        std::fprintf(f, "header\n");
        // 2,000,001 rows. The second field gains 3 extra at row 1,500,000, so it advances by
        // 2,000,003 in all. Values ramp 0.000..0.999 every 1,000 rows, and row 1,700,000 has 5
        // taken off.
        for (long r = 0, ms = 0; r < 2000001; ++r, ++ms) {
            if (r == 1500000) ms += 3;  // three samples lost
            std::fprintf(f, "+0:0:0 %ld %.6f\n", ms, (r % 1000) / 1000.0 - (r == 1700000 ? 5.0 : 0.0));
        }
        std::fclose(f);
    }
    // A scale of 2 on the one channel, which the expected extremes below are multiplied by.
    spit(work / "answers", "ramp.txt ramp 1 1 1 2\n");
    ASSERT_EQ(run_tarnvel(work, work / "answers", work / "stdout"), 0);
    const std::string t = slurp(work / "stdout");
    EXPECT_NE(t.find(" Warning:  1 step between stamps differs from the sample interval of 1.000000 ms by more than"
                     " half of it;\n the first is at line 1500002 of ramp.txt, time 1500.000000 s: 4.000000 ms where"
                     " 1.000000 ms was expected (3 samples missing)."),
              std::string::npos)
        << t;
    // 2,000,000 intervals of 1 ms are 2000 s for the time column, against 2000.003 s for the
    // stamps with the three lost samples.
    EXPECT_NE(t.find("the stamps advance 2000.003000 s, the time column 2000.000000 s."), std::string::npos) << t;
    // The minimum is −5.0·2 at time 1700 s. The maximum, 0.999·2, first occurs at row 999, time
    // 0.999 s, and the strict comparisons keep that earliest time over its repeats.
    const auto w = summary_of(t, 1);
    ASSERT_GE(w.size(), 7u);
    EXPECT_EQ(w[1], lf(2 * -5.0));      // row 1,700,000, in the second block
    EXPECT_EQ(w[2], lf(1700000 * 0.001));
    EXPECT_EQ(w[3], lf(2 * 0.999));     // first at row 999
    EXPECT_EQ(w[4], lf(0.999));
    fs::remove_all(work);
}

}  // namespace
