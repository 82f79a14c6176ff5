// The command line, read with getopt_long: GNU-style options, each the
// answer to one question of the dialogue, then INPUT and PREFIX.
#include "options.h"

#include "table.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>

#include "answers.h"
#include "platform.h"
#include "job.h"
#include "version.h"

// The options as read, shared by the whole run: parse_options fills it, and scale_count_fault,
// decimal_comma_reading and decimal_comma_warning later read its scale fields.
command_line cmd;

namespace {

// Codes for long-only options start at 256, so none can equal the character a short option returns
// ('c', 's', 'n', '0').
enum {
    OPT_START = 256,
    OPT_SCALE,
    OPT_SENSITIVITY,
    OPT_TIME,
    OPT_CSV,
    OPT_NAMES,
    OPT_UNITS,
    OPT_NO_PLOT,
    OPT_PSD,
    OPT_HELP,
    OPT_VERSION,
    OPT_BATCH,
    OPT_PATTERN,
    OPT_FILES_FROM,
    OPT_OUT,
    OPT_CAMPAIGN,
    OPT_JOBS,
    OPT_CAMPAIGN_ROWS,
    OPT_CAMPAIGN_FILE
};

// The all-zero entry ends the table for getopt_long. parse_options also scans it for the duplicate
// check, so only entries with required_argument count as answers.
const option kLong[] = {
    {"columns", required_argument, nullptr, 'c'},
    {"skip", required_argument, nullptr, 's'},
    {"start", required_argument, nullptr, OPT_START},
    {"scale", required_argument, nullptr, OPT_SCALE},
    {"sensitivity", required_argument, nullptr, OPT_SENSITIVITY},
    {"time", required_argument, nullptr, OPT_TIME},
    {"csv", no_argument, nullptr, OPT_CSV},
    {"names", required_argument, nullptr, OPT_NAMES},
    {"units", required_argument, nullptr, OPT_UNITS},
    {"no-plot", no_argument, nullptr, OPT_NO_PLOT},
    {"psd", optional_argument, nullptr, OPT_PSD},
    {"no-wait", no_argument, nullptr, 'n'},
    {"batch", no_argument, nullptr, OPT_BATCH},
    {"pattern", required_argument, nullptr, OPT_PATTERN},
    {"files-from", required_argument, nullptr, OPT_FILES_FROM},
    {"null", no_argument, nullptr, '0'},
    {"out", required_argument, nullptr, OPT_OUT},
    {"campaign", required_argument, nullptr, OPT_CAMPAIGN},
    {"jobs", required_argument, nullptr, OPT_JOBS},
    {"campaign-rows", required_argument, nullptr, OPT_CAMPAIGN_ROWS},
    {"campaign-file", required_argument, nullptr, OPT_CAMPAIGN_FILE},
    {"help", no_argument, nullptr, OPT_HELP},
    {"version", no_argument, nullptr, OPT_VERSION},
    {nullptr, 0, nullptr, 0},
};

// Returns 0 if the text reached standard output and was flushed without error, 1 otherwise.
// parse_options returns this instead of the -1 it returns after a full parse.
int print_and_end(const char *text) {
    std::fputs(text, stdout);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

// A whole argument as a decimal integer (sign and digits, nothing else).
// A number beyond 64 bits is refused: held at the nearer end, as the
// dialogue holds it, it would stand for a count nobody gave.
bool whole_integer(const char *opt, const std::string &s, std::int64_t &out) {
    // An optional leading sign. Empty text, or a sign alone, is refused. Otherwise every remaining
    // character must be a digit, so strtoll reads the whole argument. For example, "-12" passes
    // and "12a" does not.
    std::size_t i = (s.size() > 0 && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    if (i == s.size()) return false;
    for (std::size_t j = i; j < s.size(); ++j)
        if (s[j] < '0' || s[j] > '9') return false;
    // strtoll sets errno only on failure, so it is cleared first. "9223372036854775808" sets
    // ERANGE, and usage_error ends the run there.
    errno = 0;
    const long long v = std::strtoll(s.c_str(), nullptr, 10);
    if (errno == ERANGE) usage_error("invalid value '" + s + "' for " + opt + ": out of range (beyond 64 bits)");
    out = v;
    return true;
}

// N or auto.
given count_or_auto(const char *opt, const std::string &v, std::int64_t &out) {
    // Only the exact lowercase "auto" detects. out is then left untouched.
    if (v == "auto") return given::detect;
    if (!whole_integer(opt, v, out)) usage_error("invalid value '" + v + "' for " + opt + ": a whole number or auto");
    return given::value;
}

// Whether the text of a real names a number other than 0: a digit other
// than 0 before its exponent (hexadecimal digits after 0x).
bool nonzero_text(const std::string &s) {
    // Leading blanks and signs are skipped. Text made only of them names no number.
    std::size_t i = s.find_first_not_of(" \t\n\v\f\r+-");
    if (i == std::string::npos) return false;
    // After "0x" the digits are hexadecimal and the exponent starts at p. Otherwise the exponent
    // starts at e. Points and other characters are passed over. For example, "0.001" is true,
    // "-0.0e5" is false and "0x0p3" is false.
    const bool hex = s.compare(i, 2, "0x") == 0 || s.compare(i, 2, "0X") == 0;
    if (hex) i += 2;
    for (; i < s.size(); ++i) {
        const char ch = s[i];
        if (hex ? (ch == 'p' || ch == 'P') : (ch == 'e' || ch == 'E')) break;
        if (hex ? std::isxdigit(static_cast<unsigned char>(ch)) && ch != '0' : ch >= '1' && ch <= '9') return true;
    }
    return false;
}

// A comma-separated list of reals, each read as a scale factor is read;
// for --sensitivity, each turned into its scale 1000 / MV.
std::vector<double> real_list(const char *opt, const std::string &v) {
    // The option text alone decides whether items are sensitivities to invert.
    const bool sensitivity = std::strcmp(opt, "--sensitivity") == 0;
    std::vector<double> out;
    std::size_t at = 0;
    for (;;) {
        // One item per comma-separated field. The last field runs to the end of v.
        const std::size_t comma = v.find(',', at);
        const std::string item = v.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        double x;
        const std::string bad = "invalid value '" + item + "' in " + opt + "=" + v + ": ";
        if (!parse_real(item, x)) usage_error(bad + "not a number");
        // (A sensitivity so small that it underflows says what it does to
        // the scale.)
        if (sensitivity && x != 0.0 && std::isfinite(x) && std::isinf(1000.0 / x))
            usage_error(bad + "its scale 1000/MV is too large");
        if (const char *why = real_fault(item, x)) usage_error(bad + why);
        if (sensitivity) {
            // An explicit 0 passes real_fault, but 1000/0 has no finite scale.
            if (x == 0.0) usage_error("invalid value in " + std::string(opt) + "=" + v + ": a sensitivity is not 0");
            x = 1000.0 / x;
        }
        out.push_back(x);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    // The count is checked only after every item, so a bad item is reported before a too-long
    // list.
    if (out.size() > MAX_CHAN)
        usage_error(std::string(opt) + "=" + v + " gives " + std::to_string(out.size()) +
                    " values; there are at most " + std::to_string(MAX_CHAN) + " channels");
    return out;
}

// The fields of a comma-separated list, empty ones kept.
std::vector<std::string> split_at_commas(const std::string &v) {
    // "a,,b" gives three fields, and "" gives one empty field.
    std::vector<std::string> out;
    for (std::size_t at = 0;;) {
        const std::size_t comma = v.find(',', at);
        out.push_back(v.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) return out;
        at = comma + 1;
    }
}

// The arguments of a campaign: every one an INPUT. A campaign asks
// nothing: the answers that have no default (the scale factors) must be
// given, the others default to what fits most recordings (columns and
// header lines found in each, time zero at the first record).
int batch_arguments(char **rest, int n) {
    for (int i = 0; i < n; ++i) {
        // Arguments are kept in order. An empty one is refused, not skipped.
        if (rest[i][0] == '\0') usage_error("an INPUT is empty: give a file or a folder");
        cmd.inputs.emplace_back(rest[i]);
    }
    // --files-from alone is enough: an INPUT list may then be empty.
    if (cmd.inputs.empty() && cmd.files_from.empty())
        usage_error("--batch needs an INPUT: files or folders, or --files-from=FILE");
    if (cmd.arg_scale.empty())
        usage_error("--batch needs --scale or --sensitivity: a campaign asks no questions");
    // --campaign-rows is refused here, while the batch-only options are checked only outside
    // --batch.
    if (!cmd.rows_to.empty()) usage_error("--campaign-rows is given by --batch to each run: not with --batch");
    if (cmd.null_names && cmd.files_from.empty()) usage_error("-0 reads the names of --files-from: give that too");
    // No wait is forced, and -1 is returned as after any full parse. The checks on INPUT and
    // PREFIX, and on names, units and scale counts against --columns, are not made for a campaign.
    cmd.no_wait = true;
    return -1;
}

}  // namespace

// Returns the reason a read real is refused, or nullptr. An infinity from text with n or N ("inf",
// "nan") is not finite. One without n, such as "1e999", is too large. "1e-400" reads as 0 but has
// a nonzero digit, and "3e-310" is subnormal, so both are too close to 0.
const char *real_fault(const std::string &text, double x) {
    // Only numbers a user could mean: no NaN or infinity, and no text that
    // reads as 0 or loses its digits by underflow (an explicit 0, and
    // negative values, stand).
    if (std::isnan(x) || (std::isinf(x) && text.find_first_of("nN") != std::string::npos))
        return "not a finite number";
    if (std::isinf(x)) return "too large (beyond 1.8e308)";
    if ((x == 0.0 && nonzero_text(text)) || std::fpclassify(x) == FP_SUBNORMAL) return "too close to 0 (below 2.2e-308)";
    return nullptr;
}

// Prints to standard output and exits with status 2, so it never returns. Callers rely on that:
// whole_integer stops there, case ':' has no break, and the default case calls it twice in a row.
void usage_error(const std::string &what, bool in_dialogue) {
    // Found in the dialogue: it stands apart from the transcript.
    std::printf("%starnvel: %s\nTry 'tarnvel --help' for more information.\n", in_dialogue ? "\n\n" : "",
                what.c_str());
    std::fflush(stdout);
    std::exit(2);
}

int parse_options(const std::vector<std::string> &args) {
    // The strings are copied so that argv holds writable pointers that outlive the loop.
    // getopt_long may reorder argv, and argc leaves out the closing null.
    std::vector<char *> argv;
    std::vector<std::string> copy = args;
    for (std::string &a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(copy.size());

    // The ':' at the start of the optstring makes a missing value return ':' rather than '?'.
    opterr = 0;  // the messages are ours, on standard output
    // The scan starts at args[1], past the program name.
    optind = 1;
    std::vector<int> answered;  // the value options met so far, --sensitivity as --scale
    const char *batch_only = nullptr;  // the last option met that only a campaign takes
    for (;;) {
        int index = -1;
        // -c and -s take a value. -n and -0 are switches.
        const int c = getopt_long(argc, argv.data(), ":c:s:n0", kLong, &index);
        if (c == -1) break;
        // v is empty when the option has no value.
        const std::string v = optarg ? optarg : "";
        // Each answer is given once: a second would silently win over the
        // first. --scale and --sensitivity are one answer; switches may repeat.
        for (const option &o : kLong) {
            // A short option matches the entry of the same code, so -c 3 --columns=4 is refused as
            // "--columns given twice". Switches and --psd, which is optional_argument, are not
            // counted.
            if (o.val != c || o.has_arg != required_argument) continue;
            const std::string opt = std::string("--") + o.name;
            const int answer = c == OPT_SENSITIVITY ? OPT_SCALE : c;
            if (std::find(answered.begin(), answered.end(), answer) != answered.end()) {
                // The check runs before the switch below, so cmd.scale_option still holds the
                // first of the two options. A different text means --scale and --sensitivity were
                // mixed.
                if (answer == OPT_SCALE && opt != cmd.scale_option)
                    usage_error("--scale and --sensitivity give the same answers: use one of them, once");
                usage_error(opt + " given twice: give each answer once");
            }
            answered.push_back(answer);
        }
        switch (c) {
        case 'c': cmd.columns = count_or_auto("--columns", v, cmd.arg_columns); break;
        case 's':
            cmd.skip = count_or_auto("--skip", v, cmd.arg_skip);
            // (A negative count typed in the dialogue skips none, as ever.)
            if (cmd.skip == given::value && cmd.arg_skip < 0)
                usage_error("invalid value '" + v + "' for --skip: a whole number from 0, or auto");
            break;
        case OPT_START:
            // "zero" or "1" gives 1, and "stamp" or "2" gives 2.
            if (v == "zero" || v == "1")
                cmd.arg_izero = 1;
            else if (v == "stamp" || v == "2")
                cmd.arg_izero = 2;
            else
                usage_error("invalid value '" + v + "' for --start: zero or stamp");
            break;
        case OPT_SCALE:
        case OPT_SENSITIVITY: {
            const char *opt = c == OPT_SCALE ? "--scale" : "--sensitivity";
            cmd.arg_scale = real_list(opt, v);
            cmd.scale_option = opt;
            // The raw text is kept for decimal_comma_reading, which needs the commas as typed.
            cmd.scale_text = v;
            break;
        }
        case OPT_TIME:
            if (v == "count" || v == "stamps")
                job.time_stamps = v == "stamps";
            else
                usage_error("invalid value '" + v + "' for --time: count or stamps");
            break;
        case OPT_CSV: cmd.csv = true; break;
        case OPT_NO_PLOT: cmd.no_plot = true; break;
        case OPT_PSD: {
            // A switch that may repeat; its resolution is one answer.
            cmd.psd = true;
            // --psd without a value only turns the plot on. With one, it also sets the resolution.
            if (!optarg) break;
            double x;
            if (!parse_real(v, x) || real_fault(v, x) || !(x > 0))
                usage_error("invalid value '" + v + "' for --psd: a frequency resolution in Hz, above 0");
            // A stored resolution is above 0, as the check before demands, so a second valued
            // --psd is caught here.
            if (cmd.psd_df > 0) usage_error("--psd given twice: give each answer once");
            cmd.psd_df = x;
            break;
        }
        case OPT_UNITS: {
            // Empty fields are kept and given to unit_fault like any other.
            cmd.arg_units = split_at_commas(v);
            for (const std::string &u : cmd.arg_units)
                if (const char *why = unit_fault(u)) usage_error("invalid value in --units=" + v + ": " + why);
            if (cmd.arg_units.size() > MAX_CHAN)
                usage_error("--units=" + v + " gives " + std::to_string(cmd.arg_units.size()) +
                            " units; there are at most " + std::to_string(MAX_CHAN) + " channels");
            break;
        }
        case OPT_NAMES: {
            cmd.arg_names = split_at_commas(v);
            for (const std::string &n : cmd.arg_names)
                if (n.empty()) usage_error("invalid value in --names=" + v + ": a name is not empty");
            if (cmd.arg_names.size() > MAX_CHAN)
                usage_error("--names=" + v + " gives " + std::to_string(cmd.arg_names.size()) +
                            " names; there are at most " + std::to_string(MAX_CHAN) + " channels");
            break;
        }
        case 'n': cmd.no_wait = true; break;
        case OPT_BATCH: cmd.batch = true; break;
        // batch_only names only the last such option met, for the error after the loop.
        case '0': batch_only = "-0"; cmd.null_names = true; break;
        case OPT_PATTERN:
            batch_only = "--pattern";
            if (v.empty()) usage_error("invalid value '' for --pattern: a pattern such as '*.txt'");
            cmd.pattern = v;
            break;
        case OPT_FILES_FROM: batch_only = "--files-from"; cmd.files_from = v; break;
        case OPT_OUT:
            batch_only = "--out";
            if (v.empty()) usage_error("invalid value '' for --out: a folder");
            cmd.out_dir = v;
            break;
        case OPT_CAMPAIGN:
            batch_only = "--campaign";
            // A campaign name may not hold any of PATH_SEPARATORS.
            if (v.empty() || v.find_first_of(PATH_SEPARATORS) != std::string::npos)
                usage_error("invalid value '" + v + "' for --campaign: a name, no folder");
            cmd.campaign = v;
            break;
        case OPT_JOBS: {
            batch_only = "--jobs";
            std::int64_t n = 0;
            // whole_integer refuses text that is not an integer, and the range check refuses 0,
            // negatives and anything above 64.
            if (!whole_integer("--jobs", v, n) || n < 1 || n > 64)
                usage_error("invalid value '" + v + "' for --jobs: a whole number from 1 to 64");
            cmd.jobs = static_cast<int>(n);
            break;
        }
        case OPT_CAMPAIGN_ROWS:
            if (v.empty()) usage_error("invalid value '' for --campaign-rows: a file name");
            // --campaign-rows is not batch-only: it is refused with --batch instead.
            cmd.rows_to = v;
            break;
        case OPT_CAMPAIGN_FILE: cmd.rows_name = v; break;
        // Returns at once, so options after --help or --version are not read.
        case OPT_HELP: return print_and_end(kHelp);
        case OPT_VERSION:
            return print_and_end(("tarnvel " + std::string(TARNVEL_VERSION) +
                                  "\nCopyright (c) 2003-2026 the tarnvel developers.\n"
                                  "MIT License: free to use, change and pass on, with no warranty; see the LICENSE"
                                  " file.\n")
                                     .c_str());
        case ':': usage_error("option '" + std::string(argv[optind - 1]) + "' needs a value");
        default:
            // A nonzero optopt on an argument without "--" is an unknown short option, so "-x"
            // reports "invalid option -- 'x'". An unknown long option, such as "--foo", reports
            // the whole argument.
            if (optopt && std::string(argv[optind - 1]).rfind("--", 0) != 0)
                usage_error(std::string("invalid option -- '") + static_cast<char>(optopt) + "'");
            usage_error("unrecognized option '" + std::string(argv[optind - 1]) + "'");
        }
    }
    // getopt_long has moved the operands to the end, so they are the rest of argv from optind.
    const int rest = argc - optind;
    // A campaign skips the INPUT and PREFIX count and the channel-count checks below.
    if (cmd.batch) return batch_arguments(argv.data() + optind, rest);
    // Batch-only options are refused only after the loop, so the order does not matter: --out=d
    // --batch is accepted.
    if (batch_only)
        usage_error(std::string(batch_only) + " is an option of --batch: add --batch to convert many recordings");
    if (rest > 2) usage_error("too many arguments: '" + std::string(argv[optind + 2]) + "' (INPUT and PREFIX only)");
    if (rest >= 1) {
        cmd.has_input = true;
        cmd.arg_input = argv[optind];
    }
    if (rest >= 2) {
        cmd.has_prefix = true;
        cmd.arg_prefix = argv[optind + 1];
        // "" would make hidden files .1, .2, .run beside the input.
        if (cmd.arg_prefix.empty()) usage_error("PREFIX is empty: the output files need a name");
    }
    // The checks apply only when --columns gave a number from 1 to MAX_CHAN. Names must match it
    // exactly. For example, --columns=3 --names=a,b is refused.
    if (!cmd.arg_names.empty() && cmd.columns == given::value && cmd.arg_columns >= 1 && cmd.arg_columns <= MAX_CHAN &&
        static_cast<std::int64_t>(cmd.arg_names.size()) != cmd.arg_columns)
        usage_error("--names gives " + std::to_string(cmd.arg_names.size()) + " names for " +
                    std::to_string(cmd.arg_columns) + " channels: give one per channel");
    // A single unit, like a single scale factor, is allowed for all channels. Only a list of more
    // than one must have one entry per channel.
    if (cmd.arg_units.size() > 1 && cmd.columns == given::value && cmd.arg_columns >= 1 &&
        cmd.arg_columns <= MAX_CHAN && static_cast<std::int64_t>(cmd.arg_units.size()) != cmd.arg_columns)
        usage_error("--units gives " + std::to_string(cmd.arg_units.size()) + " units for " +
                    std::to_string(cmd.arg_columns) + " channels: give one, or one per channel");
    if (cmd.arg_scale.size() > 1 && cmd.columns == given::value && cmd.arg_columns >= 1 &&
        cmd.arg_columns <= MAX_CHAN && static_cast<std::int64_t>(cmd.arg_scale.size()) != cmd.arg_columns)
        usage_error(scale_count_fault(cmd.arg_columns));
    return -1;
}

// For example, --scale=1,5 with 3 channels gives "--scale gives 2 values for 3 channels: give one,
// or one per channel (for the number 1.5, write it with a decimal point)".
std::string scale_count_fault(std::int64_t channels) {
    const std::string other = decimal_comma_reading();
    return std::string(cmd.scale_option) + " gives " + std::to_string(cmd.arg_scale.size()) + " values for " +
           std::to_string(channels) + " channels: give one, or one per channel" +
           (other.empty() ? std::string() : " (for the number " + other + ", write it with a decimal point)");
}

std::string decimal_comma_reading() {
    const std::string &t = cmd.scale_text;
    const std::size_t comma = t.find(',');
    // A reading is offered only when the text gave exactly two values around a comma.
    if (cmd.arg_scale.size() != 2 || comma == std::string::npos) return "";
    auto whole = [](const std::string &s) {
        return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
    };
    const std::string a = t.substr(0, comma), b = t.substr(comma + 1);
    // Both sides must be plain digits. "1,5" gives "1.5", while "1.0,5" and "-1,5" give "".
    return whole(a) && whole(b) ? a + "." + b : "";
}

std::string decimal_comma_warning() {
    // An empty reading means no warning, and an empty string is returned.
    const std::string other = decimal_comma_reading();
    if (other.empty()) return "";
    const std::string &t = cmd.scale_text;
    const std::size_t comma = t.find(',');
    // The units follow the option: mV/G for sensitivities, G/V for scale factors.
    const bool sens = std::strcmp(cmd.scale_option, "--sensitivity") == 0;
    const char *unit = sens ? "mV/G" : "G/V";
    // For example, --sensitivity=100,5 warns that 100 mV/G was read for channel 1 and 5 mV/G for
    // channel 2, and suggests --sensitivity=100.5.
    return "\n\n Warning:  " + std::string(cmd.scale_option) + "=" + t + " was read as two " +
           (sens ? "sensitivities" : "scale factors") + ": " + t.substr(0, comma) + " " + unit +
           " for channel 1 and " + t.substr(comma + 1) + " " + unit + " for channel 2.\n If you meant " + other +
           " " + unit + " for both, write " + cmd.scale_option + "=" + other +
           " (a decimal point, not a comma). \n";
}
