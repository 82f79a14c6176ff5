// Small helpers shared by the tests that run the program.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The whole content of a file ("" if it does not exist).
inline std::string slurp(const std::filesystem::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

namespace testutil {
namespace fs = std::filesystem;

inline void spit(const fs::path &p, const std::string &text) {
    std::ofstream f(p, std::ios::binary);
    f << text;
}

// How a test starts the program, beyond its folder and streams.
struct run_options {
    std::vector<std::string> args;  // command-line arguments
    std::vector<std::string> env;   // more environment, "NAME=value"
    long address_space = 0;         // a limit on its memory, bytes (0: none)
    long file_size = 0;             // a limit on the size of files it writes, bytes (0: none)
    int umask_value = -1;           // its umask (-1: the test's)
    int seconds = 300;              // it is killed, and the test fails, after this long
};

// Starts the program in dir with stdin from `in` and stdout to `out`, in a
// new session (no controlling terminal). Returns its process id.
inline pid_t start_tarnvel(const fs::path &dir, const fs::path &in, const fs::path &out, const run_options &o = {}) {
    std::vector<std::string> args = o.args, env = o.env;
    // A fixed date for the run record (2026-06-01 00:00:00 UTC), unless the
    // test gives its own.
    env.insert(env.begin(), "SOURCE_DATE_EPOCH=1780272000");
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        if (o.address_space > 0) {
            rlimit rl{static_cast<rlim_t>(o.address_space), static_cast<rlim_t>(o.address_space)};
            setrlimit(RLIMIT_AS, &rl);
        }
        if (o.file_size > 0) {
            rlimit rl{static_cast<rlim_t>(o.file_size), static_cast<rlim_t>(o.file_size)};
            setrlimit(RLIMIT_FSIZE, &rl);
            signal(SIGXFSZ, SIG_IGN);  // a write beyond it fails instead
        }
        if (o.umask_value >= 0) umask(static_cast<mode_t>(o.umask_value));
        for (std::string &e : env) putenv(e.data());
        if (chdir(dir.c_str()) != 0) _exit(126);
        int i = open(in.c_str(), O_RDONLY);
        int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (i < 0 || fo < 0) _exit(126);
        dup2(i, 0);
        dup2(fo, 1);
        dup2(fo, 2);
        std::vector<char *> argv{const_cast<char *>("tarnvel")};
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(TARNVEL_BIN, argv.data());
        _exit(127);
    }
    return pid;
}

// Waits for a program started by start_tarnvel. Returns the exit status, or
// 128 + the signal.
// Waits for the program; its peak memory (resident, KiB) in *max_rss.
inline int wait_tarnvel(pid_t pid, int seconds = 300, long *max_rss = nullptr) {
    int status = 0;
    rusage ru{};
    for (int waited = 0;; ++waited) {
        if (wait4(pid, &status, WNOHANG, &ru) == pid) break;
        if (waited > seconds * 100) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "tarnvel did not end within " << seconds << " s";
            return -1;
        }
        usleep(10000);
    }
    if (max_rss) *max_rss = ru.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs the program and waits for it: start_tarnvel, then wait_tarnvel.
inline int run_tarnvel(const fs::path &dir, const fs::path &in, const fs::path &out, const run_options &o = {}) {
    return wait_tarnvel(start_tarnvel(dir, in, out, o), o.seconds);
}

inline fs::path fresh_scratch(const std::string &name) {
    fs::path d = fs::path(SCRATCH_DIR) / name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

}  // namespace testutil
