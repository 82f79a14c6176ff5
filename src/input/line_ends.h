// Inputs whose lines end in a carriage return alone (old Mac OS files):
// read by line feeds, such a file is one long line, its records taken for
// a header or for one record with values to spare. Found by records'
// clocks after carriage returns within a line, and refused.
#pragma once

#include <cstddef>
#include <string>

// Records' clocks (+hh:mm:ss) right after carriage returns in `line` (len
// bytes), counted up to 2. Two show such line ends; one does where the line
// is the input's last (one in a line followed by others is a header's text,
// "Progress 10%\r+12:00:00 ...", in a file of line feeds).
int cr_clocks(const char *line, std::size_t len);

// Ends the run: the input `name` has such line ends.
[[noreturn]] void fail_cr_line_ends(const std::string &name);
