// Reading the input line by line through one reused buffer (the input
// fields of `job`), lines of up to MAX_LINE bytes.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr std::size_t IN_CHUNK = std::size_t{1} << 20;  // bytes read from the input at a time
constexpr std::size_t PEEK_MAX = std::size_t{1} << 22;  // bytes peek_line looks ahead at the most
// The longest input line taken, bytes, line feed aside. A record line is
// well under 1 KiB, a header line a few KiB at most; the bound keeps the
// buffer, and so the run, small whatever the input (no line feed in
// /dev/zero or a sparse file).
constexpr std::size_t MAX_LINE = std::size_t{1} << 20;
static_assert(MAX_LINE % (std::size_t{1} << 20) == 0, "messages give MAX_LINE in MiB");

// Reads the next input line into job.line/linelen, with its line feed if it
// has one; the byte after it may be overwritten (by a terminator). Returns
// false at the end of the input. A read error, or a line longer than
// MAX_LINE, ends the run with a message (the latter as soon as MAX_LINE + 1
// bytes of it are held, not at its end).
bool next_line();

// Ends the run: input line `number` (1-based) is longer than MAX_LINE.
[[noreturn]] void line_too_long(std::int64_t number);

// The line `ahead` lines after the next unread one (0: the next), without
// taking it or any before it; false when the input ends first, or when
// it lies more than PEEK_MAX bytes ahead. The lines looked at stay in the
// buffer until they are read. The pointer holds until the next call of
// either function. A line longer than MAX_LINE on the way ends the run
// with next_line's message: it would when read.
bool peek_line(std::size_t ahead, const char **line, std::size_t *len);

// XXH3-64 of the input bytes read so far; of the whole input once
// next_line has returned false.
std::uint64_t input_checksum();

// Bytes read from the input so far.
std::uint64_t input_bytes_read();

// Where the next unread line starts in the input, bytes from its start.
std::uint64_t next_line_offset();
