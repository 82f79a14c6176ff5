// The run record PREFIX.run: a text beside the outputs that says how they
// were made (version, date, the command line that repeats the run, the
// input's name, size and checksum, the time base, every warning, the
// channel summary and the files written). It is an output like the channel
// files: written under a temporary name and renamed into place with them.
#pragma once

#include <memory>
#include <string>

#include "sink.h"

// The run record `name` as a sink: written at the end, after every other
// output is made, so that the files it lists are all the run's; chosen
// last.
std::unique_ptr<sink> run_record_file(const std::string &name);
