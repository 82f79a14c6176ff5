// The table PREFIX.csv (--csv): every channel side by side in one file for
// analysis tools, in place of the channel files. A header row names the
// columns, "time (s)" and each channel's "NAME (UNIT)"; then a row a
// record: the time column and each value, separated by commas (RFC 4180),
// with the platform's line end. A value is the reading times its factor as
// they were written (0.00018 x 10 is 0.0018), rounded once to a double,
// when that product has at most 15 digits, else the binary product; a
// counted time likewise (record number x interval). Each is written as the
// shortest text that reads back as its double.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "batch.h"
#include "sink.h"

// The channels' names for the header row: `given` (--names) when there are
// any, else those of the recording's last header line when it holds two
// words for the time columns and one per channel (a unit in parentheses
// after a name is dropped), else ch1, ch2, ... *named says whether they
// are the channels' own (not the last kind).
std::vector<std::string> channel_names(int nch, const std::vector<std::string> &given, const std::string &header,
                                       bool *named);

// What is wrong with a channel's unit (empty, over 16 bytes, a blank, a
// control character, a quote, a parenthesis, <, > or &: what would break a
// line, a table's header or a picture's text), or null.
const char *unit_fault(const std::string &u);

// Each channel's unit: `given` (--units: one for all, or one per channel)
// when there are any, else the unit of each name on the recording's last
// header line written NAME(U) (when it holds two words for the time
// columns and one per channel) unless U is a voltage (V, mV, ...), the
// reading's own, else G.
// The scale factor turns a volt into one of it.
std::vector<std::string> channel_units(int nch, const std::vector<std::string> &given, const std::string &header);

// The header field "NAME (UNIT)", as RFC 4180 writes it: in double quotes,
// its quotes doubled, when the name holds a comma, a quote, a blank or a
// line end. A name that a spreadsheet would take for a formula (one that
// begins with =, +, -, @, a tab or a carriage return) gets a leading
// apostrophe, in quotes: "'=A1 (G)".
std::string header_field(const std::string &name, const char *unit);

// Any text as a field of such a table (a file's name, a message), quoted
// and guarded as a name is above.
std::string text_field(const std::string &text);

// The table `name` as what the rows feed, its header row naming the
// channels `heads`: made with its header row at the start, the rows of each
// batch appended (the buffer written out as it fills), written out and
// closed, checked, after the last.
std::unique_ptr<sink> table_file(const std::string &name, const std::vector<std::string> &heads);
