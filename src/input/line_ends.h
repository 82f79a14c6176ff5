// Inputs whose lines end in a carriage return alone (old Mac OS files):
// read by line feeds, such a file is one long line, its records taken for
// a header or for one record with values to spare. Found by records'
// clocks after carriage returns within a line, and refused.
#pragma once

#include <cstddef>

// Ends the run when `line` (len bytes) shows such line ends: two records'
// clocks (+hh:mm:ss) or more right after carriage returns in it, or one
// where no line follows it (one in a line followed by others is a header's
// text, "Progress 10%\r+12:00:00 ...", in a file of line feeds). `next` is how many lines ahead of the
// reader the line after it is (0: `line` is the line just read). `line` is
// looked at before the next line is, which may move the input's buffer.
void refuse_cr_line_ends(const char *line, std::size_t len, std::size_t next);
