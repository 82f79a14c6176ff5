// The run record PREFIX.run: a text beside the outputs that says how they
// were made (version, date, the command line that repeats the run, the
// input's name, size and checksum, the time base, every warning, the
// channel summary and the files written). It is an output like the channel
// files: written under a temporary name and renamed into place with them.
#pragma once

#include <string>

// What the run reported, as printed in the transcript.
struct run_reports {
    std::string command;    // the command line that repeats the run
    std::string interval;   // "Sample interval: ..." line
    std::string warnings;   // every warning, in order; empty when none
    std::string summary;    // the channel summary table, with its heading
};

// Writes PREFIX.run for a run that has succeeded so far; the last output
// created, so that the files it lists are all the run's.
void write_run_record(const run_reports &r);
