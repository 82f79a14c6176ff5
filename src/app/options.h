// The command line: tarnvel [OPTION]... [INPUT [PREFIX]]. Every answer of
// the dialogue may be given as an option; the questions not answered are
// asked as ever.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// An answer the command line may give: asked in the dialogue, given, or
// found in the input.
enum class given { ask, value, detect };

// The command line as read: answers given as options, and switches. Set by
// parse_options, read by the dialogue and the driver.
struct command_line {
    bool no_wait;               // -n, --no-wait: no key wait at the end
    bool has_input;             // INPUT given: the file-name question is not asked
    std::string arg_input;      // ... the name, any characters
    bool has_prefix;            // PREFIX given
    std::string arg_prefix;     // ... the prefix
    given columns;              // --columns: N or auto
    std::int64_t arg_columns;   // ... N, any 64-bit value (the limits are the dialogue's)
    given skip;                 // --skip: N or auto
    std::int64_t arg_skip;      // ... N
    int arg_izero;              // --start: 1 zero, 2 stamp; 0 asked
    std::vector<double> arg_scale;  // --scale or --sensitivity: one for all, or one per channel; empty: asked
    const char *scale_option;   // which of the two gave them, for messages
    std::string scale_text;     // ... their value as typed
    bool csv;                   // --csv: the table PREFIX.csv in place of the channel files
    bool no_plot;               // --no-plot: no PREFIX.svg
    bool psd;                   // --psd[=DF]: the spectra and PREFIX.psd.csv
    double psd_df;              // ... DF, the resolution in Hz: finite, above 0; 0 when not given
    std::vector<std::string> arg_names;  // --names: one per channel; empty: from the header, or ch1...
    std::vector<std::string> arg_units;  // --units: one for all, or one per channel; empty: from the header, or G
    std::string rows_to;        // --campaign-rows: the file this run's campaign rows go to; empty: none
    std::string rows_name;      // --campaign-file: the file column of those rows; empty: INPUT
    /* A campaign (--batch) */
    bool batch;                 // --batch: every argument an INPUT, each converted by a run of its own
    std::vector<std::string> inputs;  // ... the INPUTs: files and folders, as given
    std::string pattern;        // --pattern: the files of a folder taken; empty: *.txt
    std::string files_from;     // --files-from: a file of names, one a line (-0: NUL-separated); "-" stdin
    bool null_names;            // -0, --null: the names in it end with NUL, not a line end
    std::string out_dir;        // --out: the folder the outputs go under; empty: beside each input
    std::string campaign;       // --campaign: the name of the table and the page; empty: campaign
    int jobs;                   // --jobs: runs at once, 1..64; 0: one a processor
};

extern command_line cmd;

// The text --help prints (help.cpp).
extern const char kHelp[];

// Reads the arguments into `cmd` (and --time into job.time_stamps).
// Returns -1 to go on, or the exit status to end with at once: 0 after
// --help or --version, 2 after a usage error (said on standard output, with
// a hint to --help), 1 when standard output cannot be written.
int parse_options(const std::vector<std::string> &args);

// A usage error found later (a scale list that does not fit the number of
// columns the dialogue gave): said as the options' own, status 2.
[[noreturn]] void usage_error(const std::string &what, bool in_dialogue = false);

// When --scale or --sensitivity gave two plain whole numbers ("9,81"),
// which may be one number written with a decimal comma: the other reading
// ("9.81"); else empty.
std::string decimal_comma_reading();

// What is wrong with a scale list that does not fit `channels` channels,
// as the usage error says it (with the other reading of "9,81").
std::string scale_count_fault(std::int64_t channels);

// The warning for a list read as two factors that may have been one number
// with a decimal comma; empty when there is none.
std::string decimal_comma_warning();

// Why the real read from `text` as x is no number a user could mean as a
// scale factor or a sensitivity ("not a finite number", "too large ...",
// "too close to 0 ..."), or null when it is one.
const char *real_fault(const std::string &text, double x);

// The command line that repeats this run from the same folder, every
// answer given as an option (after the answers are all in).
std::string repeat_command();
