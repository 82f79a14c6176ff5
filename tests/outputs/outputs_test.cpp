// What a run leaves behind. Each case starts from a folder that holds a
// complete earlier run with the same prefix; a run that fails, or is ended
// by a signal, must leave that folder exactly as it was (its listing and
// every file's bytes and mode), with no temporary file and no lock; a run
// that succeeds replaces every file whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "testutil.h"

using namespace testutil;

namespace {

// A folder as the user sees it: every entry, what it is and holds.
struct entry {
    std::string content;  // a file's bytes, or a link's target
    bool link;
    unsigned mode;
    bool operator==(const entry &o) const { return content == o.content && link == o.link && mode == o.mode; }
};
using listing = std::map<std::string, entry>;

listing list(const fs::path &dir) {
    listing l;
    for (const auto &e : fs::directory_iterator(dir)) {
        struct stat st;
        lstat(e.path().c_str(), &st);
        const bool link = S_ISLNK(st.st_mode);
        const std::string content =
            link ? fs::read_symlink(e.path()).string() : S_ISREG(st.st_mode) ? slurp(e.path()) : std::string();
        l[e.path().filename().string()] = {content, link, static_cast<unsigned>(st.st_mode & 07777)};
    }
    return l;
}

std::string names(const listing &l) {
    std::string s;
    for (const auto &[n, e] : l) s += n + " ";
    return s;
}

// A record of `rows` lines of `nch` channels; `v` sets the values apart.
std::string record(long rows, int nch, double v) {
    std::string s = "header\n";
    char b[64];
    for (long r = 0; r < rows; ++r) {
        std::snprintf(b, sizeof b, "+0:0:%ld.%03ld %ld", r / 1000, r % 1000, r);
        s += b;
        for (int k = 0; k < nch; ++k) {
            std::snprintf(b, sizeof b, " %.6f", v + 0.001 * k + 1e-6 * static_cast<double>(r % 1000));
            s += b;
        }
        s += "\n";
    }
    return s;
}

// The earlier run: rec.txt converted with prefix acc, three channels.
void earlier_run(const fs::path &dir) {
    spit(dir / "rec.txt", record(50, 3, 0.5));
    spit(dir / "earlier.answers", "rec.txt acc 3 1 1 1 2 3\n");
    ASSERT_EQ(run_tarnvel(dir, dir / "earlier.answers", dir.parent_path() / "earlier.out"), 0)
        << slurp(dir.parent_path() / "earlier.out");
    fs::remove(dir / "earlier.answers");
    ASSERT_TRUE(fs::exists(dir / "acc.3"));
}

// A fresh scratch folder's run/ with the earlier run in it (the scratch
// folder, its parent, holds the rest of a test's files).
fs::path earlier_run_in(const char *scratch) {
    const fs::path dir = fresh_scratch(scratch) / "run";
    fs::create_directories(dir);
    earlier_run(dir);
    return dir;
}

// A big recording for runs that must be caught in the middle.
const fs::path &big_input() {
    static fs::path p;
    if (p.empty()) {
        p = fs::path(SCRATCH_DIR) / "outputs-big.txt";
        if (!fs::exists(p)) spit(p, record(1000000, 20, 1.0));  // about 200 MB
    }
    return p;
}

bool mount_tmpfs(const fs::path &dir, const char *size) {
    return mount("tmpfs", dir.c_str(), "tmpfs", 0, size) == 0;
}

enum fault_kind { no_fault, full_disk, file_limit, bad_input, cut_input };

TEST(Outputs, FailedRunLeavesEarlierFilesAsTheyWere) {
    struct {
        const char *name;
        std::string answers;
        std::string says;
        fault_kind fault;
        std::vector<std::string> args = {};  // the table, the time from the stamps...
    } cases[] = {
        {"scale factor of channel 2 not a number", "rec.txt acc 3 1 1 1 x 3\n",
         "Error:  the scale factor for channel 2 is not a number: x", no_fault},
        {"answers end at channel 3", "rec.txt acc 3 1 1 1 2\n",
         "Error:  the scale factor for channel 3 is missing: the answers ended", no_fault},
        {"scale factor of channel 2 not finite", "rec.txt acc 3 1 1 1 nan 3\n",
         "Error:  the scale factor for channel 2 is not a finite number: nan", no_fault},
        {"scale factor of channel 3 beyond a double", "rec.txt acc 3 1 1 1 2 1e400\n",
         "Error:  the scale factor for channel 3 is too large (beyond 1.8e308): 1e400", no_fault},
        {"scale factor of channel 1 below a normal double", "rec.txt acc 3 1 1 1e-310 2 3\n",
         "Error:  the scale factor for channel 1 is too close to 0 (below 2.2e-308): 1e-310", no_fault},
        {"full disk", "../new.txt acc 3 1 1 1 2 3\n", "Error:  acc.", full_disk},
        {"limit on a file's size", "../new.txt acc 3 1 1 1 2 3\n", "File too large", file_limit},
        {"input unreadable in the middle", "../new.txt acc 3 1 1 1 2 3\n",
         "Error:  ../new.txt: Input/output error", bad_input},
        {"input cut while it is read", "../new.txt acc 3 1 1 1 2 3\n",
         "Error:  the input ../new.txt changed while it was read: it ended after 3145728 of its", cut_input},
        {"column limit", "rec.txt acc 21 1 1\n", "Error:  maximum column limit=21", no_fault},
        {"table, full disk", "../new.txt acc 3 1 1 1 2 3\n", "Error:  acc.csv", full_disk, {"--csv"}},
        {"table, input cut", "../new.txt acc 3 1 1 1 2 3\n",
         "Error:  the input ../new.txt changed while it was read", cut_input, {"--csv", "--time=stamps"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path top = fresh_scratch("outputs-fail");
        fs::path dir = top / "run";
        fs::create_directories(dir);
        run_options o;
        bool mounted = false;
        if (c.fault == full_disk) {
            // A small file system, where the earlier run fits and this one
            // does not; without the right to mount one, a limit on the size
            // of the files the program writes.
            mounted = mount_tmpfs(dir, "size=2m");
            if (!mounted) o.file_size = 2 << 20;
        }
        if (c.fault == file_limit) o.file_size = 2 << 20;
        earlier_run(dir);
        // The new input, beside the folder: 12 MB of output.
        if (c.fault != no_fault) spit(top / "new.txt", record(200000, 3, 2.0));
        if (c.fault == bad_input || c.fault == cut_input)
            o.env = {"LD_PRELOAD=" FAULT_READ_LIB, "FAULT_FILE=/new.txt", "FAULT_AFTER=3145728",
                     std::string("FAULT_MODE=") + (c.fault == cut_input ? "cut" : "eio"),
                     "ASAN_OPTIONS=verify_asan_link_order=0"};
        const listing before = list(dir);
        o.args = c.args;
        spit(top / "answers", c.answers);
        const int status = run_tarnvel(dir, top / "answers", top / "stdout", o);
        const std::string t = slurp(top / "stdout");
        EXPECT_EQ(status, 1) << t;
        EXPECT_NE(t.find(c.says), std::string::npos) << t;
        EXPECT_EQ(t.find("Program complete"), std::string::npos);
        const listing after = list(dir);
        EXPECT_EQ(names(after), names(before));
        EXPECT_TRUE(after == before) << "a file changed";
        if (mounted) umount(dir.c_str());
    }
}

TEST(Outputs, SignalInTheMiddleLeavesEarlierFilesAsTheyWere) {
    const fs::path &big = big_input();
    // A quit (Ctrl-\) may leave a core dump as it would: none wanted here.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1}) {
        SCOPED_TRACE(strsignal(sig));
        const fs::path dir = earlier_run_in("outputs-signal");
        const fs::path top = dir.parent_path();
        fs::create_symlink(big, dir / "big.txt");
        const listing before = list(dir);
        std::string answers = "big.txt acc 20 1 1";
        for (int k = 1; k <= 20; ++k) (answers += ' ') += std::to_string(k);
        spit(top / "answers", answers + "\n");
        const pid_t pid = start_tarnvel(dir, top / "answers", top / "stdout");
        // In the middle: once the files under way hold a few MB.
        bool caught = false;
        for (int i = 0; i < 60000 && !caught; ++i) {
            for (const auto &e : fs::directory_iterator(dir))
                if (e.path().filename().string().find(".tarnvel-") != std::string::npos && e.is_regular_file() &&
                    e.file_size() > (4 << 20))
                    caught = true;
            if (!caught) usleep(1000);
        }
        ASSERT_TRUE(caught) << "no file under way was seen";
        kill(pid, sig);
        EXPECT_EQ(wait_tarnvel(pid), 128 + sig);
        EXPECT_EQ(slurp(top / "stdout").find("Program complete"), std::string::npos);
        const listing after = list(dir);
        EXPECT_EQ(names(after), names(before));
        EXPECT_TRUE(after == before) << "a file changed";
    }
}

// Two runs of the same prefix at once: the first holds its lock while it
// waits for its input (a pipe), the second refuses before it creates
// anything; the first then converts as if alone.
TEST(Outputs, SecondRunOfTheSamePrefixRefuses) {
    const fs::path dir = earlier_run_in("outputs-two");
    const fs::path top = dir.parent_path();
    ASSERT_EQ(mkfifo((dir / "live.fifo").c_str(), 0644), 0);
    spit(top / "first.answers", "live.fifo acc 3 0 1 1 1 1\n");
    const pid_t first = start_tarnvel(dir, top / "first.answers", top / "first.out");
    const int fifo = open((dir / "live.fifo").c_str(), O_WRONLY);  // waits for the first to open it
    ASSERT_GE(fifo, 0);
    for (int i = 0; i < 5000 && !fs::exists(dir / "acc.lock"); ++i) usleep(1000);
    ASSERT_TRUE(fs::exists(dir / "acc.lock"));
    usleep(100000);  // the lock file is made, then locked

    spit(top / "second.answers", "rec.txt acc 3 1 1 5 5 5\n");
    const listing before = list(dir);
    EXPECT_EQ(run_tarnvel(dir, top / "second.answers", top / "second.out"), 1);
    const std::string t = slurp(top / "second.out");
    EXPECT_NE(t.find("Error:  another run is writing the files acc.* now (it holds acc.lock)"), std::string::npos)
        << t;
    EXPECT_TRUE(list(dir) == before) << "the second run changed something";

    const std::string data = "+0:0:0 0 1 2 3\n+0:0:0 1 4 5 6\n";
    ASSERT_EQ(write(fifo, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fifo);
    EXPECT_EQ(wait_tarnvel(first), 0) << slurp(top / "first.out");
    EXPECT_EQ(slurp(dir / "acc.3"), " 0.000000 3.000000\n 0.001000 6.000000\n");
    EXPECT_FALSE(fs::exists(dir / "acc.lock"));
    // Different prefixes in one folder do not get in each other's way.
    spit(top / "other.answers", "rec.txt other 3 1 1 1 1 1\n");
    EXPECT_EQ(run_tarnvel(dir, top / "other.answers", top / "other.out"), 0);
}

// A successful rerun: every file replaced whole, a link kept a link with
// its target replaced, new files with the mode the umask gives, existing
// ones keeping theirs; nothing else left behind.
TEST(Outputs, RerunReplacesEveryFileWhole) {
    for (int mask : {022, 077}) {
        SCOPED_TRACE(mask);
        const fs::path top = fresh_scratch("outputs-rerun");
        const fs::path dir = top / "run";
        fs::create_directories(dir / "store");
        earlier_run(dir);
        fs::remove(dir / "acc.2");
        spit(dir / "store" / "second.dat", std::string(100000, 'x'));  // longer than what replaces it
        fs::create_symlink("store/second.dat", dir / "acc.2");
        chmod((dir / "acc.1").c_str(), 0640);
        fs::remove(dir / "acc.3");  // a new file this time

        spit(top / "answers", "rec.txt acc 3 1 1 10 20 30\n");
        run_options o;
        o.umask_value = mask;
        ASSERT_EQ(run_tarnvel(dir, top / "answers", top / "stdout", o), 0) << slurp(top / "stdout");
        const listing after = list(dir);
        EXPECT_EQ(names(after), "acc.1 acc.2 acc.3 acc.run acc.svg rec.txt store ");
        const std::string first = slurp(dir / "acc.1");
        EXPECT_EQ(first.substr(0, 20), " 0.000000 5.000000\n ");
        EXPECT_EQ(std::count(first.begin(), first.end(), '\n'), 50);
        EXPECT_TRUE(fs::is_symlink(dir / "acc.2"));
        EXPECT_EQ(fs::read_symlink(dir / "acc.2"), "store/second.dat");
        EXPECT_EQ(slurp(dir / "store" / "second.dat").substr(0, 20), " 0.000000 10.020000\n");
        EXPECT_EQ(slurp(dir / "store" / "second.dat").size(), first.size() + 50);
        EXPECT_EQ(list(dir / "store").size(), 1u) << "left in the link's folder: " << names(list(dir / "store"));
        EXPECT_EQ(after.at("acc.1").mode, 0640u);
        EXPECT_EQ(after.at("acc.3").mode, 0666u & ~static_cast<unsigned>(mask));
    }
}

// Prefixes near the longest name a folder takes, each with an earlier
// PREFIX.1: a run either writes all its files or, when one of its names
// (PREFIX.svg, PREFIX.run, PREFIX.lock) is too long, none, and says which.
TEST(Outputs, LongPrefixesCommitEveryFileOrNone) {
    for (std::size_t len = 248; len <= 256; ++len) {
        SCOPED_TRACE(len);
        const fs::path top = fresh_scratch("outputs-long");
        const fs::path dir = top / "run";
        fs::create_directories(dir);
        spit(dir / "rec.txt", record(5, 1, 0.5));
        const std::string prefix(len, 'p');
        if (len + 2 <= 255) spit(dir / (prefix + ".1"), "earlier\n");
        const listing before = list(dir);
        run_options o;
        o.args = {"-n", "-c", "1", "-s", "1", "--start=zero", "--scale=1", "rec.txt", prefix};
        const int status = run_tarnvel(dir, "/dev/null", top / "stdout", o);
        const std::string t = slurp(top / "stdout");
        if (len + 5 <= 255) {
            EXPECT_EQ(status, 0) << t;
            EXPECT_EQ(names(list(dir)), prefix + ".1 " + prefix + ".run " + prefix + ".svg rec.txt ");
            EXPECT_NE(slurp(dir / (prefix + ".1")), "earlier\n");
        } else {
            EXPECT_EQ(status, 1) << t;
            EXPECT_NE(t.find("File name too long"), std::string::npos) << t;
            EXPECT_EQ(t.find("Program complete"), std::string::npos);
            EXPECT_TRUE(list(dir) == before) << "a file changed: " << names(list(dir));
        }
    }
}

// Standard output that cannot be written (a full disk; a closed pipe whose
// signal is ignored) loses the run's report: the run fails, and the files
// of the earlier run stay as they were.
TEST(Outputs, StandardOutputLostLeavesEarlierFilesAsTheyWere) {
    const fs::path dir = earlier_run_in("outputs-stdout");
    const fs::path top = dir.parent_path();
    const listing before = list(dir);
    spit(top / "answers", "rec.txt acc 3 1 1 7 8 9\n");
    EXPECT_EQ(run_tarnvel(dir, top / "answers", "/dev/full"), 1);
    const listing after = list(dir);
    EXPECT_EQ(names(after), names(before));
    EXPECT_TRUE(after == before) << "a file changed";
}

// A run killed outright (no cleanup can run) leaves its temporary files;
// the next run of the prefix removes them, those of names it does not
// write too, but not those of a run that is still going, nor files that
// only look alike.
TEST(Outputs, TemporariesOfKilledRunsAreRemovedByTheNext) {
    const fs::path dir = earlier_run_in("outputs-killed");
    const fs::path top = dir.parent_path();
    ASSERT_EQ(mkfifo((dir / "live.fifo").c_str(), 0644), 0);
    spit(top / "killed.answers", "live.fifo acc 3 0 1 1 1 1\n");
    const pid_t killed = start_tarnvel(dir, top / "killed.answers", top / "killed.out");
    const int fifo = open((dir / "live.fifo").c_str(), O_WRONLY);
    ASSERT_GE(fifo, 0);
    std::string data;
    for (int r = 0; r < 20000; ++r) data += "+0:0:0 " + std::to_string(r) + " 1 2 3\n";
    ASSERT_EQ(write(fifo, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    auto temporaries = [&] {
        int n = 0;
        for (const auto &e : fs::directory_iterator(dir))
            if (e.path().filename().string().find(".tarnvel-") != std::string::npos) ++n;
        return n;
    };
    for (int i = 0; i < 5000 && temporaries() < 3; ++i) usleep(1000);
    ASSERT_EQ(temporaries(), 3) << names(list(dir));
    kill(killed, SIGKILL);
    EXPECT_EQ(wait_tarnvel(killed), 128 + SIGKILL);
    close(fifo);

    // A file under way of a run that still runs (this test), one of a run
    // made before the writer's number was in the name, names that are not
    // temporary files of this prefix, and the killed run's files of names
    // the next run does not write (it had more channels, the spectra).
    const std::string alive = ".acc.1.tarnvel-" + std::to_string(getpid()) + "-abcdEF12";
    const std::string dead = std::to_string(killed);
    for (const std::string &n : {alive, std::string(".acc.2.tarnvel-abcdEF12"), std::string(".acc.2.tarnvel-x"),
                                 ".acc.5.tarnvel-" + dead + "-abcdEF12", ".acc.psd.csv.tarnvel-" + dead + "-abcdEF12",
                                 std::string(".other.1.tarnvel-abcdEF12"), std::string("acc.1.tarnvel-abcdEF12")})
        spit(dir / n, "x");
    spit(top / "next.answers", "rec.txt acc 3 1 1 1 1 1\n");
    ASSERT_EQ(run_tarnvel(dir, top / "next.answers", top / "next.out"), 0) << slurp(top / "next.out");
    EXPECT_EQ(names(list(dir)), alive + " .acc.2.tarnvel-x .other.1.tarnvel-abcdEF12 acc.1 acc.1.tarnvel-abcdEF12 "
                                        "acc.2 acc.3 acc.run acc.svg live.fifo rec.txt ");
}


// A termination while the files are put in place waits for the last of
// them: no mix of this run's files and the earlier run's is left.
TEST(Outputs, SignalDuringTheRenamesWaitsForTheLast) {
    for (int at : {1, 2, 5}) {
        SCOPED_TRACE(at);
        const fs::path dir = earlier_run_in("outputs-renames");
        const fs::path top = dir.parent_path();
        const listing before = list(dir);
        spit(top / "answers", "rec.txt acc 3 1 1 7 8 9\n");
        run_options o;
        o.env = {"LD_PRELOAD=" FAULT_READ_LIB, "FAULT_MODE=term-at-rename", "FAULT_AFTER=" + std::to_string(at),
                 "ASAN_OPTIONS=verify_asan_link_order=0"};
        const int status = run_tarnvel(dir, top / "answers", top / "stdout", o);
        EXPECT_EQ(status, 128 + SIGTERM) << slurp(top / "stdout");
        const listing after = list(dir);
        EXPECT_EQ(names(after), names(before));
        for (const char *n : {"acc.1", "acc.2", "acc.3", "acc.svg", "acc.run"})
            EXPECT_FALSE(after.at(n) == before.at(n)) << n << " is the earlier run's";
        EXPECT_EQ(slurp(dir / "acc.1").substr(0, 20), " 0.000000 3.500000\n ");
    }
}

}  // namespace
