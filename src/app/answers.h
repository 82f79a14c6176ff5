// Reading the answers of the dialogue: whitespace-separated words and
// numbers, taken from a stream the way scanf's "%s", "%ld" and "%lf" take
// them. Several answers may share a line; an answer that is not a number
// stays unread for the next question.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

// Where the answers' bytes come from when not from the stream given: a
// source of its own (a console read its own way); null, the stream.
struct answer_bytes {
    int (*get)();        // the next byte, or EOF
    void (*unget)();     // the byte just got goes back
};
void read_answers_from(const answer_bytes *source);

// "%s": the next word, any length; nothing when the stream has ended.
std::optional<std::string> read_word(std::FILE *f);

// "%ld" as on a system whose long has 64 bits, everywhere: blanks, an
// optional sign and digits. Returns false, storing
// nothing, when there is no number; the text stays unread, but for a sign
// before it, which is lost (as with scanf, which can push back only one
// character). A number beyond 64 bits is held at the nearer end,
// as strtol holds it, so it never wraps into a valid answer. With `text`,
// the number as it was typed (sign and digits) is put there too.
bool read_long(std::FILE *f, std::int64_t &out, std::string *text = nullptr);

// After an answer: skips the blanks that follow it on its line (not the
// line end) and returns the first character of what follows there, left
// unread; 0 when the line (or the input) ends there. The blanks would be
// skipped by the next answer anyway.
int next_on_line(std::FILE *f);
// Drops what is left of the current line, its line end included (nothing
// when the last answer's line has been read to its end).
void skip_line(std::FILE *f);

// What is left of the current line, as it is (blanks kept), without its
// line end (nor a carriage return before it), which is dropped.
std::string rest_of_line(std::FILE *f);

// Whether the last answer read was the first on its line.
bool first_on_line();

// A whole word as a real in C syntax: true and *out set only when "%lf"
// and strtod, as glibc has them, both read the word, all of it, as one
// number ("9,81", "1e" and "nan(1)" are not).
bool parse_real(const std::string &word, double &out);
