// The conversion: the driver's two calls. read_record parses one input line
// into the batch being filled; full batches go to the writer thread, which
// passes them through the sinks (pipeline.h: the checks and the outputs);
// write_block ends a block.
//
// The time column needs the sample interval before its first row is
// written, so the first batches are held back until the interval is known
// (see seek_interval). Meanwhile the writer has nothing to do.
//
// The reader may format a share of the channels itself (channels 1..split
// of each batch) so that neither thread waits long on the other; the share
// follows whichever side had to wait.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fail.h"
#include "job.h"
#include "line_ends.h"
#include "lines.h"
#include "numio.h"
#include "pipeline.h"
#include "platform.h"
#include "record.h"
#include "ring.h"

namespace {

// The sinks the rows feed, in the order chosen at setup, and what they are
// told of the recording.
std::vector<std::unique_ptr<sink>> feeds;
recording rec;
time_column column;             // the time column, once fixed
bool told_time = false;         // ... and the sinks know it

batch *filling = nullptr;       // the batch read_record is filling
batch *held[RING];  // filled batches kept back until the time column is fixed
int nheld = 0;

// The reader's share of the formatting.
int split = 0;                  // channels 1..split of the next batch handed over
int last_split = 0;             // those of the last one
constexpr int WINDOW = 16;      // batches between two changes of the share
int window_batches = 0, window_reader_waits = 0;
long window_writer_waits0 = 0;

// The first row whose line supplied its stamp: -1 while none has.
std::int64_t first_stamped_row = -1;
double first_stamp = 0.0;

// The time column so far (fill_times).
struct {
    double time = 0.0;          // the last row's time, s
    bool have_time = false;
    double stamp = 0.0;         // the last stamp seen, ms
    bool have_stamp = false;
    double day_ms = 0.0;        // days the stamps have passed midnight, in ms
} tc;

// The first rows' stamps, for the interval.
double stamp_prev = 0.0;        // stamp of the row before the one just read
bool stamped_prev = false;      // ... and whether its line supplied it
double stamp_row0 = 0.0, stamp_row1 = 0.0;
bool stamped_row0 = false, stamped_row1 = false;

// The step from stamp a to stamp b, ms. Stamps far from zero (milliseconds
// since 1970 are near 1.7e12) keep only a few bits below the millisecond,
// so their difference is off by up to a unit in their last place (2.4e-4
// ms there): a step of 0.2 ms comes out 0.199951, and a time column counted
// from it drifts. The stamps were written with a few decimals, so the step
// is a whole number of units of the last one: where the doubles' rounding
// is that coarse, and well under half such a unit, the step is rounded to
// it. Smaller stamps give their difference as it is.
double step_between(double a, double b) {
    const double step = b - a;
    const double big = std::max(std::fabs(a), std::fabs(b));
    const double ulp = std::nextafter(big, INFINITY) - big;
    if (!std::isfinite(step) || !(ulp > 1e-6 * std::fabs(step))) return step;
    for (int d = 0; d <= 6; ++d) {
        const double p = numio_detail::kPow10d[d];
        if (4.0 * ulp * p >= 0.5) break;  // units this small the stamps cannot tell apart
        auto whole = [&](double x) { return std::fabs(x * p - std::nearbyint(x * p)) <= 4.0 * ulp * p; };
        if (whole(a) && whole(b)) return std::nearbyint(step * p) / p;
    }
    return step;
}

// Fixes the time column: rows `from` and from+1 gave the interval, in ms
// (from is -1 when no two rows did, and the interval is then 0).
void fix_time(std::int64_t from, double step_ms) {
    job.dt_row = from;
    job.dt_ms = step_ms;
    job.dt = step_ms * 0.001;
    job.t0 = stamp_row0 * 0.001;
    job.timed = true;
}

// Called for each row of the run while the interval is not known. It comes
// from the first two rows in a row, counting from row 1, whose lines both
// supplied their stamp: normally rows 1 and 2. A stray line among the first
// rows (a blank, a text line, a cut record) would otherwise give a wrong
// interval to the whole time column.
void seek_interval(std::int64_t n, double stamp, bool stamped) {
    if (n == 0) {
        stamp_row0 = stamp;
        stamped_row0 = stamped;
    } else if (n == 1) {
        stamp_row1 = stamp;
        stamped_row1 = stamped;
    } else if (stamped && stamped_prev) {
        fix_time(n - 1, step_between(stamp_prev, stamp));
        return;
    }
    stamp_prev = stamp;
    stamped_prev = stamped;
}

// With the interval still open where the rows looked at end: no two rows
// in a row after row 0 supplied their stamps. Rows 0 and 1 give it if they
// did (an input of two rows), else it is 0. `seen` is how many rows were
// looked at, -1 for the whole input.
void settle_interval(std::int64_t seen) {
    if (stamped_row0 && stamped_row1)
        fix_time(0, step_between(stamp_row0, stamp_row1));
    else
        fix_time(-1, 0.0);
    job.dt_seen = seen;
}

// The ring is full of rows held back and the interval is still open (a
// long stretch of lines without stamps). A regular file is read ahead, past
// the reader and without disturbing it, to the first two stamped rows in a
// row (or its end); a pipe cannot be, and the interval then comes from the
// rows held. Row `row` is the line just read, which no batch holds yet: it
// is looked at first, then the lines after it.
void look_ahead_for_interval(std::int64_t row) {
    if (!job.in_sized) {
        settle_interval(row);
        return;
    }
    double v[MAX_FIELDS];
    std::int64_t n = row;
    // One line as row n; true once the interval is known.
    auto look = [&](const std::string &line) {
        const int got = match_record(line.c_str(), job.ic, v);
        if (got >= 4 && first_stamped_row < 0) {
            first_stamped_row = n;
            first_stamp = v[0];
        }
        seek_interval(n++, v[0], got >= 4);
        return job.timed;
    };
    std::string line(job.line, job.linelen);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (look(line)) {
        job.dt_seen = -1;
        return;
    }
    line.clear();
    std::uint64_t at = next_line_offset();
    std::vector<char> chunk(IN_CHUNK);
    for (;;) {
        int err = 0;
        const long r = read_at(job.fp[0], at, chunk.data(), chunk.size(), &err);
        if (r < 0) fail_sys(job.fname[0], err);
        const char *p = chunk.data(), *end = p + r;
        // The last line may lack its line feed.
        for (bool last = r == 0; p < end || (last && !line.empty()); last = false) {
            const char *nl = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            line.append(p, nl ? nl : end);
            p = nl ? nl + 1 : end;
            // The lines looked at are held whole only up to the limit.
            if (line.size() > MAX_LINE) line_too_long(job.nline + (n - row));
            if (!nl && !last) break;
            const bool timed = look(line);
            line.clear();
            if (timed) {
                job.dt_seen = -1;
                return;
            }
        }
        if (r == 0) break;
        at += static_cast<std::uint64_t>(r);
    }
    settle_interval(-1);
}

// The time column of a batch's rows, in order: n x interval (plus the first
// stamp with time zero 2), or with --time=stamps each row's own stamp.
void fill_times(batch &b) {
    if (!job.time_stamps || first_stamped_row < 0) {
        for (int c = 0; c < b.n; ++c) b.time[c] = column.time_of(b.row0 + c);
        return;
    }
    // Time zero 1 counts from the first row's stamp; when the first rows
    // had none, from where the first stamp would have it at the interval.
    const double zero_ms = job.izero == 2 ? 0.0 : first_stamp - static_cast<double>(first_stamped_row) * job.dt_ms;
    for (int c = 0; c < b.n; ++c) {
        double t;
        if (b.supplied[c] > 0) {
            const double s = b.stamp[c];
            if (tc.have_stamp && passed_midnight(s, tc.stamp)) tc.day_ms += DAY_MS;
            tc.stamp = s;
            tc.have_stamp = true;
            t = (s + tc.day_ms - zero_ms) * 0.001;
        } else if (tc.have_time) {
            t = tc.time + job.dt;
        } else {
            // Before the first stamp: back from it by the interval.
            t = (first_stamp - zero_ms) * 0.001 - static_cast<double>(first_stamped_row - (b.row0 + c)) * job.dt;
        }
        b.time[c] = t;
        tc.time = t;
        tc.have_time = true;
    }
}

// Channels k1..k2 of a batch, through every sink.
int convert_channels(batch &b, int k1, int k2, const std::string **failed) {
    for (const auto &s : feeds)
        if (int err = s->channels(b, k1, k2, failed)) return err;
    return 0;
}

// The writer's work on a batch: its share of the channels, then the whole
// batch, through every sink.
int consume(batch &b, const std::string **failed) {
    if (int err = convert_channels(b, b.split + 1, job.ic - 1, failed)) return err;
    for (const auto &s : feeds)
        if (int err = s->rows(b, failed)) return err;
    return 0;
}

void check_writer() {
    const std::string *failed = nullptr;
    if (int err = ring_error(&failed)) fail_sys(*failed, err);
}

// Moves the share towards the side that waited: the reader takes a channel
// more when it waited for free batches, one less when the writer waited
// for work.
void adjust_share(bool reader_waited) {
    window_reader_waits += reader_waited;
    if (++window_batches < WINDOW) return;
    const long ww = ring_writer_waits() - window_writer_waits0;
    if (window_reader_waits >= WINDOW * 3 / 4 && ww <= WINDOW / 8 && split < job.ic - 1)
        ++split;
    else if (ww >= WINDOW * 3 / 4 && window_reader_waits <= WINDOW / 8 && split > 0)
        --split;
    window_batches = window_reader_waits = 0;
    window_writer_waits0 += ww;
}

// Formats the reader's share of a filled batch and hands it to the writer.
void publish(batch *b) {
    fill_times(*b);
    b->split = split;
    if (split > last_split) {
        // Channels the writer had: it finishes their earlier rows first.
        const std::string *failed = nullptr;
        if (int err = ring_drain(&failed)) fail_sys(*failed, err);
    }
    last_split = split;
    const std::string *failed = nullptr;
    if (int err = convert_channels(*b, 1, split, &failed)) fail_sys(*failed, err);
    ring_publish(b);
}

// The time column is fixed: the sinks learn it before their first batch.
void tell_time() {
    told_time = true;
    column = {job.dt, job.dt_ms, job.dt_row, job.dt_seen, job.t0, job.izero == 2, job.time_stamps};
    for (const auto &s : feeds) s->timed(column);
}

void publish_held() {
    if (!told_time) tell_time();
    for (int h = 0; h < nheld; ++h) publish(held[h]);
    nheld = 0;
}

void end_batch() {
    batch *b = filling;
    filling = nullptr;
    held[nheld++] = b;
    if (job.timed) {
        publish_held();
        check_writer();
    }
}

// At the run's first row, once its line is read (`got`: there was one).
void start(bool got) {
    job.line_of_row0 = got ? job.nline : job.nline + 1;
    rec.input = job.fname[0];
    rec.channels = job.ic - 1;
    rec.names = job.names;
    rec.named = job.named;
    rec.scale.assign(job.scale, job.scale + job.ic);
    rec.units = job.units;
    rec.line_of_row0 = job.line_of_row0;
    rec.rows_hint = got && job.in_sized && job.linelen > 0
                        ? static_cast<std::int64_t>(job.in_size / (job.linelen + job.linelen / 2))
                        : -1;
    // The first row's clock time, the recording's start as the recorder
    // wrote it: the line's first field.
    rec.first_clock.clear();
    if (got) {
        std::size_t a = 0;
        while (a < job.linelen && (job.line[a] == ' ' || job.line[a] == '\t')) ++a;
        std::size_t z = a;
        while (z < job.linelen && static_cast<unsigned char>(job.line[z]) > ' ') ++z;
        rec.first_clock.assign(job.line + a, z - a);
    }
    for (const auto &s : feeds) s->begin(rec);
    ring_start(job.ic - 1, consume);
    on_fail(ring_stop);
    split = last_split = (job.ic - 1) / 10;
}

}  // namespace

void read_record(int i) {
    if (!filling) {
        const bool got = next_line();
        if (job.iblock == 0 && i == 0) start(got);
        if (!got) {
            job.iflag = 1;
            return;
        }
        const std::int64_t row = static_cast<std::int64_t>(job.iblock) * MAX_ROWS + i;
        if (!job.timed && nheld >= RING) {
            look_ahead_for_interval(row);
            publish_held();
            check_writer();
        }
        bool waited;
        filling = ring_take(&waited);
        filling->row0 = row;
        filling->n = 0;
        filling->timed_text = false;
        if (job.timed) adjust_share(waited);
    } else if (!next_line()) {
        job.iflag = 1;
        return;
    }
    // End the line at its line feed (or just past its last byte, where the
    // buffer always has one spare) so that it is a C string for the matcher;
    // the buffer has SCAN_PAD bytes more after that.
    char *s = const_cast<char *>(job.line);
    std::size_t len = job.linelen;
    if (len > 0 && s[len - 1] == '\n') --len;
    s[len] = '\0';

    batch &b = *filling;
    const int r = b.n++;
    const int nval = job.ic;  // the stamp and ic-1 data columns
    const char *rest = nullptr;
    const int got = match_record_padded(s, nval, b.stamp + r, COLUMN, &rest);
    if (got == 3 + nval) {
        // A number after the last column declared: a column too few asked for.
        double x;
        if (scan_lf_padded<false>(rest, &x).r > 0 && job.nextra++ == 0) {
            job.first_extra = job.nline;
            refuse_cr_line_ends(s, len, 0);  // records after carriage returns
        }
    } else {
        // Values a line does not supply are 0.
        if (job.nshort++ == 0) job.first_short = job.nline;
        for (int v = got > 3 ? got - 3 : 0; v < nval; ++v) b.stamp[r + static_cast<std::ptrdiff_t>(v) * COLUMN] = 0.0;
    }
    b.supplied[r] = static_cast<unsigned char>(got > 3 ? got - 3 : 0);
    if (got >= 4 && first_stamped_row < 0) {
        first_stamped_row = b.row0 + r;
        first_stamp = b.stamp[r];
    }
    if (!job.timed) seek_interval(b.row0 + r, b.stamp[r], got >= 4);
    if (b.n == BATCH) end_batch();
}

// Rows 0 to imax-1 of the block have been read: the last batch goes to the
// writer, which is waited for, so that a failed write is reported before the
// next block is read.
void write_block() {
    if (filling) end_batch();
    if (!job.timed) {
        settle_interval(-1);
        publish_held();
    }
    const std::string *failed = nullptr;
    if (int err = ring_drain(&failed)) fail_sys(*failed, err);
}

void end_conversion() {
    ring_stop();
    for (const auto &s : feeds) s->finish();
}

void pipeline_feeds(std::vector<std::unique_ptr<sink>> sinks) { feeds = std::move(sinks); }

void pipeline_end(const run_facts &facts) {
    run_facts f = facts;
    for (const auto &s : feeds) {
        const std::string more = s->report();
        std::fputs(more.c_str(), stdout);
        // A warning of the report (from a line that begins " Warning:  ")
        // goes with the run's warnings, so that the run record and the
        // campaign's table list it among them.
        std::size_t w = more.find(" Warning:  ");
        while (w != std::string::npos && w > 0 && more[w - 1] != '\n') w = more.find(" Warning:  ", w + 1);
        if (w == std::string::npos) {
            f.summary += more;
            continue;
        }
        if (more.find_first_not_of('\n') < w) f.summary += more.substr(0, w);
        f.warnings += "\n\n" + more.substr(w);
    }
    for (const auto &s : feeds) s->end(f);
}

bool any_row_stamped() { return first_stamped_row >= 0; }
