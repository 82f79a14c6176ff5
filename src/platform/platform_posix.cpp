// The system interface on POSIX systems: st_dev/st_ino identity, read(2)
// and write(2), O_EXCL files, rename(2), flock(2) locks, signal handlers,
// and the key wait on /dev/tty with termios.
#include "platform.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

void fill(const struct stat &st, file_id *id) {
    id->volume = static_cast<std::uint64_t>(st.st_dev);
    id->index = static_cast<std::uint64_t>(st.st_ino);
    id->regular = S_ISREG(st.st_mode);
    id->directory = S_ISDIR(st.st_mode);
    id->size = static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

bool identify(std::FILE *f, file_id *id) {
    struct stat st;
    if (fstat(fileno(f), &st) != 0) return false;
    fill(st, id);
    return true;
}

bool identify(const char *name, file_id *id) {
    struct stat st;
    if (stat(name, &st) != 0) return false;
    fill(st, id);
    return true;
}

std::vector<std::string> program_arguments(int argc, char **argv) { return {argv, argv + argc}; }

std::FILE *open_input(const std::string &name, int *err) {
    std::FILE *f = std::fopen(name.c_str(), "rb");
    if (!f) *err = errno;
    return f;
}

std::FILE *open_output(const std::string &name, int *err) {
    std::FILE *f = std::fopen(name.c_str(), "wb");
    if (!f) *err = errno;
    return f;
}

std::string follow_links(const std::string &name) {
    std::string at = name;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
        char to[PATH_MAX];
        const ssize_t n = readlink(at.c_str(), to, sizeof to - 1);
        if (n <= 0) return at;
        const std::string target(to, static_cast<std::size_t>(n));
        // A relative target is relative to the link's folder.
        const std::size_t slash = at.rfind('/');
        at = (target[0] == '/' || slash == std::string::npos) ? target : at.substr(0, slash + 1) + target;
    }
    return at;  // a loop of links: opening it will say so
}

std::FILE *create_new(const std::string &name, int *err) {
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        *err = errno;
        return nullptr;
    }
    std::FILE *f = fdopen(fd, "wb");
    if (!f) {
        *err = errno;
        close(fd);
        unlink(name.c_str());
    }
    return f;
}

void copy_mode(std::FILE *tmp, const std::string &like) {
    struct stat st;
    if (stat(like.c_str(), &st) == 0 && S_ISREG(st.st_mode)) fchmod(fileno(tmp), st.st_mode & 07777);
}

int may_create(const std::string &name) {
    if (name.size() >= PATH_MAX) return ENAMETOOLONG;
    struct stat st;
    const bool exists = stat(name.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return errno;  // a name too long, a loop of links...
    if (exists && S_ISDIR(st.st_mode)) return EISDIR;
    // A device or a pipe is written as it is, not replaced.
    if (exists && !S_ISREG(st.st_mode)) return access(name.c_str(), W_OK) == 0 ? 0 : errno;
    const std::size_t slash = name.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    const std::size_t base = slash == std::string::npos ? name.size() : name.size() - slash - 1;
    struct stat ds;
    if (stat(dir.c_str(), &ds) != 0) return errno;
    if (!S_ISDIR(ds.st_mode)) return ENOTDIR;
    if (access(dir.c_str(), W_OK | X_OK) != 0) return errno;
    long most = pathconf(dir.c_str(), _PC_NAME_MAX);
    if (most <= 0) most = NAME_MAX;
    if (base > static_cast<std::size_t>(most)) return ENAMETOOLONG;
    return !exists || access(name.c_str(), W_OK) == 0 ? 0 : errno;
}

bool is_link(const std::string &name) {
    struct stat st;
    return lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::vector<std::string> folder_names(const std::string &dir, int *err) {
    std::vector<std::string> names;
    if (err) *err = 0;
    DIR *d = opendir(dir.empty() ? "." : dir.c_str());
    if (!d) {
        if (err) *err = errno;
        return names;
    }
    for (;;) {
        errno = 0;
        const dirent *e = readdir(d);
        if (!e) {
            if (errno && err) {
                *err = errno;
                names.clear();
            }
            break;
        }
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    closedir(d);
    return names;
}

unsigned long process_number() { return static_cast<unsigned long>(getpid()); }

bool process_ended(unsigned long pid) {
    if (pid == 0 || pid > static_cast<unsigned long>(INT_MAX)) return false;
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

int replace_file(const std::string &from, const std::string &to, bool *held) {
    *held = false;
    return std::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

void remove_file(const char *name) { unlink(name); }

// ---- The lock ------------------------------------------------------------

namespace {
int lock_fd = -1;
char lock_name[PATH_MAX];
}  // namespace

int lock_file(const std::string &name) {
    if (name.size() >= sizeof lock_name) return ENAMETOOLONG;
    for (;;) {
        // Never through a link: the lock is made or opened here, by its own
        // name, and nowhere else.
        const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) return errno;
        struct stat mine, now;
        // A pipe or a device of that name is no lock file.
        if (fstat(fd, &mine) != 0 || !S_ISREG(mine.st_mode)) {
            close(fd);
            return EINVAL;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno == EWOULDBLOCK ? EWOULDBLOCK : errno;
            close(fd);
            return err;
        }
        // The run that held it may have removed the file between our open
        // and our lock: then the lock is on a file nobody else will see.
        if (lstat(name.c_str(), &now) == 0 && mine.st_dev == now.st_dev &&
            mine.st_ino == now.st_ino) {
            std::memcpy(lock_name, name.c_str(), name.size() + 1);
            lock_fd = fd;
            return 0;
        }
        close(fd);
    }
}

void unlock_file() {
    if (lock_fd < 0) return;
    unlink(lock_name);  // before the lock goes, so no one locks the removed file
    close(lock_fd);
    lock_fd = -1;
}

// ---- Ending on a signal ----------------------------------------------------

namespace {
std::atomic<void (*)()> termination_cleanup{nullptr};

// Lets the signal do what it does by default (end or stop the process),
// from inside its handler.
void take_default(int sig) {
    signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
}
std::atomic<bool> cleaned_up{false};
// (The user signals and the alarm end a process by default too: a script's
// `timeout -s USR1`, a stray `kill -USR1`.)
constexpr int kEndSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM};

std::atomic<bool> held{false};
std::atomic<int> pending{0};

extern "C" void on_end_signal(int sig) {
    // Held: taken up when released.
    if (held) {
        pending = sig;
        return;
    }
    // One thread cleans up; a signal caught by another meanwhile waits for it.
    if (void (*c)() = termination_cleanup.exchange(nullptr)) {
        c();
        cleaned_up = true;
    } else {
        while (!cleaned_up) {
        }
    }
    take_default(sig);
}
}  // namespace

void on_termination(void (*cleanup)()) {
    termination_cleanup = cleanup;
    cleaned_up = cleanup == nullptr;
    // A file that would pass the limit on a file's size (ulimit -f) is a
    // failed write ("File too large"), taken as a full disk is: not a
    // signal that ends the run where it stands.
    signal(SIGXFSZ, SIG_IGN);
    struct sigaction sa = {};
    sa.sa_handler = on_end_signal;
    sigfillset(&sa.sa_mask);  // one cleanup at a time
    for (int sig : kEndSignals) {
        struct sigaction old;
        // A signal the caller chose to ignore (nohup) stays ignored.
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
}

void hold_termination(bool hold) {
    held = hold;
    if (!hold)
        if (const int sig = pending.exchange(0)) on_end_signal(sig);
}

long read_bytes(std::FILE *f, char *buf, std::size_t n, int *err) {
    for (;;) {
        const ssize_t r = ::read(fileno(f), buf, n);
        if (r >= 0) return static_cast<long>(r);
        if (errno != EINTR) {
            *err = errno;
            return -1;
        }
    }
}

long read_at(std::FILE *f, std::uint64_t offset, char *buf, std::size_t n, int *err) {
    for (;;) {
        const ssize_t r = ::pread(fileno(f), buf, n, static_cast<off_t>(offset));
        if (r >= 0) return static_cast<long>(r);
        if (errno != EINTR) {
            *err = errno;
            return -1;
        }
    }
}

int write_bytes(std::FILE *f, const char *p, std::size_t n) {
    const int fd = fileno(f);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return 0;
}

// ---- The key wait ------------------------------------------------------

namespace {

// Terminal state for the key wait, put back on every way out of it.
int tty_fd = -1;
termios tty_saved, tty_raw;
constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP};
struct sigaction old_actions[std::size(kSignals)];
struct sigaction our_action;

extern "C" void on_signal(int sig) {
    const int saved_errno = errno;
    tcsetattr(tty_fd, TCSANOW, &tty_saved);
    // Let the signal do what it would have done: end the process, or stop
    // it (Ctrl-Z). After a stop the shell's `fg` continues here, and the
    // wait goes on in single-key mode.
    take_default(sig);
    sigaction(sig, &our_action, nullptr);
    tcsetattr(tty_fd, TCSANOW, &tty_raw);
    errno = saved_errno;
}

}  // namespace

bool answers_typed() { return isatty(STDIN_FILENO) == 1; }

int terminal_columns() {
    winsize w{};
    if (!isatty(STDOUT_FILENO) || ioctl(STDOUT_FILENO, TIOCGWINSZ, &w) != 0) return 0;
    return w.ws_col;
}

void wait_key(const char *prompt, bool prompt_on_console) {
    tty_fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty_fd < 0) return;
    if (tcgetattr(tty_fd, &tty_saved) != 0) {
        close(tty_fd);
        return;
    }
    if (prompt_on_console || !isatty(STDOUT_FILENO)) {
        const std::string line = std::string("\n") + prompt;
        if (write(tty_fd, line.data(), line.size()) < 0) {
            // The key is awaited all the same.
        }
    }
    our_action = {};
    our_action.sa_handler = on_signal;
    sigemptyset(&our_action.sa_mask);
    for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &our_action, &old_actions[i]);

    tty_raw = tty_saved;
    tty_raw.c_lflag &= ~(ICANON | ECHO);
    tty_raw.c_cc[VMIN] = 1;
    tty_raw.c_cc[VTIME] = 0;
    tcsetattr(tty_fd, TCSANOW, &tty_raw);

    char c;
    ssize_t r;
    do r = read(tty_fd, &c, 1); while (r < 0 && errno == EINTR);

    // Arrow and function keys send several bytes, and so does a non-ASCII
    // character: take the rest too, so nothing spills into the shell.
    if (r == 1) {
        termios drain = tty_raw;
        drain.c_cc[VMIN] = 0;
        drain.c_cc[VTIME] = 1;  // tenths of a second
        tcsetattr(tty_fd, TCSANOW, &drain);
        char rest[64];
        while (read(tty_fd, rest, sizeof rest) > 0) {
        }
    }

    tcsetattr(tty_fd, TCSANOW, &tty_saved);
    // The line of the prompt ends, so that the shell's prompt starts on a
    // line of its own.
    if (write(tty_fd, "\n", 1) < 0) {
        // Nothing more to do: the terminal is gone.
    }
    for (std::size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &old_actions[i], nullptr);
    close(tty_fd);
    tty_fd = -1;
}

bool utc_time(std::time_t t, std::tm *out) { return gmtime_r(&t, out) != nullptr; }

void console_utf8() {}
bool console_answers() { return false; }
int console_answer_byte() { return EOF; }
void console_answer_unget() {}

int replaceable(const std::string &, bool *held) {
    *held = false;  // a rename replaces a file whoever has it open
    return 0;
}
