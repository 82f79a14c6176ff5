// How a name is written where a person or a shell reads it back: on one
// line, quoted for a POSIX shell where it needs it.
#pragma once

#include <string>

// An argument as a POSIX shell reads it: as it is when it holds only
// characters no shell gives a meaning (then cmd.exe takes it too), else in
// single quotes; one that holds a control character (a byte below 32, or
// 127) in $'...' with the character escaped (\n, \r, \t or \ooo), so that
// the text stays on one line ($'...' is POSIX.1-2024: bash, zsh, ksh and
// busybox sh read it, dash 0.5.12 does not).
std::string option_text(const std::string &s);

// A byte below 32, or 127 (DEL).
bool is_control(char ch);

// Appends ch as a backslash and three octal digits (the escape ends there,
// whatever follows).
void append_octal(std::string &out, char ch);
