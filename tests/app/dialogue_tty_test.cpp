// The dialogue at a real console (a pseudo-terminal): a bad answer typed
// there is said and asked for again, and after an error the window waits
// for a key so that the message can be read. From a file the answers keep
// ending the run at the first bad one (the case folders show that).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "testutil.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// tarnvel on a pty: its controlling terminal, and with `typed` its standard
// input and output too (else answers from `answers`, output to a file).
struct Console {
    int master = -1, slave = -1;
    pid_t pid = -1;
    fs::path dir;
    std::string screen;  // what the terminal has shown so far

    Console(const std::string &name, bool typed, const std::string &answers = "") {
        dir = fs::path(SCRATCH_DIR) / ("console-" + name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::ofstream(dir / "rec.txt") << "+0:0:0 0 1\n+0:0:0 1 2\n";
        std::ofstream(dir / "my rec.txt") << "+0:0:0 0 1\n+0:0:0 1 2\n";
        std::ofstream(dir / "answers") << answers;
        winsize size{24, 60, 0, 0};  // a narrow terminal, 60 columns
        if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return;
        pid = fork();
        if (pid == 0) {
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            if (chdir(dir.c_str()) != 0) _exit(126);
            if (typed) {
                dup2(slave, 0);
                dup2(slave, 1);
            } else {
                dup2(open("answers", O_RDONLY), 0);
                dup2(open("stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
            }
            dup2(slave, 2);
            close(master);
            close(slave);
            execl(TARNVEL_BIN, "tarnvel", static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    ~Console() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(master);
        close(slave);
    }
    // Reads what the terminal shows until `text` is there (10 s at most).
    bool shows(const std::string &text) {
        for (int i = 0; i < 1000; ++i) {
            if (screen.find(text) != std::string::npos) return true;
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 10) > 0) {
                char b[512];
                const ssize_t n = read(master, b, sizeof b);
                if (n > 0) screen.append(b, static_cast<std::size_t>(n));
            }
        }
        return false;
    }
    void type(const std::string &s) { ASSERT_EQ(write(master, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
    bool running() { return waitpid(pid, nullptr, WNOHANG) == 0; }
    int wait_end() {  // exit status; -1 (and a failure) if it does not end in 5 s
        const int status = testutil::wait_tarnvel(pid, 5);
        pid = -1;
        return status;
    }
};

}  // namespace

// Each bad answer typed at the console is said, with the question it was
// typed at, and that question is asked again; the run then goes on. A
// name typed there is its whole line, blanks and all.
TEST(Console, BadAnswerAskedAgain) {
    Console c("again", true);
    ASSERT_GT(c.pid, 0);
    struct step {
        const char *question, *typed, *said;  // said: "" for a good answer
    } steps[] = {
        {"Enter input filename:", "missing.txt\r", "missing.txt: No such file or directory"},
        {"Enter input filename:", "my rec.txt\r", ""},
        {"Enter output filename prefix:", "my acc\r", ""},
        {"excluding the time columns?", "4 channels\r", "the number of data columns is not a number: '4 channels'"},
        {"excluding the time columns?", "21\r", "maximum column limit=21"},
        {"excluding the time columns?", "1\r", ""},
        {"header lines to skip.", "0\r", ""},
        {"Set first time point as zero?", "1\r", ""},
        {"scale factor for channel 1", "9,81\r", "write a decimal point, not a comma: 9.81"},
        {"scale factor for channel 1", "nan\r", "the scale factor for channel 1 is not a finite number: nan"},
        {"scale factor for channel 1", "2\r", ""},
    };
    for (const step &s : steps) {
        SCOPED_TRACE(s.typed);
        ASSERT_TRUE(c.shows(s.question)) << c.screen;
        c.screen.erase(0, c.screen.find(s.question) + std::string(s.question).size());
        c.type(s.typed);
        if (*s.said) {
            ASSERT_TRUE(c.shows("Please answer again.")) << c.screen;
            const std::size_t error = c.screen.find("Error:  ");
            EXPECT_NE(error, std::string::npos) << c.screen;
            EXPECT_NE(c.screen.find(s.said, error), std::string::npos) << c.screen;
            c.screen.erase(0, c.screen.find("Please answer again."));
        }
    }
    ASSERT_TRUE(c.shows("Press any key to exit.")) << c.screen;
    c.type("x");
    EXPECT_EQ(c.wait_end(), 0);
    // Names typed at a console are whole lines, blanks and all.
    EXPECT_EQ(slurp(c.dir / "my acc.1"), " 0.000000 2.000000\n 0.001000 4.000000\n");
}

// After an error the window stays until a key is pressed, the message on
// it: the prompt goes to the console even when standard output is a file.
TEST(Console, KeyAwaitedAfterAnError) {
    Console c("error", false, "rec.txt acc 1 0 1 x\n");
    ASSERT_GT(c.pid, 0);
    ASSERT_TRUE(c.shows("Press any key to exit.")) << c.screen;
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(c.running()) << "ended without a key";
    c.type("x");
    EXPECT_EQ(c.wait_end(), 1);
    EXPECT_NE(slurp(c.dir / "stdout").find("Error:  the scale factor for channel 1 is not a number: x"),
              std::string::npos);
    EXPECT_EQ(slurp(c.dir / "stdout").find("Press any key"), std::string::npos) << "the transcript is as before";
}

// At a terminal, a warning too long for it is broken between words: no
// line wider than the terminal, and every number and name whole.
TEST(Console, WarningsFitTheTerminal) {
    Console c("fit", true);
    ASSERT_GT(c.pid, 0);
    const std::string name = "a_recording_from_the_shaker_rig_with_a_long_name.txt";
    {
        std::ofstream f(c.dir / name);
        f << "header\n";
        for (int i = 0; i < 20; ++i) f << "+0:0:0 " << (i < 10 ? i : i + 1234567) << " 1\n";
    }
    ASSERT_TRUE(c.shows("Enter input filename:"));
    c.type(name + "\racc\r1\r1\r1\r1\r");
    ASSERT_TRUE(c.shows("Press any key to exit.")) << c.screen;
    c.type("x");
    EXPECT_EQ(c.wait_end(), 0);
    const std::size_t from = c.screen.find("Warning:");
    ASSERT_NE(from, std::string::npos) << c.screen;
    const std::string warnings = c.screen.substr(from, c.screen.find("Channel summary") - from);
    std::istringstream lines(warnings);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        EXPECT_LE(line.size(), 59u) << line;
    }
    for (const char *whole : {name.c_str(), "1234568.000000", "(1234567 samples missing)"})
        EXPECT_NE(warnings.find(whole), std::string::npos) << whole << " cut in:\n" << warnings;
}
