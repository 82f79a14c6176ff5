// The files a run writes, made so that a failed or interrupted run cannot
// damage them: each is written under a temporary name in the folder of its
// final name, and only when the whole run has succeeded are the temporary
// files renamed over the final names, one after the other. Until then,
// files of the same names from an earlier run stay exactly as they were;
// on a failure or a signal the temporary files are removed.
//
// A lock beside the outputs (PREFIX.lock) keeps two runs from writing the
// same prefix at once.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Takes the lock of the outputs named PREFIX.*; ends the run with a message
// when another run holds it. Where the lock file cannot be made (no such
// folder) the run goes on, and the first output it creates says why.
void outputs_lock(const std::string &prefix);

// Starts the output `name`: a new temporary file beside the file `name`
// stands for (a symbolic link is followed: the file it points to is the one
// replaced). Ends the run with "name: reason" when it cannot be made, as
// opening `name` itself would, and when it is the file of an earlier
// output. An existing file that is no regular file (a device such as
// /dev/null) is written directly, as there is nothing to rename over it.
std::FILE *output_create(const std::string &name);

// Closes an output's stream, checking it; ends the run on an error.
void output_close(std::FILE *f);

// Every output closed: renames them into place, in the order they were
// created, and lets go of the lock. Ends the run with a message naming the
// file when one cannot be replaced.
void outputs_commit();

// The final names of the outputs, in order.
std::vector<std::string> output_names();

// Removes the temporary files and the lock; safe in a signal handler and
// more than once. Run on every failure.
void outputs_discard();
