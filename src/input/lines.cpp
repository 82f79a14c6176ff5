#include "lines.h"

#include <cstring>

// XXH3 built into the program (the header alone), the same on every platform.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "fail.h"
#include "job.h"
#include "numio.h"
#include "pages.h"
#include "platform.h"

namespace {

// The input as the reader holds it: one reused buffer, refilled in chunks.
struct {
    page_block inbuf;           // a tail of the input, then 1 + SCAN_PAD spare bytes; grows only for a long line
    std::size_t inpos = 0;      // start of the next unread line in inbuf
    std::size_t inlen = 0;      // bytes of input held in inbuf
    std::size_t inscan = 0;     // bytes after inpos already searched for a line feed, in vain
    bool ineof = false;         // the input has reported its end
    std::uint64_t in_read = 0;  // bytes read from the input so far
    bool bom_open = true;       // the input's first bytes may yet be a byte order mark (refill)
} in;


// The most input the buffer holds: what peek_line looks ahead over, or the
// longest line with room to read half a chunk more. The callers never ask
// for more (next_line holds at most MAX_LINE bytes of an unfinished line,
// peek_line less than PEEK_MAX), so a refill always has room to read into.
constexpr std::size_t IN_MOST = PEEK_MAX > MAX_LINE + 1 + IN_CHUNK / 2 ? PEEK_MAX : MAX_LINE + 1 + IN_CHUNK / 2;

// The bytes of a line found by its end: up to and with the line feed at
// nl, or all `avail` held when the input ended without one. Ends the run
// when it is longer than MAX_LINE (the read that brought its line feed
// may have brought more than MAX_LINE bytes of it at once).
std::size_t line_length(const char *start, const char *nl, std::size_t avail, std::int64_t number) {
    const std::size_t n = nl ? static_cast<std::size_t>(nl - start) : avail;
    if (n > MAX_LINE) line_too_long(number);
    return nl ? n + 1 : n;
}

// The checksum of every byte read so far, in the order read.
struct hash_state {
    XXH3_state_t state;
    hash_state() { XXH3_64bits_reset(&state); }
};
hash_state &input_hash() {
    static hash_state h;
    return h;
}

// Moves the held input to a buffer of `size` bytes.
void grow_input(std::size_t size) {
    page_block bigger(size);
    if (in.inlen) std::memcpy(bigger.get(), in.inbuf.get(), in.inlen);
    in.inbuf = std::move(bigger);
}

// Makes room after the held input and reads more into it: moves the
// unfinished line to the front, and grows the buffer when that line already
// fills most of it. Sets ineof at the end of the input.
void refill() {
    const std::size_t tail = in.inlen - in.inpos;
    if (in.inpos > 0) {
        std::memmove(in.inbuf.get(), in.inbuf.get() + in.inpos, tail);
        in.inpos = 0;
        in.inlen = tail;
    }
    // The buffer is data, then one spare byte for a terminator and SCAN_PAD
    // more that the line matcher may look at. It starts at IN_CHUNK and
    // doubles while less than half a chunk is free, up to IN_MOST: a normal
    // run never grows it, and no input grows it further.
    constexpr std::size_t spare = 1 + SCAN_PAD;
    if (in.inbuf.size() < IN_CHUNK + spare) grow_input(IN_CHUNK + spare);
    std::size_t cap = in.inbuf.size() - spare;
    if (cap - in.inlen < IN_CHUNK / 2 && cap < IN_MOST) {
        cap = cap * 2 < IN_MOST ? cap * 2 : IN_MOST;
        grow_input(cap + spare);
    }
    char *b = in.inbuf.get();
    int err = 0;
    const long r = read_bytes(job.fp[0], b + in.inlen, cap - in.inlen, &err);
    if (r < 0) fail_sys(job.fname[0], err);
    if (r == 0) {
        // Cut by another program while it was read: what is missing is
        // lost, and the conversion would look complete without it.
        if (job.in_sized && in.in_read < job.in_size)
            fail("the input " + job.fname[0] + " changed while it was read: it ended after " +
                 std::to_string(in.in_read) + " of its " + std::to_string(job.in_size) + " bytes");
        in.ineof = true;
    }
    XXH3_64bits_update(&input_hash().state, b + in.inlen, static_cast<std::size_t>(r));
    in.inlen += static_cast<std::size_t>(r);
    in.in_read += static_cast<std::uint64_t>(r);
    // A byte order mark opening the input (Windows editors write one in
    // UTF-8) is no part of its first line, which may be a record: passed
    // over, though counted in the checksum, which is of the file's bytes.
    // (A pipe may bring it a byte at a time: no line is taken before its
    // third byte comes, as none of its bytes ends a line.)
    if (in.bom_open) {
        static const char kBom[] = "\xEF\xBB\xBF";
        const std::size_t have = in.inlen < 3 ? in.inlen : 3;
        if (std::memcmp(b, kBom, have) != 0 || in.ineof) {
            in.bom_open = false;
        } else if (have == 3) {
            in.inpos = 3;
            in.bom_open = false;
        }
    }
}

}  // namespace

void line_too_long(std::int64_t number) {
    fail("line " + std::to_string(number) + " of " + job.fname[0] + " is longer than " +
         std::to_string(MAX_LINE >> 20) + " MiB; is it a text file?");
}

bool next_line() {
    for (;;) {
        char *start = in.inbuf.get() + in.inpos;
        const std::size_t avail = in.inlen - in.inpos;
        // Only the bytes not searched yet: a long line arriving through a
        // pipe in small pieces is searched once, not once per piece.
        const char *nl = avail > in.inscan
                             ? static_cast<const char *>(std::memchr(start + in.inscan, '\n', avail - in.inscan))
                             : nullptr;
        if (nl || (in.ineof && avail > 0)) {
            job.line = start;
            job.linelen = line_length(start, nl, avail, job.nline + 1);
            in.inpos += job.linelen;
            in.inscan = 0;
            ++job.nline;
            return true;
        }
        if (in.ineof) return false;
        in.inscan = avail;
        // A line is read whole up to MAX_LINE; one without end is no text
        // file, and is stopped here, before the buffer grows any further.
        if (avail > MAX_LINE) line_too_long(job.nline + 1);
        refill();
    }
}

bool peek_line(std::size_t ahead, const char **line, std::size_t *len) {
    std::size_t off = 0;  // from inpos to the start of the line looked at
    for (std::size_t k = 0;;) {
        char *start = in.inbuf.get() + in.inpos + off;
        const std::size_t avail = in.inlen - in.inpos - off;
        const char *nl = avail ? static_cast<const char *>(std::memchr(start, '\n', avail)) : nullptr;
        const std::int64_t number = job.nline + 1 + static_cast<std::int64_t>(k);
        if (nl || (in.ineof && avail > 0)) {
            const std::size_t n = line_length(start, nl, avail, number);
            if (k == ahead) {
                *line = start;
                *len = n;
                return true;
            }
            ++k;
            off += n;
            continue;
        }
        // Looking ahead is for the first lines: it stops at PEEK_MAX bytes,
        // or at a line that next_line would refuse.
        if (in.ineof) return false;
        if (avail > MAX_LINE) line_too_long(number);
        if (off + avail >= PEEK_MAX) return false;
        refill();
    }
}

std::uint64_t input_checksum() { return XXH3_64bits_digest(&input_hash().state); }

std::uint64_t input_bytes_read() { return in.in_read; }

std::uint64_t next_line_offset() { return in.in_read - (in.inlen - in.inpos); }
