// Faults found by trying to break the program: very long lines arriving
// through a pipe, a line without end (no text file), and running out of
// memory.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <set>
#include <string>
#include <vector>
#include <thread>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>

#include "lines.h"
#include "pages.h"
#include "pages.h"
#include "testutil.h"

using namespace testutil;

namespace {

// Writes `text` into the FIFO at p in pieces of 4 KiB, as a slow producer
// would; a reader that searched the whole unfinished line again for every
// piece would take minutes over a line of hundreds of MiB.
void feed_fifo(const fs::path &p, const std::string &text) {
    std::FILE *f = std::fopen(p.c_str(), "w");
    if (!f) return;
    for (std::size_t at = 0; at < text.size(); at += 4096) {
        const std::size_t n = std::min<std::size_t>(4096, text.size() - at);
        if (std::fwrite(text.data() + at, 1, n, f) != n) break;
        std::fflush(f);
    }
    std::fclose(f);
}

TEST(Faults, LongLinesThroughAPipe) {
    struct {
        std::size_t length;  // of the long line, line feed aside
        bool newline;
        int status;
        const char *says;
    } cases[] = {
        {MAX_LINE, true, 0, "Program complete"},  // the longest line taken
        {MAX_LINE + 1, false, 1, "Error:  line 2 of in.fifo is longer than 1 MiB; is it a text file?"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        const fs::path work = fresh_scratch("pipe");
        ASSERT_EQ(mkfifo((work / "in.fifo").c_str(), 0644), 0);
        // A record with a long tail of blanks, which the format allows.
        std::string text = "+0:0:0 0 1.5\n+0:0:0 1 2.5";
        text.resize(13 + c.length, ' ');
        if (c.newline) text += "\n+0:0:0 2 3.5\n";
        spit(work / "answers", "in.fifo acc 1 0 1 2\n");
        std::thread producer(feed_fifo, work / "in.fifo", std::move(text));
        run_options o;
        o.seconds = 120;
        const int status = run_tarnvel(work, work / "answers", work / "stdout", o);
        producer.join();
        EXPECT_EQ(status, c.status);
        const std::string t = slurp(work / "stdout");
        EXPECT_NE(t.find(c.says), std::string::npos) << t.substr(t.size() > 2000 ? t.size() - 2000 : 0);
        if (c.status == 0) {
            EXPECT_EQ(slurp(work / "acc.1"), " 0.000000 3.000000\n 0.001000 5.000000\n 0.002000 7.000000\n");
        }
        fs::remove_all(work);
    }
}

// Under a limit on its address space the program runs out of memory on a
// huge answer: it says so, removes the channel files it had begun, and ends
// with status 1 (not with an uncaught exception). A huge line is stopped at
// MAX_LINE, long before memory runs out.
TEST(Faults, OutOfMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address-space limit";
#endif
    const long limit = 256L << 20;
    const std::string huge(400u << 20, 'x');
    struct {
        const char *name;
        std::string answers, input, says;
    } cases[] = {
        {"answer word", huge + "\n", "", "Error:  out of memory \n"},
        {"input line", "rec.txt acc 1 0 1 1\n", "+0:0:0 0 1\n" + huge + "\n",
         "Error:  line 2 of rec.txt is longer than 1 MiB; is it a text file? \n No output was written; files of an "
         "earlier run with these names are unchanged. \n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path work = fresh_scratch("oom");
        spit(work / "answers", c.answers);
        if (!c.input.empty()) spit(work / "rec.txt", c.input);
        run_options o;
        o.address_space = limit;
        EXPECT_EQ(run_tarnvel(work, work / "answers", work / "stdout", o), 1);
        const std::string t = slurp(work / "stdout");
        EXPECT_NE(t.find(c.says), std::string::npos) << t;
        EXPECT_EQ(t.find("Program complete"), std::string::npos);
        for (const auto &e : fs::directory_iterator(work))
            EXPECT_TRUE(e.path().filename() == "answers" || e.path().filename() == "rec.txt" ||
                        e.path().filename() == "stdout")
                << "left behind: " << e.path();
        fs::remove_all(work);
    }
}

// ---- A line without end -------------------------------------------------

// What the program holds at its peak on a small run (resident, KiB): what it
// needs at rest, with its buffers, thread and libraries.
[[maybe_unused]] long rest_peak_kib() {
    static long kib = [] {
        const fs::path work = fresh_scratch("rest");
        spit(work / "rec.txt", "+0:0:0 0 1.5\n+0:0:0 1 2.5\n");
        spit(work / "answers", "rec.txt acc 1 0 1 2\n");
        long rss = 0;
        const int status = wait_tarnvel(start_tarnvel(work, work / "answers", work / "stdout"), 60, &rss);
        EXPECT_EQ(status, 0);
        fs::remove_all(work);
        return rss;
    }();
    return kib;
}

// Whatever the input, a run holds at most 16 MiB beyond what it needs at rest.
constexpr long BOUND_KIB = 16L << 10;

// Runs the program in `work` with answers and transcript kept beside it, so
// that the folder holds only the input and what the run leaves. Returns its
// status; its transcript in *out, its peak memory (KiB) in *rss.
int run_beside(const fs::path &work, const std::string &answers, const std::vector<std::string> &args,
               std::string *out, long *rss) {
    const fs::path io = work.parent_path();
    spit(io / "answers", answers);
    run_options o;
    o.args = args;
    o.seconds = 60;
    const int status = wait_tarnvel(start_tarnvel(work, io / "answers", io / "stdout", o), o.seconds, rss);
    *out = slurp(io / "stdout");
    return status;
}

std::set<std::string> names_in(const fs::path &dir) {
    std::set<std::string> s;
    for (const auto &e : fs::directory_iterator(dir)) s.insert(e.path().filename().string());
    return s;
}

void expect_within_bound(long rss) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    (void)rss;  // a sanitizer's shadow memory is no part of the program's
#else
    EXPECT_LE(rss, rest_peak_kib() + BOUND_KIB) << "peak " << rss << " KiB; at rest " << rest_peak_kib() << " KiB";
#endif
}

// Writes `head`, then `bytes` bytes of 'x' without a line feed, into the
// FIFO at p, until the reader goes away.
void feed_endless(const fs::path &p, const std::string &head, std::size_t bytes) {
    // A reader gone makes write fail with EPIPE; SIGPIPE, blocked in this
    // thread alone, is dropped with it.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    const int fd = open(p.c_str(), O_WRONLY);
    if (fd < 0) return;
    const std::string piece(1 << 16, 'x');
    bool ok = write(fd, head.data(), head.size()) == static_cast<ssize_t>(head.size());
    for (std::size_t at = 0; ok && at < bytes; at += piece.size())
        ok = write(fd, piece.data(), piece.size()) > 0;
    close(fd);
}

// A 200 MB line (no text file: zeros, a sparse file, /dev/zero, a pipe that
// never sends a line feed) is stopped once it passes MAX_LINE: status 1, a
// message naming the line, the input and the limit, no file written, and
// the memory of a small run plus at most 16 MiB.
TEST(Faults, LineWithoutEndStoppedAtTheLimit) {
    const std::size_t huge = 200u << 20;
    enum source { sparse, late_sparse, fifo, zero };
    struct {
        const char *name;
        source from;
        std::vector<std::string> args;
        std::string answers;
        const char *says;
    } cases[] = {
        // (Found while the header count is checked against the lines, before
        // any output is prepared.)
        {"sparse file, records", sparse, {}, "zeros.bin out 1 0 1 1\n",
         "Error:  line 1 of zeros.bin is longer than 1 MiB; is it a text file? \n"},
        {"sparse file, header skipped", sparse, {}, "zeros.bin out 1 1 1 1\n",
         "Error:  line 1 of zeros.bin is longer than 1 MiB; is it a text file? \n"},
        {"sparse file, header detected", sparse, {"--skip=auto"}, "zeros.bin out 1 1 1\n",
         "Error:  line 1 of zeros.bin is longer than 1 MiB; is it a text file? \n"},
        {"sparse file, columns detected after the header", sparse, {"--columns=auto", "--skip=2"}, "zeros.bin out 1 1\n",
         "Error:  line 1 of zeros.bin is longer than 1 MiB; is it a text file? \n"},
        // Lines without a stamp, more than are held back while the interval
        // is looked for: the rest of the file is looked ahead over.
        {"sparse file after 32769 lines without a stamp", late_sparse, {}, "zeros.bin out 1 0 1 1\n",
         "Error:  line 32770 of zeros.bin is longer than 1 MiB; is it a text file? \n No output was written"},
        {"pipe, after a record", fifo, {}, "in.fifo out 1 0 1 1\n",
         "Error:  line 2 of in.fifo is longer than 1 MiB; is it a text file? \n No output was written"},
        {"pipe, header detected", fifo, {"--skip=auto"}, "in.fifo out 1 1 1\n",
         "Error:  line 2 of in.fifo is longer than 1 MiB; is it a text file? \n"},
        {"/dev/zero", zero, {}, "/dev/zero out 1 0 1 1\n",
         "Error:  line 1 of /dev/zero is longer than 1 MiB; is it a text file? \n No output was written"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path work = fresh_scratch("endless") / "run";
        fs::create_directories(work);
        std::thread producer;
        if (c.from == sparse || c.from == late_sparse) {
            std::string start;
            if (c.from == late_sparse)
                for (int i = 0; i < 32769; ++i) start += "x\n";
            spit(work / "zeros.bin", start);
            fs::resize_file(work / "zeros.bin", huge);
        } else if (c.from == fifo) {
            ASSERT_EQ(mkfifo((work / "in.fifo").c_str(), 0644), 0);
            // A first line that is a record, which header detection takes
            // once the line after it ends.
            producer = std::thread(feed_endless, work / "in.fifo", "+0:0:0 0 1.5\n", huge);
        }
        const std::set<std::string> inputs = names_in(work);
        std::string t;
        long rss = 0;
        const int status = run_beside(work, c.answers, c.args, &t, &rss);
        if (producer.joinable()) producer.join();
        EXPECT_EQ(status, 1);
        EXPECT_NE(t.find(c.says), std::string::npos) << t.substr(t.size() > 2000 ? t.size() - 2000 : 0);
        EXPECT_EQ(t.find("Program complete"), std::string::npos);
        expect_within_bound(rss);
        EXPECT_EQ(names_in(work), inputs);
        fs::remove_all(work.parent_path());
    }
}

// Header lines up to MAX_LINE bytes long are skipped as a header, answered
// or detected (several of them too, within what detection looks ahead
// over); one byte more ends the run, named by its line number.
TEST(Faults, HeaderLinesAtTheLimit) {
    const std::string over = "Error:  line 2 of rec.txt is longer than 1 MiB; is it a text file? \n";
    struct {
        const char *name;
        std::vector<std::size_t> header;  // the header lines' lengths, line feed aside
        std::vector<std::string> args;
        std::string answers;
        int status;
        std::string says;
    } cases[] = {
        {"at the limit, answered", {MAX_LINE}, {}, "rec.txt acc 1 1 1 2\n", 0, "Program complete"},
        {"at the limit, detected", {MAX_LINE}, {"--skip=auto"}, "rec.txt acc 1 1 2\n", 0, " 1 header line (detected) "},
        {"three at the limit, detected", {MAX_LINE, MAX_LINE, MAX_LINE}, {"--skip=auto", "--columns=auto"},
         "rec.txt acc 1 2\n", 0, " 3 header lines, 1 data column (detected) "},
        {"one over, answered", {10, MAX_LINE + 1}, {}, "rec.txt acc 1 2 1 2\n", 1, over},
        {"one over, detected", {10, MAX_LINE + 1}, {"--skip=auto"}, "rec.txt acc 1 1 2\n", 1, over},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path work = fresh_scratch("limit") / "run";
        fs::create_directories(work);
        std::string text;
        for (std::size_t n : c.header) text += std::string(n, 'H') + "\n";
        spit(work / "rec.txt", text + "+0:0:0 0 1.5\n+0:0:0 1 2.5\n");
        std::string t;
        long rss = 0;
        EXPECT_EQ(run_beside(work, c.answers, c.args, &t, &rss), c.status);
        EXPECT_NE(t.find(c.says), std::string::npos) << t.substr(t.size() > 2000 ? t.size() - 2000 : 0);
        expect_within_bound(rss);
        if (c.status == 0) {
            EXPECT_EQ(slurp(work / "acc.1"), " 0.000000 3.000000\n 0.001000 5.000000\n");
        } else {
            EXPECT_EQ(names_in(work), std::set<std::string>{"rec.txt"});
        }
        fs::remove_all(work.parent_path());
    }
}

// The blocks the large buffers live in: whole, zero-filled and writable to
// the last byte at sizes about a page and a large page (where the mapping
// is trimmed to a large page's boundary, a cut one byte too far would end
// the test with a fault), each apart from the others, and given back when
// replaced.
TEST(Faults, PageBlocksWholeAndApart) {
    const std::size_t large = std::size_t{2} << 20;
    const std::vector<std::size_t> sizes{1, 4095, 4096, 4097, large - 1, large, large + 1, 3 * large + 12345};
    std::vector<page_block> blocks;
    for (std::size_t n : sizes) blocks.emplace_back(n);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        char *p = blocks[i].get();
        ASSERT_NE(p, nullptr);
        std::size_t nonzero = 0;
        for (std::size_t j = 0; j < sizes[i]; ++j) nonzero += p[j] != 0;
        EXPECT_EQ(nonzero, 0u);
        std::memset(p, static_cast<int>(i + 1), sizes[i]);
    }
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE(sizes[i]);
        const char *p = blocks[i].get();
        std::size_t other = 0;
        for (std::size_t j = 0; j < sizes[i]; ++j) other += p[j] != static_cast<char>(i + 1);
        EXPECT_EQ(other, 0u);  // no other block wrote here
    }
    blocks.back() = page_block(10);  // the large one given back, a small one in its place
    EXPECT_EQ(blocks.back().get()[9], 0);
    blocks.back() = page_block();
    EXPECT_EQ(blocks.back().get(), nullptr);
}

}  // namespace
