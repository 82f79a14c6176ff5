// The one way the program reports a failure: "Error:  what" on standard
// output, then status 1. A leaf: everything may call it, it calls nothing
// of the program's but the hooks it is given.
#pragma once

#include <string>

// Prints "\n\n Error:  what \n" and the note set by fail_note(), and ends
// the process with status 1, after the hooks set by on_fail() have run
// (they stop the writer thread and remove unfinished files).
[[noreturn]] void fail(const std::string &what);

// fail(name + ": " + the system's reason for err), as in "acc.2: No space
// left on device".
[[noreturn]] void fail_sys(const std::string &name, int err);

// Flushes standard output: the system's reason (an errno value) when it
// could not be written, now or before (a full disk, a closed pipe whose
// signal is ignored), else 0.
int stdout_error();

// The system's reason for an errno value.
std::string error_text(int err);

// Run by fail(), first thing, the last one set first; each once. Only the
// thread that runs the dialogue and reads the input may call fail().
void on_fail(void (*hook)());

// Run by fail() after the message, just before the end (one hook: the
// last set; null: none). The driver waits there for a key at a console.
void fail_after(void (*hook)());

// A line printed after every failure's message from now on (null: none).
void fail_note(const char *note);
