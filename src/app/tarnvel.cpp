// tarnvel: splits a multi-channel time-history text file into one
// two-column file per channel (time in seconds, reading in G).
//
// The driver: banner, setup dialogue, block loop with its reports, summary
// and the final key wait.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "answers.h"
#include "campaign.h"
#include "checks.h"
#include "fail.h"
#include "fit.h"
#include "job.h"
#include "options.h"
#include "outputs.h"
#include "platform.h"
#include "pipeline.h"
#include "say.h"

job_record job;

namespace {

void banner() {
    std::printf("\n\n\n\n tarnvel, ver 2.0  January 2, 2003");
    std::printf("\n\n by %s ", "the tarnvel developers");
    std::printf("\n Email:  %s ", "support@tarnvel.example");
    std::printf("\n\n This program assumes that the first column is time(+hr:min:sec) \n");
    std::printf(" and that the second column is time(msec). \n\n");
}

// Running out of memory: a long line or answer under a memory limit.
[[noreturn]] void out_of_memory() {
    std::string what = "out of memory";
    if (job.nline > 0) what += " reading line " + std::to_string(job.nline + 1) + " of " + job.fname[0];
    fail(what);
}

// A number as people write it: up to 6 significant digits, no exponent,
// no trailing zeros.
std::string plain(double x) {
    std::string s = say("%.6g", x);
    if (s.find_first_of("eE") != std::string::npos) {
        s = say("%.9f", x);
        if (s.find('.') != std::string::npos) {
            while (s.back() == '0') s.pop_back();
            if (s.back() == '.') s.pop_back();
        }
    }
    return s;
}

// The time base in one line: interval, rate, records and duration. The
// duration is the records' count of intervals, or with --time=stamps the
// span of the times written (the stamps), one interval added for the last
// record as the count has it.
std::string interval_report(std::int64_t rows) {
    if (job.dt > 0.0 && std::isfinite(job.dt)) {
        double span = static_cast<double>(rows) * job.dt;
        if (job.time_stamps && rows > 0) {
            const time_findings t = findings_of_time_base();
            if (t.last_time >= t.first_time) span = t.last_time - t.first_time + job.dt;
        }
        return say("\n\n Sample interval: %s ms (%s samples/s), %lld records, %s s \n", plain(job.dt_ms).c_str(),
                   plain(1000.0 / job.dt_ms).c_str(), static_cast<long long>(rows), plain(span).c_str());
    }
    return say("\n\n Sample interval: unknown, %lld record%s \n", static_cast<long long>(rows), rows == 1 ? "" : "s");
}

// A campaign: every recording's run is given the answers of this command
// line; those not given are found in each recording (columns, header
// lines) or are the usual ones (time zero at the first record).
int campaign(const command_line &c) {
    campaign_setup s{};
    s.inputs = c.inputs;
    s.pattern = c.pattern;
    s.files_from = c.files_from;
    s.null_names = c.null_names;
    s.out_dir = c.out_dir;
    s.name = c.campaign;
    s.jobs = c.jobs;
    auto &o = s.run_options;
    o.push_back(c.columns == given::value ? "--columns=" + std::to_string(c.arg_columns) : "--columns=auto");
    o.push_back(c.skip == given::value ? "--skip=" + std::to_string(c.arg_skip) : "--skip=auto");
    o.push_back(c.arg_izero == 2 ? "--start=stamp" : "--start=zero");
    o.push_back(std::string(c.scale_option) + "=" + c.scale_text);
    if (job.time_stamps) o.push_back("--time=stamps");
    if (c.csv) o.push_back("--csv");
    if (c.no_plot) o.push_back("--no-plot");
    if (c.psd) {
        char df[64];
        const auto r = std::to_chars(df, df + sizeof df, c.psd_df);
        o.push_back(c.psd_df > 0 ? "--psd=" + std::string(df, r.ptr) : std::string("--psd"));
    }
    auto joined = [](const std::vector<std::string> &v) {
        std::string t;
        for (const std::string &x : v) t.append(t.empty() ? "" : ",").append(x);
        return t;
    };
    if (!c.arg_names.empty()) o.push_back("--names=" + joined(c.arg_names));
    if (!c.arg_units.empty()) o.push_back("--units=" + joined(c.arg_units));
    return run_campaign(s);
}

}  // namespace

int run(int argc, char **argv) {
    if (int status = parse_options(program_arguments(argc, argv)); status >= 0) return status;
    if (cmd.batch) return campaign(cmd);
    // After an error, as after a good run, a window opened for the program
    // stays until a key is pressed, so that the message can be read.
    if (!cmd.no_wait) fail_after([] { wait_key(" Press any key to exit.", true); });
    console_utf8();
    banner();
    // Answers typed at a console come as Unicode, whatever its code page.
    static const answer_bytes typed{console_answer_byte, console_answer_unget};
    if (console_answers()) read_answers_from(&typed);
    open_files();
    setup_channels();

    job.iblock = 0;
    job.iflag = 0;
    do {
        std::printf("\n   reading input data %ld ", static_cast<long>(job.iblock) + 1);
        std::fflush(stdout);
        job.irow = 0;
        for (;;) {
            read_record(job.irow);
            if (job.iflag) break;
            if (++job.irow == MAX_ROWS) break;
        }
        job.imax = job.irow;
        std::printf("\n   ic = %d   imax = %ld    iflag = %ld", job.ic, static_cast<long>(job.imax),
                    static_cast<long>(job.iflag));
        std::printf("\n   writing output data %ld \n", static_cast<long>(job.iblock) + 1);
        std::fflush(stdout);
        write_block();
        ++job.iblock;
    } while (job.iflag == 0);

    run_facts reports;
    reports.command = repeat_command();
    const std::int64_t rows = static_cast<std::int64_t>(job.iblock - 1) * MAX_ROWS + job.imax;
    reports.rows = rows;
    // Lines after the header, none of them a record: no recording (UTF-16
    // text, binary data, another format), not a recording of zeros.
    if (rows > 0 && !any_row_stamped())
        fail(say("none of the %lld line%s of %s after its header holds a record (+hh:mm:ss, a stamp, values);"
                 " is it a text file of records?",
                 static_cast<long long>(rows), rows == 1 ? "" : "s", job.fname[0].c_str()));
    reports.interval = interval_report(rows);
    std::fputs(reports.interval.c_str(), stdout);
    std::string &warnings = reports.warnings;
    if (job.nshort > 0)
        warnings += say("\n\n Warning:  %lld data line%s did not hold every value; the first is line %lld of %s."
                    "\n Values missing from a line were written as 0. \n",
                    static_cast<long long>(job.nshort), job.nshort == 1 ? "" : "s",
                    static_cast<long long>(job.first_short), job.fname[0].c_str());
    if (job.nextra > 0)
        warnings += say("\n\n Warning:  %lld data line%s held more values than the %d data column%s declared; the first"
                        " is line %lld of %s.\n Values beyond them were not converted. \n",
                        static_cast<long long>(job.nextra), job.nextra == 1 ? "" : "s", job.ic - 1,
                        job.ic == 2 ? "" : "s", static_cast<long long>(job.first_extra), job.fname[0].c_str());
    end_conversion();
    warnings += job.header_warning;
    warnings += decimal_comma_warning();
    warnings += report_time_base();
    reports.summary = report_channels();
    // At a terminal, warnings too long for it are broken between words
    // (never inside a number or a name); in a file they are as they are.
    // The summary's table is never broken.
    const int cols = terminal_columns();
    std::fputs(fit_to_width(warnings, cols).c_str(), stdout);
    const std::size_t table = reports.summary.find("\n\n Channel summary");
    std::fputs(fit_to_width(reports.summary.substr(0, table), cols).c_str(), stdout);
    if (table != std::string::npos) std::fputs(reports.summary.c_str() + table, stdout);

    // The plot and the run record, each by its sink.
    pipeline_end(reports);

    // Standard output that could not be written (a full disk, a closed
    // pipe whose signal is ignored): the run's report is lost, so the run
    // has failed and its files are not put in place. Said on standard
    // error, the one place left.
    if (const int err = stdout_error()) fail_sys("standard output", err);
    outputs_commit();
    std::printf("\n\n Output data written to: \n");
    for (const std::string &name : output_names()) std::printf(" %s \n", name.c_str());
    std::printf("\n\n Program complete. \n");
    if (!cmd.no_wait) {
        std::printf(" Press any key to exit.");
        std::fflush(stdout);
        wait_key(" Press any key to exit.");
    }
    if (const int err = stdout_error()) {
        std::fprintf(stderr, "tarnvel: standard output: %s (the outputs were written)\n", error_text(err).c_str());
        return 1;
    }
    return 0;
}

int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        out_of_memory();
    }
}
