// What the conversion feeds: the sinks chosen at setup, in order. Each
// batch goes through every sink's channels() (the reader and the writer
// share the channels) and then, on the writer, every sink's rows().
#pragma once

#include <memory>
#include <vector>

#include "sink.h"

// The sinks the rows feed, for the whole run (set once, before the first
// read_record).
void pipeline_feeds(std::vector<std::unique_ptr<sink>> sinks);

// After the reports: what each sink adds to them (report(), printed and
// kept with the summary for the run record), then every sink's end(), in
// the order chosen.
void pipeline_end(const run_facts &facts);
