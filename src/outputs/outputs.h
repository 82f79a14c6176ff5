// The files a run writes, made so that a failed or interrupted run cannot
// damage them: each is written under a temporary name in the folder of its
// final name, and only when the whole run has succeeded are the temporary
// files renamed over the final names, one after the other. Until then,
// files of the same names from an earlier run stay exactly as they were;
// on a failure or a signal the temporary files are removed.
//
// A lock beside the outputs (PREFIX.lock) keeps two runs from writing the
// same prefix at once; no run writes without it. Every name a run writes is
// checked against the input before anything is written, so that no run can
// replace or remove the file it reads.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Before anything is written: takes in every name the run will write
// (`names`, the final names, in the order they will be created), checks
// them and takes the lock PREFIX.lock. Ends the run with a message, having
// written nothing, when any of them or the lock is the input file (by
// identity: a link or a second name of it included), when one cannot be
// made or replaced (no such folder, a name too long, a folder of that
// name, no permission), or when the lock cannot be taken (another run
// holds it, or it is a link, a folder or no file that can be made).
// Holding the lock, it removes temporary files that runs which ended
// without cleaning up left beside these names.
void outputs_prepare(const std::string &prefix, const std::vector<std::string> &names, std::FILE *input,
                     const std::string &input_name);

// Starts the output `name`, one of those given to outputs_prepare: a new
// temporary file beside the file `name` stands for (a symbolic link is
// followed: the file it points to is the one replaced). Ends the run with "name: reason" when it cannot be made, as
// opening `name` itself would, and when it is the file of an earlier
// output. An existing file that is no regular file (a device such as
// /dev/null) is written directly, as there is nothing to rename over it.
std::FILE *output_create(const std::string &name);

// Closes an output's stream, checking it; ends the run on an error.
void output_close(std::FILE *f);

// Every output closed: checks again that each can still be replaced, then
// renames them into place, in the order they were created (the run record
// last), and lets go of the lock. Ends the run with a message naming the
// file when one cannot be replaced.
void outputs_commit();

// The final names of the outputs, in order.
std::vector<std::string> output_names();

// Removes the temporary files and the lock; safe in a signal handler and
// more than once. Run on every failure.
void outputs_discard();
