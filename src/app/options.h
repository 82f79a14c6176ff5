// The command line: tarnvel [OPTION]... [INPUT [PREFIX]]. Every answer of
// the dialogue may be given as an option; the questions not answered are
// asked as ever.
#pragma once

#include <string>
#include <vector>

// Reads the arguments into the command-line fields of `job`. Returns -1 to
// go on, or the exit status to end with at once: 0 after --help or
// --version, 2 after a usage error (said on standard output, with a hint to
// --help), 1 when standard output cannot be written.
int parse_options(const std::vector<std::string> &args);

// A usage error found later (a scale list that does not fit the number of
// columns the dialogue gave): said as the options' own, status 2.
[[noreturn]] void usage_error(const std::string &what, bool in_dialogue = false);

// Why the real read from `text` as x is no number a user could mean as a
// scale factor or a sensitivity ("not a finite number", "too large ...",
// "too close to 0 ..."), or null when it is one.
const char *real_fault(const std::string &text, double x);

// The command line that repeats this run from the same folder, every
// answer given as an option (after the answers are all in).
std::string repeat_command();
