// The campaign mode end to end: a folder of recordings with awkward names,
// a broken and an empty one; the table against its expected file; each
// recording's outputs the same as its single run's; earlier outputs kept by
// a run that fails; lists of names; an interrupt in the middle.
#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <dirent.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "campaign_fixture.h"
#include "testutil.h"

namespace {
namespace fs = std::filesystem;
using testutil::run_options;

const std::vector<std::string> kShared{"--batch", "--scale=10", "--out=out"};

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string> &more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

int run(const fs::path &dir, const std::vector<std::string> &args, std::string *said = nullptr,
        const fs::path &in = "/dev/null") {
    run_options o;
    o.args = args;
    const int st = testutil::run_tarnvel(dir, in, dir / "said.txt", o);
    if (said) *said = slurp(dir / "said.txt");
    return st;
}

TEST(Campaign, TableOfAFolder) {
    const fs::path d = testutil::fresh_scratch("campaign-table");
    campaign_fixture::make(d);
    // An earlier run's file of the broken recording's name stays.
    fs::create_directories(d / "out");
    testutil::spit(d / "out" / "broken.1", "earlier\n");
    std::string said;
    EXPECT_EQ(run(d, with(kShared, {"data"}), &said), 1) << said;
    const std::string table = slurp(d / "out" / "campaign.csv");
    const fs::path expected = fs::path(CAMPAIGN_DIR) / "expected.csv";
    if (std::getenv("UPDATE_CASES")) testutil::spit(expected, table);
    EXPECT_EQ(table, slurp(expected));
    EXPECT_EQ(slurp(d / "out" / "broken.1"), "earlier\n");
    // Two recordings of one name: their folders mirrored; the others by name.
    for (const char *f : {"rig a/drop.1", "rig b/drop.1", "run one.3", "essai été.svg", "run one.run"})
        EXPECT_TRUE(fs::exists(d / "out" / f)) << f;
    EXPECT_FALSE(fs::exists(d / "out" / "notes.1"));
    EXPECT_NE(said.find("5 of 7 recordings converted, 2 failed."), std::string::npos) << said;
    EXPECT_NE(said.find("Failed: data/empty.txt: "), std::string::npos) << said;
    // A plain line a recording when the output is no terminal.
    EXPECT_NE(said.find(": data/run one.txt: converted\n"), std::string::npos) << said;
    // Nothing left of the runs' scratch or temporary files.
    for (const auto &e : fs::recursive_directory_iterator(d / "out"))
        EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
}

// Each recording's outputs are those its own single run makes.
TEST(Campaign, OutputsOfASingleRun) {
    const fs::path d = testutil::fresh_scratch("campaign-single");
    campaign_fixture::make(d);
    ASSERT_EQ(run(d, with(kShared, {"--csv", "data/rig a/drop.txt", "data/run one.txt"})), 0);
    ASSERT_EQ(run(d, {"-n", "--columns=auto", "--skip=auto", "--start=zero", "--scale=10", "--csv",
                      "data/run one.txt", "single"}),
              0);
    EXPECT_EQ(slurp(d / "out" / "run one.csv"), slurp(d / "single.csv"));
    EXPECT_EQ(slurp(d / "out" / "run one.svg"), slurp(d / "single.svg"));
    EXPECT_TRUE(fs::exists(d / "out" / "drop.csv"));
}

// With --psd every run makes its spectra, and the table takes each
// channel's rms from them, as its run record says it, with the band.
TEST(Campaign, WithSpectra) {
    const fs::path d = testutil::fresh_scratch("campaign-psd");
    campaign_fixture::make(d);
    std::string said;
    ASSERT_EQ(run(d, with(kShared, {"--psd=7.8125", "data/run one.txt"}), &said), 0) << said;
    EXPECT_TRUE(fs::exists(d / "out" / "run one.psd.csv"));
    const std::string t = slurp(d / "out" / "campaign.csv");
    const std::string record = slurp(d / "out" / "run one.run");
    std::istringstream rows(t);
    std::string line;
    std::getline(rows, line);
    EXPECT_NE(line.find(",crest factor,Grms,Grms band (Hz),gaps,"), std::string::npos) << line;
    int seen = 0;
    while (std::getline(rows, line)) {
        // ... ,crest factor,Grms,band,gaps,... : the fields after the 15th comma.
        std::size_t at = 0;
        for (int i = 0; i < 16; ++i) at = line.find(',', at) + 1;
        const std::size_t z = line.find(',', at);
        const double grms = std::stod(line.substr(at, z - at));
        EXPECT_EQ(line.substr(z + 1, 11), "7.8125-500,") << line;
        char shown[32];
        std::snprintf(shown, sizeof shown, "%g G", grms);
        EXPECT_NE(record.find(shown), std::string::npos) << shown << "\n" << record;
        ++seen;
    }
    EXPECT_EQ(seen, 3);
}

// Under --out, the folders mirrored for recordings of one name stay inside
// it, whatever their path ("..", an absolute one); a table name too long to
// write stops the campaign before anything is converted.
TEST(Campaign, OutputsStayInsideOut) {
    const fs::path d = testutil::fresh_scratch("campaign-inside");
    campaign_fixture::make(d / "here");
    fs::create_directories(d / "there");
    fs::copy_file(d / "here" / "data" / "run one.txt", d / "there" / "run one.txt");
    const std::string abs = (d / "here" / "data" / "rig a" / "drop.txt").string();
    std::string said;
    ASSERT_EQ(run(d / "here", with(kShared, {"../there/run one.txt", "data/run one.txt", abs, "data/rig b/drop.txt"}),
                  &said),
              0)
        << said;
    for (const auto &e : fs::recursive_directory_iterator(d)) {
        if (e.path().extension() == ".run") {
            EXPECT_EQ(e.path().string().rfind((d / "here" / "out").string(), 0), 0u) << e.path();
        }
    }
    EXPECT_TRUE(fs::exists(d / "here" / "out" / "there" / "run one.run"));
    EXPECT_TRUE(fs::exists(d / "here" / "out" / "data" / "run one.run"));
    const std::string name(250, 'x');
    EXPECT_EQ(run(d / "here", with(kShared, {"--campaign=" + name, "data/essai été.txt"}), &said), 1);
    EXPECT_NE(said.find(".csv: File name too long; nothing was converted"), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(d / "here" / "out" / "essai été.run"));
}

// A recording whose outputs another run holds (its lock): its row says
// so, the others are converted.
TEST(Campaign, LockHeldByAnotherRun) {
    const fs::path d = testutil::fresh_scratch("campaign-lock");
    campaign_fixture::make(d);
    fs::create_directories(d / "out");
    const int fd = open((d / "out" / "run one.lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    std::string said;
    EXPECT_EQ(run(d, with(kShared, {"data/run one.txt", "data/rig a/drop.txt"}), &said), 1) << said;
    close(fd);
    const std::string t = slurp(d / "out" / "campaign.csv");
    EXPECT_NE(t.find("\"data/run one.txt\",fba861611bf5fd05,,,,,,,,,,,,,,,,,,,,failed,"), std::string::npos) << t;
    EXPECT_NE(t.find("another"), std::string::npos) << t;
    EXPECT_NE(t.find("\"data/rig a/drop.txt\",e0184243f9a6262d,1,"), std::string::npos) << t;
    EXPECT_FALSE(fs::exists(d / "out" / "run one.1"));
}

// Names from a list: one a line, or NUL-separated (a name with a line feed).
TEST(Campaign, FilesFrom) {
    const fs::path d = testutil::fresh_scratch("campaign-list");
    campaign_fixture::make(d);
    testutil::spit(d / "data" / "two\nlines.txt", campaign_fixture::recording(100, 0.5, 6));
    std::string list0 = "data/run one.txt";
    list0 += '\0';
    list0 += "data/two\nlines.txt";
    list0 += '\0';
    testutil::spit(d / "list0", list0);
    testutil::spit(d / "list", "data/rig a/drop.txt\r\n\ndata/missing.txt\n");
    std::string said;
    EXPECT_EQ(run(d, with(kShared, {"--files-from=list0", "-0", "--campaign=zero"}), &said), 0) << said;
    // A name with a line feed keeps its progress line one line.
    EXPECT_NE(said.find(": $'data/two\\nlines.txt': converted\n"), std::string::npos) << said;
    const std::string zero = slurp(d / "out" / "zero.csv");
    EXPECT_NE(zero.find("\"data/two\nlines.txt\""), std::string::npos) << zero;
    EXPECT_EQ(run(d, with(kShared, {"--files-from=-"}), &said, d / "list"), 1) << said;
    const std::string t = slurp(d / "out" / "campaign.csv");
    EXPECT_NE(t.find("data/missing.txt,,,,,,,,,,,,,,,,,,,,,failed,\"No such file or directory\""), std::string::npos) << t;
    EXPECT_NE(t.find("\"data/rig a/drop.txt\",e0184243f9a6262d,3,C,"), std::string::npos) << t;
}

TEST(Campaign, UsageErrors) {
    const fs::path d = testutil::fresh_scratch("campaign-usage");
    struct usage_case {
        std::vector<std::string> args;
        const char *says;
    };
    for (const usage_case &c : std::vector<usage_case>{
             {{"--batch", "data"}, "--batch needs --scale or --sensitivity"},
             {{"--batch", "--scale=1"}, "--batch needs an INPUT"},
             {{"--pattern=*.dat", "--scale=1", "x"}, "--pattern is an option of --batch"},
             {{"--batch", "--scale=1", "--jobs=0", "x"}, "invalid value '0' for --jobs"},
             {{"--batch", "--scale=1", "--campaign=a/b", "x"}, "for --campaign: a name, no folder"},
             {{"--batch", "--scale=1", "-0", "x"}, "-0 reads the names of --files-from"},
         }) {
        std::string said;
        EXPECT_EQ(run(d, c.args, &said), 2) << c.says;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        EXPECT_NE(said.find("Try 'tarnvel --help'"), std::string::npos) << said;
    }
    std::string said;
    fs::create_directories(d / "none");
    EXPECT_EQ(run(d, {"--batch", "--scale=1", "none"}, &said), 1);
    EXPECT_NE(said.find("no recording found"), std::string::npos) << said;
}

// An interrupt ends the campaign cleanly: the recordings done stay, the one
// under way leaves nothing half made, and the table and the page say how
// far it came.
// r10, r11, ...: the recordings of the interrupted campaign.
std::string numbered(int i) {
    std::string n = "r";
    n += std::to_string(i);
    return n;
}

TEST(Campaign, Interrupted) {
    const fs::path d = testutil::fresh_scratch("campaign-interrupt");
    fs::create_directories(d / "data");
    const std::string big = campaign_fixture::recording(150000, 0.5, 1);
    for (int i = 0; i < 12; ++i) testutil::spit(d / "data" / (numbered(10 + i) + ".txt"), big);
    run_options o;
    o.args = with(kShared, {"--jobs=1", "data"});
    const pid_t pid = testutil::start_tarnvel(d, "/dev/null", d / "said.txt", o);
    // Once the first recording is done, Ctrl-C as a terminal sends it: to
    // the whole group.
    for (int i = 0; i < 3000 && !fs::exists(d / "out" / "r10.run"); ++i) usleep(5000);
    kill(-pid, SIGINT);
    const int st = testutil::wait_tarnvel(pid, 120);
    const std::string said = slurp(d / "said.txt");
    EXPECT_EQ(st, 1) << said;
    EXPECT_TRUE(fs::exists(d / "out" / "r10.run"));
    const std::string page = slurp(d / "out" / "campaign.html");
    EXPECT_NE(page.find("interrupted after "), std::string::npos) << said;
    EXPECT_NE(slurp(d / "out" / "campaign.csv").find(",not run,"), std::string::npos);
    // Each recording has all of its outputs, or none.
    for (int i = 10; i < 22; ++i) {
        const fs::path p = d / "out" / numbered(i);
        EXPECT_EQ(fs::exists(p.string() + ".1"), fs::exists(p.string() + ".run")) << p;
    }
    for (const auto &e : fs::directory_iterator(d / "out"))
        EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
}

// The runs the program `pid` has started and that are running now.
std::vector<pid_t> runs_of(pid_t pid) {
    std::vector<pid_t> out;
    DIR *d = opendir("/proc");
    if (!d) return out;
    while (const dirent *e = readdir(d)) {
        const pid_t p = static_cast<pid_t>(std::atol(e->d_name));
        if (p <= 0) continue;
        const std::string stat = slurp(fs::path("/proc") / e->d_name / "stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        long parent = 0;
        rest >> state >> parent;
        if (parent == pid && state != 'Z') out.push_back(p);
    }
    closedir(d);
    return out;
}

// A run ended by a signal that is no interrupt (a crash, or the system
// killing it for want of memory) is a failure of that recording alone: the
// others are converted, and the campaign is not taken for interrupted.
TEST(Campaign, RunEndedBySignal) {
    const fs::path d = testutil::fresh_scratch("campaign-killed");
    fs::create_directories(d / "data");
    const std::string big = campaign_fixture::recording(150000, 0.5, 1);
    for (int i = 0; i < 3; ++i) testutil::spit(d / "data" / (numbered(10 + i) + ".txt"), big);
    run_options o;
    o.args = with(kShared, {"--jobs=1", "data"});
    const pid_t pid = testutil::start_tarnvel(d, "/dev/null", d / "said.txt", o);
    bool killed = false;
    for (int i = 0; i < 20000 && !killed; ++i) {
        for (pid_t r : runs_of(pid)) {
            kill(r, SIGKILL);
            killed = true;
            break;
        }
        if (!killed) usleep(500);
    }
    const int st = testutil::wait_tarnvel(pid, 120);
    const std::string said = slurp(d / "said.txt");
    ASSERT_TRUE(killed) << said;
    EXPECT_EQ(st, 1) << said;
    EXPECT_NE(said.find("2 of 3 recordings converted, 1 failed."), std::string::npos) << said;
    const std::string t = slurp(d / "out" / "campaign.csv");
    EXPECT_NE(t.find("failed,\"the run was ended by signal 9"), std::string::npos) << t;
    EXPECT_EQ(t.find("not run"), std::string::npos) << t;
    EXPECT_EQ(t.find("interrupted"), std::string::npos) << t;
    EXPECT_EQ(slurp(d / "out" / "campaign.html").find("interrupted after"), std::string::npos);
}

// A campaign started with a signal ignored (nohup; a job in the background
// of a script ignores Ctrl-C) goes on when that signal comes: its runs
// ignore it too.
TEST(Campaign, IgnoredSignalsStayIgnored) {
    for (const int sig : {SIGHUP, SIGINT}) {
        const fs::path d = testutil::fresh_scratch("campaign-ignored-" + std::to_string(sig));
        fs::create_directories(d / "data");
        const std::string big = campaign_fixture::recording(150000, 0.5, 1);
        for (int i = 0; i < 3; ++i) testutil::spit(d / "data" / (numbered(10 + i) + ".txt"), big);
        run_options o;
        o.args = with(kShared, {"--jobs=1", "data"});
        struct sigaction ignore = {}, was = {};
        ignore.sa_handler = SIG_IGN;
        sigaction(sig, &ignore, &was);
        const pid_t pid = testutil::start_tarnvel(d, "/dev/null", d / "said.txt", o);
        sigaction(sig, &was, nullptr);
        bool sent = false;
        for (int i = 0; i < 20000 && !sent; ++i) {
            if (!runs_of(pid).empty()) {
                kill(-pid, sig);
                sent = true;
            } else {
                usleep(500);
            }
        }
        const int st = testutil::wait_tarnvel(pid, 120);
        const std::string said = slurp(d / "said.txt");
        EXPECT_TRUE(sent) << sig;
        EXPECT_EQ(st, 0) << sig << said;
        EXPECT_NE(said.find("3 of 3 recordings converted."), std::string::npos) << sig << said;
    }
}

// Its output gone (piped to `head`, a pager quit) the campaign ends as
// cleanly as after Ctrl-C: the runs under way finish, and the table and the
// page say how far it came.
TEST(Campaign, OutputPipeClosed) {
    const fs::path d = testutil::fresh_scratch("campaign-pipe");
    fs::create_directories(d / "data");
    const std::string big = campaign_fixture::recording(100000, 0.5, 1);
    for (int i = 0; i < 8; ++i) testutil::spit(d / "data" / (numbered(10 + i) + ".txt"), big);
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        close(p[0]);
        if (chdir(d.c_str()) != 0) _exit(126);
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(p[1], 1);
        dup2(p[1], 2);
        execl(TARNVEL_BIN, "tarnvel", "--batch", "--scale=10", "--out=out", "--jobs=1", "data",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    close(p[1]);
    // As `head -n 1` does: the first line read, then the pipe closed.
    std::string first;
    char ch;
    while (read(p[0], &ch, 1) == 1 && ch != '\n') first += ch;
    close(p[0]);
    const int st = testutil::wait_tarnvel(pid, 120);
    EXPECT_EQ(first, "Campaign: 8 recordings");
    EXPECT_EQ(st, 1);
    const std::string t = slurp(d / "out" / "campaign.csv");
    EXPECT_NE(t.find(",ok,"), std::string::npos) << t;
    EXPECT_NE(t.find(",not run,"), std::string::npos) << t;
    EXPECT_NE(slurp(d / "out" / "campaign.html").find("interrupted after "), std::string::npos);
    for (const auto &e : fs::directory_iterator(d / "out"))
        EXPECT_EQ(e.path().filename().string().find(".tarnvel-"), std::string::npos) << e.path();
}

// The campaign's table and page never replace a recording, nor the table a
// recording's own run writes: nothing is converted then, and all stays.
TEST(Campaign, TableNeverReplacesARecording) {
    struct collision_case {
        const char *recording;          // made in the folder `data`
        const char *where;              // the folder the campaign is run in, under the scratch folder
        std::vector<std::string> args;  // after --batch --scale=10
    };
    for (const collision_case &c : std::vector<collision_case>{
             {"rec.csv", "", {"--pattern=*.csv", "--campaign=rec", "--out=data", "data"}},
             {"campaign.html", "", {"--pattern=*.html", "--out=data", "data"}},
             {"campaign.txt", "data", {"--csv", "campaign.txt"}},
             {"campaign.txt", "", {"--csv", "--out=out", "data/campaign.txt"}},
         }) {
        const fs::path d = testutil::fresh_scratch("campaign-collide");
        fs::create_directories(d / "data");
        const std::string rec = campaign_fixture::recording(100, 0.5, 1);
        testutil::spit(d / "data" / c.recording, rec);
        std::string said;
        EXPECT_EQ(run(d / c.where, with({"--batch", "--scale=10"}, c.args), &said), 1) << c.recording << said;
        EXPECT_NE(said.find("would replace"), std::string::npos) << said;
        EXPECT_TRUE(slurp(d / "data" / c.recording) == rec) << c.recording;
        EXPECT_FALSE(fs::exists(d / "data" / "campaign.svg")) << c.recording;
        EXPECT_FALSE(fs::exists(d / "out" / "campaign.svg")) << c.recording;
    }
}

// No recording's outputs replace another recording of the campaign (--out
// inside the folders taken, a wide --pattern: a.txt's channel file a.1 and
// b.txt's plot b.svg are recordings there): those recordings are not
// converted and say why; the others are.
TEST(Campaign, OutputsNeverReplaceARecording) {
    const fs::path d = testutil::fresh_scratch("campaign-replace");
    fs::create_directories(d / "data" / "res");
    const char *names[] = {"a.txt", "b.txt", "res/a.1", "res/b.svg"};
    std::vector<std::string> recs;
    for (int i = 0; i < 4; ++i) {
        recs.push_back(campaign_fixture::recording(100, 0.5, i + 1));
        // One with a header of 300 KB, beyond what a look at a file's start sees.
        if (i == 3) {
            std::string header;
            for (int l = 0; l < 3; ++l) header.append(100000, 'x').push_back('\n');
            recs.back().insert(0, header);
        }
        testutil::spit(d / "data" / names[i], recs.back());
    }
    std::string said;
    EXPECT_EQ(run(d, {"--batch", "--scale=10", "--pattern=*", "--out=data/res", "data"}, &said), 1);
    EXPECT_NE(said.find("data/a.txt: its output data/res/a.1 would replace the recording data/res/a.1"), std::string::npos)
        << said;
    EXPECT_NE(said.find("2 of 4 recordings converted, 2 failed."), std::string::npos) << said;
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(slurp(d / "data" / names[i]) == recs[static_cast<std::size_t>(i)]) << names[i];
    const std::string t = slurp(d / "data" / "res" / "campaign.csv");
    EXPECT_NE(t.find("would replace the recording data/res/b.svg"), std::string::npos) << t;
}

// A pipe named as a recording holds nothing up (its open would wait for a
// writer): it is no recording, the others are converted, and the run ends.
TEST(Campaign, PipeNamedAsRecording) {
    const fs::path d = testutil::fresh_scratch("campaign-pipe");
    fs::create_directories(d / "data");
    testutil::spit(d / "data" / "a.txt", campaign_fixture::recording(100, 0.5, 1));
    ASSERT_EQ(::mkfifo((d / "data" / "p.txt").c_str(), 0600), 0);
    run_options o;
    o.args = with(kShared, {"data/a.txt", "data/p.txt"});
    o.seconds = 30;
    EXPECT_EQ(testutil::run_tarnvel(d, "/dev/null", d / "said.txt", o), 1);
    const std::string said = slurp(d / "said.txt");
    EXPECT_NE(said.find("data/p.txt: not a regular file"), std::string::npos) << said;
    EXPECT_NE(said.find("1 of 2 recordings converted, 1 failed."), std::string::npos) << said;
}

// A failed recording's reason is whole when its name holds a line feed.
TEST(Campaign, FailureOfANameWithALineFeed) {
    const fs::path d = testutil::fresh_scratch("campaign-line-feed");
    fs::create_directories(d / "data");
    testutil::spit(d / "data" / "bad\nname.txt", "no record here\n");
    std::string said;
    EXPECT_EQ(run(d, with(kShared, {"data"}), &said), 1);
    const std::string end = "data/bad\nname.txt, to detect the header lines from";
    EXPECT_NE(said.find(end), std::string::npos) << said;
    EXPECT_NE(slurp(d / "out" / "campaign.csv").find(end + "\""), std::string::npos);
}

// Standard output that cannot be written: the campaign's report is lost,
// so it has not ended well, though its table and page are written.
TEST(Campaign, StandardOutputLost) {
    const fs::path d = testutil::fresh_scratch("campaign-stdout");
    fs::create_directories(d / "data");
    testutil::spit(d / "data" / "a.txt", campaign_fixture::recording(100, 0.5, 1));
    run_options o;
    o.args = with(kShared, {"data"});
    EXPECT_EQ(testutil::run_tarnvel(d, "/dev/null", "/dev/full", o), 1);
    EXPECT_NE(slurp(d / "out" / "campaign.csv").find("\ndata/a.txt,"), std::string::npos);
}

// A campaign run again over a folder it writes into (--out inside it, a
// wide --pattern): its earlier table and page are no recordings, and are
// replaced.
TEST(Campaign, EarlierTableIsNoRecording) {
    const fs::path d = testutil::fresh_scratch("campaign-again");
    fs::create_directories(d / "data");
    testutil::spit(d / "data" / "a.txt", campaign_fixture::recording(100, 0.5, 1));
    const std::vector<std::string> args{"--batch", "--scale=10", "--pattern=*", "--out=data/out", "data"};
    ASSERT_EQ(run(d, args), 0);
    std::string said;
    run(d, args, &said);
    EXPECT_EQ(said.find("would replace"), std::string::npos) << said;
    const std::string t = slurp(d / "data" / "out" / "campaign.csv");
    EXPECT_NE(t.find("\ndata/a.txt,"), std::string::npos) << t;
    EXPECT_EQ(t.find("campaign.csv,"), std::string::npos) << t;
    EXPECT_EQ(t.find("campaign.html,"), std::string::npos) << t;
}

// With --no-plot the page shows no plot: not an older run's of the same name.
TEST(Campaign, NoPlotShowsNoOlderPlot) {
    const fs::path d = testutil::fresh_scratch("campaign-no-plot");
    campaign_fixture::make(d);
    ASSERT_EQ(run(d, with(kShared, {"data/run one.txt"})), 0);
    ASSERT_TRUE(fs::exists(d / "out" / "run one.svg"));
    ASSERT_NE(slurp(d / "out" / "campaign.html").find("data:image/svg+xml"), std::string::npos);
    ASSERT_EQ(run(d, with(kShared, {"--no-plot", "data/run one.txt"})), 0);
    EXPECT_EQ(slurp(d / "out" / "campaign.html").find("data:image/svg+xml"), std::string::npos);
}

// Each recording's outputs are its own, whatever names lie together: one
// recording's name with its extension kept can be another's without it
// (x.txt and x.dat keep theirs, and meet x.txt.dat); one file named twice
// (through ./, a link) is one recording.
TEST(Campaign, OutputsNeverShared) {
    struct names_case {
        std::vector<std::string> args;        // after the shared ones
        std::vector<std::string> recordings;  // in data/, each its own seed
        std::vector<std::string> outputs;     // under the output folder, in the same order: each one's channel 1
        const char *says;
    };
    for (const names_case &c : std::vector<names_case>{
             {{"--pattern=*", "--jobs=1", "data"},
              {"x.txt", "x.dat", "x.txt.dat"},
              {"x.txt.1", "x.dat.1", "x.txt.dat.1"},
              "3 of 3 recordings converted."},
             {{"--pattern=*", "--jobs=2", "data"},
              {"x.txt", "x.dat", "x.txt.dat"},
              {"x.txt.1", "x.dat.1", "x.txt.dat.1"},
              "3 of 3 recordings converted."},
             {{"data/a.txt", "./data/a.txt", "data/link.txt", "data"},
              {"a.txt"},
              {"a.1"},
              "1 of 1 recording converted."},
         }) {
        const fs::path d = testutil::fresh_scratch("campaign-shared");
        fs::create_directories(d / "data");
        for (std::size_t i = 0; i < c.recordings.size(); ++i)
            testutil::spit(d / "data" / c.recordings[i], campaign_fixture::recording(100, 0.5, static_cast<int>(i) + 1));
        if (c.recordings[0] == "a.txt") fs::create_symlink("a.txt", d / "data" / "link.txt");
        std::string said;
        EXPECT_EQ(run(d, with(kShared, c.args), &said), 0) << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << said;
        for (std::size_t i = 0; i < c.recordings.size(); ++i) {
            ASSERT_EQ(run(d, {"-n", "--columns=auto", "--skip=auto", "--start=zero", "--scale=10",
                              "data/" + c.recordings[i], "single"}),
                      0);
            EXPECT_EQ(slurp(d / "out" / c.outputs[i]), slurp(d / "single.1")) << c.outputs[i];
        }
    }
}

// A folder reached through a link is walked as any other (a campaign's
// folders linked in from another disk); a link back to a folder the walk is
// inside is not followed again, and a file reached twice is one recording.
TEST(Campaign, FolderLinks) {
    const fs::path d = testutil::fresh_scratch("campaign-links");
    fs::create_directories(d / "data" / "real");
    fs::create_directories(d / "store" / "rigA");
    testutil::spit(d / "data" / "real" / "x.txt", campaign_fixture::recording(100, 0.5, 1));
    testutil::spit(d / "store" / "rigA" / "y.txt", campaign_fixture::recording(100, 0.5, 2));
    fs::create_directory_symlink("../store/rigA", d / "data" / "rigA");
    fs::create_directory_symlink("..", d / "data" / "real" / "loop");
    fs::create_directory_symlink("../store", d / "data" / "store");
    std::string said;
    EXPECT_EQ(run(d, with(kShared, {"data"}), &said), 0) << said;
    EXPECT_NE(said.find("2 of 2 recordings converted."), std::string::npos) << said;
    const std::string t = slurp(d / "out" / "campaign.csv");
    EXPECT_NE(t.find("\ndata/rigA/y.txt,"), std::string::npos) << t;
    EXPECT_NE(t.find("\ndata/real/x.txt,"), std::string::npos) << t;
}

// A list whose names end with NUL, read without -0, would be cut at the
// first NUL: it is refused.
TEST(Campaign, NulListWithoutZero) {
    const fs::path d = testutil::fresh_scratch("campaign-nul");
    campaign_fixture::make(d);
    std::string list = "data/run one.txt";
    list += '\0';
    list += "data/essai été.txt";
    list += '\0';
    testutil::spit(d / "list0", list);
    std::string said;
    EXPECT_EQ(run(d, with(kShared, {"--files-from=list0"}), &said), 1) << said;
    EXPECT_NE(said.find("add -0"), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(d / "out" / "run one.1"));
}

// A folder that cannot be read gets a row that says so, as a file does:
// its recordings are not silently left out. (Run as a user who is not
// root, whom no permission stops.)
TEST(Campaign, UnreadableFolder) {
    // Run as another user where the test is root: in a folder of the
    // system's temporary place, which that user can reach (the build tree
    // may lie in a folder only its owner can enter).
    char made[] = "/tmp/tarnvel-unreadable-XXXXXX";
    ASSERT_NE(mkdtemp(made), nullptr);
    const fs::path d = made;
    fs::permissions(d, fs::perms::all);
    campaign_fixture::make(d);
    // ... and the program too, as a copy there.
    fs::copy_file(TARNVEL_BIN, d / "tarnvel");
    fs::permissions(d / "tarnvel", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                                       fs::perms::group_read | fs::perms::others_read);
    const std::string program = (d / "tarnvel").string();
    fs::create_directories(d / "data" / "locked");
    testutil::spit(d / "data" / "locked" / "hidden.txt", campaign_fixture::recording(100, 0.5, 1));
    fs::permissions(d / "data" / "locked", fs::perms::none);
    for (const auto &e : fs::recursive_directory_iterator(d / "data", fs::directory_options::skip_permission_denied))
        if (e.path() != d / "data" / "locked") fs::permissions(e.path(), fs::perms::all, fs::perm_options::add);
    fs::permissions(d, fs::perms::all);
    fs::permissions(d / "data", fs::perms::all);
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        if (getuid() == 0) {
            setgroups(0, nullptr);
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
        }
        if (chdir(d.c_str()) != 0) _exit(126);
        const int out = open("said.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execl(program.c_str(), "tarnvel", "--batch", "--scale=10", "--campaign=c", "data",
              static_cast<char *>(nullptr));
        _exit(127);
    }
    const int st = testutil::wait_tarnvel(pid, 120);
    fs::permissions(d / "data" / "locked", fs::perms::owner_all);
    const std::string said = slurp(d / "said.txt");
    ASSERT_NE(st, 125) << "no user to run as";
    ASSERT_NE(st, 126) << "the scratch folder cannot be reached as that user";
    ASSERT_NE(st, 127) << "the program cannot be started as that user";
    EXPECT_EQ(st, 1) << said;
    const std::string t = slurp(d / "c.csv");
    EXPECT_NE(t.find("data/locked,,,,,,,,,,,,,,,,,,,,,failed,\"the folder cannot be read: Permission denied\""),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("\"data/run one.txt\",fba861611bf5fd05,1,"), std::string::npos) << t;
    fs::remove_all(d);
}

}  // namespace
