// Setup dialogue: the questions, the input file, the header skip, the column
// limits and the channel files.
//
// Answers are whitespace-separated tokens on standard input (answers.h).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "answers.h"
#include "campaign_rows.h"
#include "channels.h"
#include "line_ends.h"
#include "checks.h"
#include "fail.h"
#include "job.h"
#include "lines.h"
#include "options.h"
#include "outputs.h"
#include "pipeline.h"
#include "platform.h"
#include "plot_file.h"
#include "psd_file.h"
#include "record.h"
#include "run_record.h"
#include "say.h"
#include "table.h"

namespace {

// The answers could not be read (standard input is a folder, say): that is
// no end of the answers, and says why.
void check_answers() {
    if (std::ferror(stdin)) fail_sys("standard input", errno ? errno : EIO);
}

// Everything printed so far is shown before an answer is awaited.
std::optional<std::string> ask_word() {
    std::fflush(stdout);
    errno = 0;
    std::optional<std::string> w = read_word(stdin);
    if (!w) check_answers();
    return w;
}

// The last whole number answered, when it began its line and more text
// followed it there ("4 channels"): a word there that is no answer to the
// next question was typed at this one. (Answers all on one line, "rec.txt
// out 4 1 1 9.81", are no such case.)
struct {
    std::string what;   // the question; empty when no text followed
    std::string typed;  // the number as typed
} number_before;

// The message for `word`, no answer to `what`: when it followed a number on
// the number's line, the question that number answered is named.
std::string not_a_number(const std::string &what, const std::string &word, bool quoted) {
    if (!number_before.what.empty())
        return number_before.what + " is not a number: '" + number_before.typed + " " + word + "'";
    // "9,81": a decimal comma, which C numbers do not have.
    const std::size_t comma = word.find(',');
    if (!quoted && comma != std::string::npos && comma > 0 && comma + 1 < word.size() &&
        word.find_first_not_of("0123456789,") == std::string::npos && word.find(',', comma + 1) == std::string::npos)
        return what + " is not a number: " + word + " (write a decimal point, not a comma: " +
               word.substr(0, comma) + "." + word.substr(comma + 1) + ")";
    return what + " is not a number: " + (quoted ? "'" + word + "'" : word);
}

// A bad answer. Typed at a console, it is said and the question is asked
// again (the rest of its line is dropped); from a file or a pipe it ends
// the run, since every later answer would be taken for the wrong question.
void bad_answer(const std::string &message) {
    if (!answers_typed()) fail(message);
    std::printf("\n\n Error:  %s \n Please answer again. \n", message.c_str());
    skip_line(stdin);
    number_before = {};
}

// A name asked for (the input, the prefix). Typed at a console, the answer
// is its whole line, so that a name with blanks can be typed as it is
// ("run 1.txt"); from a file or a pipe it is one word, as ever.
std::optional<std::string> ask_name() {
    std::optional<std::string> w = ask_word();
    if (!w || !answers_typed()) return w;
    std::string line = *w + rest_of_line(stdin);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    return line;
}

// Asks `prompt` for a whole number until one is given that `fault` (when
// given) finds nothing wrong with; `what` names the question in messages.
std::int64_t ask_long(const char *prompt, const std::string &what, std::string *typed = nullptr,
                      std::string (*fault)(std::int64_t) = nullptr) {
    for (;;) {
        std::printf("%s", prompt);
        std::fflush(stdout);
        errno = 0;
        std::int64_t v = 0;
        std::string text;
        if (read_long(stdin, v, &text)) {
            number_before = {};
            if (const std::string why = fault ? fault(v) : std::string(); !why.empty()) {
                bad_answer(why);
                continue;
            }
            if (first_on_line()) {
                if (const int c = next_on_line(stdin)) {
                    // A word after the number on its line ("4 channels"):
                    // at a console that line is this question's answer.
                    const bool word = !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.';
                    if (word && answers_typed()) {
                        bad_answer(what + " is not a number: '" + text + " " + ask_word().value_or("") + "'");
                        continue;
                    }
                    number_before = {what, text};
                }
            }
            if (typed) *typed = text;
            return v;
        }
        check_answers();
        std::optional<std::string> w = ask_word();
        if (!w) fail(what + " is missing: the answers ended");
        bad_answer(not_a_number(what, *w, true));
    }
}

// A real answer must be a number from its first character to its last: a
// scale factor misread would silently write a whole channel wrong.
double ask_real(const std::string &prompt, const std::string &what) {
    for (;;) {
        std::printf("%s", prompt.c_str());
        std::optional<std::string> w = ask_word();
        if (!w) fail(what + " is missing: the answers ended");
        double v;
        if (!parse_real(*w, v)) {
            bad_answer(not_a_number(what, *w, false));
            continue;
        }
        number_before = {};
        // Nor one no one could mean: it would write a channel of nan or inf.
        if (const char *why = real_fault(*w, v)) {
            bad_answer(what + " is " + why + ": " + *w);
            continue;
        }
        return v;
    }
}

// The column count asked for: 1 to MAX_CHAN.
std::string columns_fault(std::int64_t n) {
    if (n > MAX_CHAN) return "maximum column limit=" + std::to_string(MAX_CHAN + 1);
    if (n < 1) return "minimum column limit=2";
    return "";
}

}  // namespace

void open_files() {
    file_id in;
    for (bool asked = false;;) {
        if (cmd.has_input && !asked) {
            job.fname[0] = cmd.arg_input;
        } else {
            std::printf("\n\n The input file must be an ASCII text file. ");
            std::printf("\n\n Enter input filename:\n");
            std::optional<std::string> name = ask_name();
            if (!name) fail("the input filename is missing: the answers ended");
            job.fname[0] = *name;
            asked = true;
        }

        int err = 0;
        job.fp[0] = open_input(job.fname[0], &err);
        // A folder is no input, whether the system opens it (POSIX) or refuses
        // it for want of permission (Windows): say what it is.
        if (job.fp[0] ? identify(job.fp[0], &in) && in.directory
                      : identify(job.fname[0].c_str(), &in) && in.directory) {
            if (job.fp[0]) std::fclose(job.fp[0]);
            job.fp[0] = nullptr;
            err = EISDIR;
        }
        if (job.fp[0]) break;
        std::printf(" Failed to open file: %s \n", job.fname[0].c_str());
        // A name typed at a console may be typed again; one given on the
        // command line or from a file ends the run.
        if (!asked) fail_sys(job.fname[0], err);
        bad_answer(job.fname[0] + ": " + error_text(err));
    }
    // A regular file's size, to know it when it is cut while it is read.
    job.in_size = identify(job.fp[0], &in) && in.regular ? in.size : 0;
    job.in_sized = job.in_size > 0;
    std::printf(" File: %s opened. \n", job.fname[0].c_str());

    if (cmd.has_prefix) {
        job.prefix = cmd.arg_prefix;
    } else {
        std::printf("\n\n Enter output filename prefix: (example:  testdata )\n");
        std::optional<std::string> prefix = ask_name();
        if (!prefix) fail("the output filename prefix is missing: the answers ended");
        job.prefix = *prefix;
    }
    for (int k = 1; k <= MAX_CHAN; ++k) job.fname[k] = job.prefix + "." + std::to_string(k);
}

namespace {

constexpr std::size_t PEEK_LINES = 1000;  // lines looked at for the first record line

// The values after the two time columns when `line` is a record line (the
// format matches the clock, the stamp and at least one value), else 0.
// More than MAX_CHAN values count as MAX_CHAN + 1.
std::int64_t record_values(const char *line, std::size_t len) {
    std::string l(line, len);
    double v[MAX_FIELDS + 2];
    const int got = match_record(l.c_str(), MAX_CHAN + 2, v);
    return got >= 5 ? got - 4 : 0;
}

// Whether a line starts as a record does, with its clock (+hh:mm:ss),
// whatever follows: a record line, if perhaps a short or broken one.
bool clock_line(const char *line, std::size_t len) {
    std::string l(line, len);
    double v[MAX_FIELDS + 2];
    return match_record(l.c_str(), MAX_CHAN + 2, v) >= 3;
}

// Ends the run when the input's lines end in a carriage return alone,
// found in the lines up to the first that starts as a record (past it, the
// lines end in line feeds).
void refuse_cr_lines_ahead() {
    const char *line;
    std::size_t len;
    for (std::size_t k = 0; k < PEEK_LINES && peek_line(k, &line, &len); ++k) {
        const bool record = clock_line(line, len);  // (asked first: looking ahead may move the buffer)
        refuse_cr_line_ends(line, len, k + 1);
        if (record) return;
    }
}

// The first record line at or after `from` lines ahead: how many lines
// ahead it is, and how many values it holds. Ends the run when none is
// found in the first lines.
void find_record_line(std::size_t from, std::int64_t *at, std::int64_t *values) {
    const char *line;
    std::size_t len;
    for (std::size_t k = from; k < from + PEEK_LINES && peek_line(k, &line, &len); ++k)
        if (std::int64_t n = record_values(line, len)) {
            *at = static_cast<std::int64_t>(k);
            *values = n;
            return;
        }
    fail("no record line (+hh:mm:ss, a stamp, values) in the first " + std::to_string(PEEK_LINES) +
         " lines of " + job.fname[0] + (from ? " after the header" : "") + ", to detect " +
         (cmd.columns == given::detect && cmd.skip != given::detect ? "the data columns" : "the header lines") +
         " from");
}

}  // namespace

void setup_channels() {
    std::int64_t ncol = cmd.arg_columns;
    if (cmd.columns == given::ask) {
        ncol = ask_long("\n\n How many data columns does the file have excluding the time columns? \n",
                        "the number of data columns", nullptr,
                        // At a console, at once; from a file where the
                        // limits are checked, after the other questions.
                        answers_typed() ? columns_fault : nullptr);
    }

    std::int64_t nhead = cmd.arg_skip;
    std::string nhead_typed = std::to_string(nhead);
    if (cmd.skip == given::ask) {
        nhead = ask_long("\n\n Enter the number of header lines to skip. \n", "the number of header lines", &nhead_typed);
    }

    std::int64_t izero = cmd.arg_izero;
    if (izero == 0) {
        izero = ask_long("\n\n Set first time point as zero?  1=yes  2=no \n", "the time-zero answer");
    }
    job.izero = (izero == 1 || izero == 2) ? static_cast<int>(izero) : 1;

    if (job.in_sized || cmd.skip == given::detect || cmd.columns == given::detect) refuse_cr_lines_ahead();
    // Values found in the input: the header is the lines before the first
    // record line, the columns what that line holds.
    if (cmd.skip == given::detect || cmd.columns == given::detect) {
        std::int64_t at = 0, values = 0;
        const std::int64_t from = cmd.skip == given::detect ? 0 : (nhead > 0 ? nhead : 0);
        find_record_line(static_cast<std::size_t>(from), &at, &values);
        if (cmd.skip == given::detect) {
            nhead = at;
            nhead_typed = std::to_string(nhead);
        }
        if (cmd.columns == given::detect) ncol = values;
    }

    job.nhead = nhead;
    // A header count given (not found) that does not fit the input: a
    // record line among the lines skipped, or a first line read as a
    // record that is none. Said plainly, with the line and the count the
    // input shows, among the warnings. (A regular file's lines only: they
    // are read ahead here, and a pipe's would be read before the questions
    // end.)
    if (cmd.skip != given::detect && job.in_sized) {
        const std::int64_t skip = nhead > 0 ? nhead : 0;
        const char *line;
        std::size_t len;
        std::int64_t first_record = -1;
        for (std::size_t k = 0; k < PEEK_LINES && peek_line(k, &line, &len); ++k)
            if (record_values(line, len) > 0) {
                first_record = static_cast<std::int64_t>(k);
                break;
            }
        const std::int64_t before = job.nline;  // lines read before the header
        if (first_record >= 0 && first_record < skip)
            job.header_warning = say(
                "\n\n Warning:  line %lld of %s, skipped as a header line, is a record line: the header looks to be"
                " %lld line%s,\n and the records among the lines skipped are not converted (--skip=%lld, or answer"
                " %lld). \n",
                static_cast<long long>(before + first_record + 1), job.fname[0].c_str(),
                static_cast<long long>(first_record), first_record == 1 ? "" : "s",
                static_cast<long long>(first_record), static_cast<long long>(first_record));
        else if (first_record > skip && peek_line(static_cast<std::size_t>(skip), &line, &len) &&
                 !clock_line(line, len))
            job.header_warning = say(
                "\n\n Warning:  line %lld of %s, the first line read as a record, is not one: the header looks to be"
                " %lld line%s,\n not %lld (--skip=%lld, or answer %lld). \n",
                static_cast<long long>(before + skip + 1), job.fname[0].c_str(), static_cast<long long>(first_record),
                first_record == 1 ? "" : "s", static_cast<long long>(skip), static_cast<long long>(first_record),
                static_cast<long long>(first_record));
    }

    // Header lines, echoed as read. The skip stops where the input ends.
    for (std::int64_t h = 0; h < nhead; ++h) {
        if (!next_line()) {
            std::printf("\n\n Warning:  the input ended after %lld of %s header lines \n", static_cast<long long>(h),
                        nhead_typed.c_str());
            break;
        }
        job.last_header.assign(job.line, strnlen(job.line, job.linelen));
        // (A pipe's lines too, which are not looked at ahead.)
        refuse_cr_line_ends(job.last_header.data(), job.last_header.size(), 0);
        std::printf("\n\n ");
        std::fwrite(job.last_header.data(), 1, job.last_header.size(), stdout);
        std::printf(" ");
    }
    if (cmd.skip == given::detect || cmd.columns == given::detect) {
        std::string said;
        if (cmd.skip == given::detect)
            said = std::to_string(nhead) + " header line" + (nhead == 1 ? "" : "s");
        if (cmd.columns == given::detect)
            said += (said.empty() ? "" : ", ") + std::to_string(ncol) + " data column" + (ncol == 1 ? "" : "s");
        std::printf("\n\n %s (detected) \n", said.c_str());
    }

    if (ncol > MAX_CHAN) fail("maximum column limit=" + std::to_string(MAX_CHAN + 1));
    if (ncol < 1) fail("minimum column limit=2");
    job.ic = static_cast<int>(ncol) + 1;
    const std::size_t nscale = cmd.arg_scale.size();
    if (nscale > 1 && nscale != static_cast<std::size_t>(ncol))
        usage_error(scale_count_fault(ncol), true);

    if (!cmd.arg_names.empty() && cmd.arg_names.size() != static_cast<std::size_t>(ncol))
        usage_error("--names gives " + std::to_string(cmd.arg_names.size()) + " names for " + std::to_string(ncol) +
                        " channels: give one per channel",
                    true);
    job.names = channel_names(static_cast<int>(ncol), cmd.arg_names, job.last_header, &job.named);
    if (cmd.arg_units.size() > 1 && cmd.arg_units.size() != static_cast<std::size_t>(ncol))
        usage_error("--units gives " + std::to_string(cmd.arg_units.size()) + " units for " + std::to_string(ncol) +
                        " channels: give one, or one per channel",
                    true);
    job.units = channel_units(static_cast<int>(ncol), cmd.arg_units, job.last_header);

    // What the rows feed, chosen once: the checks, then the outputs in the
    // order they are made, the run record last. Every file they will write
    // is checked before the first is made.
    std::vector<std::unique_ptr<sink>> feeds;
    feeds.push_back(checks_sink());
    feeds.push_back(cmd.csv ? table_file(job.prefix + ".csv", job.names) : channel_files());
    if (!cmd.no_plot) feeds.push_back(plot_file(job.prefix + ".svg"));
    if (cmd.psd) feeds.push_back(psd_file(job.prefix + ".psd.csv", cmd.psd_df));
    feeds.push_back(run_record_file(job.prefix + ".run"));
    if (!cmd.rows_to.empty()) feeds.push_back(campaign_rows(cmd.rows_to, cmd.rows_name.empty() ? job.fname[0] : cmd.rows_name));
    std::vector<std::string> outputs;
    for (const auto &f : feeds) f->names(outputs);
    outputs_prepare(job.prefix, outputs, job.fp[0], job.fname[0]);
    pipeline_feeds(std::move(feeds));

    for (int k = 1; k < job.ic; ++k) {
        if (nscale > 0) {
            job.scale[k] = cmd.arg_scale[nscale == 1 ? 0 : static_cast<std::size_t>(k - 1)];
            continue;
        }
        job.scale[k] = ask_real(say("\n\n Enter the scale factor for channel %ld (%s/volt):   \n", static_cast<long>(k),
                                    job.units[static_cast<std::size_t>(k - 1)].c_str()),
                                "the scale factor for channel " + std::to_string(k));
    }
}
