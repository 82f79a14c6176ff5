/*
 * Refuses inputs whose lines end in a lone carriage return. cr_clocks counts records' clocks found
 * right after carriage returns inside one line, stopping at two. refuse_cr_line_ends ends the run
 * on two clocks, or on one when no further line can be peeked.
 */
#include "line_ends.h"

#include <cstring>
#include <string>

#include "fail.h"
#include "job.h"
#include "lines.h"
#include "record.h"

namespace {

// Records' clocks right after carriage returns in `line`, up to 2.
int cr_clocks(const char *line, std::size_t len) {
    int clocks = 0;
    double v[MAX_FIELDS + 2];
    for (const char *cr = static_cast<const char *>(std::memchr(line, '\r', len)); cr;) {
        const std::size_t at = static_cast<std::size_t>(cr - line) + 1;
        if (at < len) {
            // (A clock's three fields, whatever follows them: a few bytes.)
            const std::string rest(line + at, len - at < 64 ? len - at : 64);
            // Three or more matched fields count as a clock; a second one settles the case, so the
            // search stops there.
            if (match_record(rest.c_str(), MAX_CHAN + 2, v) >= 3 && ++clocks == 2) return clocks;
        }
        cr = at < len ? static_cast<const char *>(std::memchr(line + at, '\r', len - at)) : nullptr;
    }
    return clocks;
}

}  // namespace

void refuse_cr_line_ends(const char *line, std::size_t len, std::size_t next) {
    const int clocks = cr_clocks(line, len);
    const char *after;
    std::size_t after_len;
    // One clock followed by another line passes (header text); one clock on the last line fails.
    if (clocks < 2 && (clocks == 0 || peek_line(next, &after, &after_len))) return;
    fail(job.fname[0] + " ends its lines in a carriage return alone (as old Mac OS files do), not a line feed: convert it"
                " first (tr '\\r' '\\n' < old.txt > new.txt)");
}
