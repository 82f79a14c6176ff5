#include "text.h"

#include <cstring>

#include "channels.h"
#include "job.h"
#include "lfprint.h"
#include "platform.h"

namespace {

// " <time> " of each row of the batch, once, for all its channels. The
// batch holds FORMAT_LF_MAX + 2 bytes of text a row, the most one row takes,
// so the 16 bytes from the start of every row's text that the column
// printer may read lie within it.
void format_times(batch &b) {
    char *e = b.times;
    for (int c = 0; c < b.n; ++c) {
        b.tpos[c] = static_cast<unsigned>(e - b.times);
        *e++ = ' ';
        e = print_lf(e, b.time[c]);
        *e++ = ' ';
    }
    b.tpos[b.n] = static_cast<unsigned>(e - b.times);
    b.timed_text = true;
}

}  // namespace

// Channel by channel, so that each pass reads one table and appends to one
// buffer, both in order.
int format_channels(batch &b, int k1, int k2, int *k_failed) {
    if (k1 > k2) return 0;
    if (!b.timed_text) format_times(b);
    for (int k = k1; k <= k2; ++k) {
        channel_text &out = channel_out[k];
        const lf_column col = {b.times, b.tpos, b.val[k], job.scale[k], b.n};
        char *o = out.buf + out.len;
        const char *const stop = out.buf + OUT_BUF - LF_COLUMN_ROOM;
        for (int c = print_column(col, 0, &o, stop); c < b.n; c = print_column(col, c, &o, stop)) {
            out.len = static_cast<std::size_t>(o - out.buf);
            if (int err = flush_channel(k)) {
                *k_failed = k;
                return err;
            }
            o = out.buf;
        }
        out.len = static_cast<std::size_t>(o - out.buf);
    }
    return 0;
}
