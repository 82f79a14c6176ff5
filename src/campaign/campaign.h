// A campaign: many recordings in one run (--batch). Each recording is
// converted by a run of the program of its own, as a single run converts
// it (the same outputs, through the same safe commit), two or more at once;
// one failing never stops the others. Their figures go into one table
// (NAME.csv, a row a recording and channel) and one page (NAME.html) that
// shows the whole campaign.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// What the command line asks of a campaign (set by the options).
struct campaign_setup {
    std::vector<std::string> inputs;       // files and folders, as given
    std::string pattern;                   // the files of a folder taken, by name: "*.txt" unless given
    std::string files_from;                // a file of further inputs; "-" standard input; empty none
    bool null_names;                       // ... its names end with NUL, not a line end
    std::string out_dir;                   // the outputs under this folder; empty: beside each input
    std::string name;                      // the table's and the page's name: "campaign" unless given
    int jobs;                              // runs at once: 1..64; 0 one a processor
    std::vector<std::string> run_options;  // the options every recording's run is given
};

// Converts every recording, writes the table and the page, and says how
// it went. Returns the exit status: 0 when every recording was converted,
// 1 when one failed or the campaign was interrupted.
int run_campaign(const campaign_setup &setup);

// ---- Shared by the campaign's parts ----------------------------------------

// One recording of the campaign and how its run went.
struct campaign_item {
    /* Found (inputs.cpp) */
    std::string input;          // its name, as found: an INPUT, or a folder's name and the file's
    std::string prefix;         // its outputs' prefix
    std::string fault;          // why it cannot be converted, found before any run; empty: none
    std::uint64_t bytes;        // its size, for the rate; 0 unknown
    /* Its run (workers.cpp) */
    enum { waiting, running, ok, failed, interrupted, not_run } state;  // interrupted: cut short by an
                                // interrupt; not_run: the campaign was interrupted before it began
    std::string message;        // why it failed or was not converted
    std::string rows;           // its rows of the table, as its run wrote them (ok)
    std::string record;         // its run record, as written (ok)
    double seconds;             // the run's wall time
};

// The status column's word for it: ok, failed, interrupted or "not run"
// (campaign_table.cpp).
const char *status_word(const campaign_item &it);

// Every recording the inputs name, in order, with their prefixes; the
// names that are no recording, with their fault (inputs.cpp). Ends the
// program with a message when --files-from cannot be read.
std::vector<campaign_item> find_recordings(const campaign_setup &setup);

// Whether `name` matches the pattern: * any characters, ? one, [abc] and
// [a-z] one of a set ([!...] none of it), anything else itself.
bool name_matches(const char *pattern, const char *name);

// Runs every recording not yet faulted, `jobs` at once, with progress on
// standard output; after an interrupt, waits for the runs under way and
// starts no more (workers.cpp). Returns false when interrupted.
bool run_recordings(std::vector<campaign_item> &items, const campaign_setup &setup, const std::string &scratch);

// The table NAME.csv (campaign_table.cpp) and the page NAME.html
// (page.cpp), written under a temporary name and renamed into place.
// `done` says "" or "interrupted after k of N". 0, or an errno value with
// the name in *failed.
int write_campaign_table(const std::string &name, const std::vector<campaign_item> &items, std::string *failed);
// `plots`: the runs made plots (no --no-plot); else an older run's plot
// of the same name is not shown.
int write_campaign_page(const std::string &name, const std::vector<campaign_item> &items, const std::string &done,
                        bool plots, std::string *failed);

// A file written under a temporary name beside its final one, piece by
// piece, and renamed over it when complete (campaign_table.cpp).
struct new_file {
    std::string name, tmp;      // the final name; the temporary one
    std::FILE *f = nullptr;     // open between open() and commit()
    int err = 0;                // the first error met: an errno value
    bool open(const std::string &final_name);  // false (err set) when it cannot be made
    void add(const std::string &text);
    int commit();               // closes and renames it: 0, or an errno value (the temporary file removed)
};

// `text` as the whole of the file `name`, through new_file. 0 or an errno.
int write_whole_file(const std::string &name, const std::string &text);

// The file's XXH3-64 as 16 hex digits; empty when it cannot be read
// (campaign_table.cpp).
std::string file_checksum(const std::string &name);

// A name as the campaign prints it on a line: as it is, or, when it holds
// a control character (a line feed, an escape that a terminal would obey),
// as the command line writes it, $'...' with the characters escaped
// (workers.cpp).
std::string shown_name(const std::string &name);

// A whole file's bytes; false when it cannot be read (campaign_table.cpp).
bool read_whole_file(const std::string &name, std::string &out);

// A file's first 512 bytes or fewer; false when it cannot be opened
// (campaign_table.cpp).
bool read_head(const std::string &name, std::string &out);
