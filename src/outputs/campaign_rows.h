// A recording's rows of a campaign table: one row a channel with its
// figures (rows, time span, extremes, mean, RMS, spread, peak, crest
// factor, the rms of its spectrum with --psd), the time base's gaps and
// the channel's marks. A campaign run
// (--batch) gives each recording's run a file of its own to write them to,
// and puts them together under one header.
#pragma once

#include <memory>
#include <string>

#include "sink.h"

// The campaign table's header row, without a line end: the columns of
// every row, those of a recording's run and those the campaign fills for a
// file that gave no rows.
extern const char kCampaignHeader[];

// The columns a row has.
constexpr int CAMPAIGN_COLUMNS = 23;

// The sink that writes the rows of this run to `name` once the run is
// complete (a plain file: the campaign's own, not among the run's
// outputs), with `shown` in the file column. Written at the end, after the
// reports; the status of each row is "ok" and its message the run's
// warnings on one line.
std::unique_ptr<sink> campaign_rows(const std::string &name, const std::string &shown);

// The warnings of a run on one line: the word "Warning:" and the line
// breaks and runs of blanks gone, one space between sentences.
std::string one_line(const std::string &text);
