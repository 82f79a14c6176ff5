// Runs of the program itself on POSIX systems: posix_spawn, waitpid, and an
// interrupt that is noted rather than obeyed.
#include "platform.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {
volatile std::sig_atomic_t interrupted = 0;
void note_interrupt(int) { interrupted = 1; }
}  // namespace

std::string program_path() {
    char b[4096];
    const ssize_t n = readlink("/proc/self/exe", b, sizeof b - 1);
    if (n <= 0) return "";
    return std::string(b, static_cast<std::size_t>(n));
}

long start_program(const std::vector<std::string> &argv, const std::string &log, int *err) {
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        *err = errno;
        return -1;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out, 1);
    posix_spawn_file_actions_adddup2(&fa, out, 2);
    // The run starts with the signals as the system gives them: an
    // interrupt ends it cleanly, by its own handler. One this program was
    // started ignoring (nohup, a job in the background) stays ignored, as
    // the campaign ignores it: a hang-up must not end the runs of a
    // campaign that goes on.
    posix_spawnattr_t at;
    posix_spawnattr_init(&at);
    sigset_t dflt;
    sigemptyset(&dflt);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction now;
        if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
        sigaddset(&dflt, sig);
    }
    posix_spawnattr_setsigdefault(&at, &dflt);
    posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGDEF);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int r = posix_spawn(&pid, argv[0].c_str(), &fa, &at, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&at);
    close(out);
    if (r != 0) {
        *err = r;
        return -1;
    }
    return static_cast<long>(pid);
}

long wait_program(int *status) {
    for (;;) {
        int st = 0;
        const pid_t pid = waitpid(-1, &st, 0);
        if (pid < 0) {
            if (errno == EINTR) {
                if (interrupted) return -2;
                continue;
            }
            return -1;
        }
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : 1;
        return static_cast<long>(pid);
    }
}

void catch_interrupt() {
    struct sigaction sa = {};
    sa.sa_handler = note_interrupt;
    sigemptyset(&sa.sa_mask);  // no SA_RESTART: a wait returns to see it
    // Its output gone (a pipe to `head` or a pager closed) ends it as
    // cleanly: the runs under way finish, the table and page are written.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
}

bool interrupt_seen() { return interrupted != 0; }

int make_folders(const std::string &dir) {
    if (dir.empty()) return 0;
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
    const std::size_t slash = dir.find_last_of('/', dir.size() > 1 ? dir.size() - 2 : 0);
    if (slash != std::string::npos && slash > 0)
        if (int e = make_folders(dir.substr(0, slash))) return e;
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) return errno;
    return 0;
}

std::string scratch_folder() {
    const char *t = std::getenv("TMPDIR");
    std::string tmpl = std::string(t && *t ? t : "/tmp") + "/tarnvel-campaign-XXXXXX";
    if (!mkdtemp(tmpl.data())) return "";
    return tmpl;
}

void remove_folder(const std::string &dir) { rmdir(dir.c_str()); }

int processors() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
#endif
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

double seconds_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Under AddressSanitizer the blocks come from new[] instead (take_pages
// gives none), where it guards their ends.
#if defined(__SANITIZE_ADDRESS__)
#define TARNVEL_GUARDED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TARNVEL_GUARDED_HEAP 1
#endif
#endif
#ifdef TARNVEL_GUARDED_HEAP
constexpr bool guarded_heap = true;
#else
constexpr bool guarded_heap = false;
#endif

namespace {
// Bytes of whole pages that hold `bytes`.
std::size_t whole_pages(std::size_t bytes) { return (bytes + 4095) & ~std::size_t{4095}; }
}  // namespace

void *take_pages(std::size_t bytes) {
    if (bytes == 0 || guarded_heap) return nullptr;
    constexpr std::size_t LARGE = std::size_t{2} << 20;  // x86-64's large page
    const std::size_t len = whole_pages(bytes);
    const std::size_t ask = len >= LARGE ? len + LARGE : len;
    void *m = mmap(nullptr, ask, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return nullptr;
    char *p = static_cast<char *>(m);
    if (ask != len) {
        // Start on a large page's boundary and give back the rest, so that
        // the block's whole large pages can be backed by them.
        char *a = reinterpret_cast<char *>((reinterpret_cast<std::uintptr_t>(p) + LARGE - 1) & ~(LARGE - 1));
        if (a > p) munmap(p, static_cast<std::size_t>(a - p));
        if (a + len < p + ask) munmap(a + len, static_cast<std::size_t>(p + ask - (a + len)));
        p = a;
#ifdef MADV_HUGEPAGE
        madvise(p, len / LARGE * LARGE, MADV_HUGEPAGE);  // only the whole ones: the rest costs no more memory than asked
#endif
    }
#ifdef MADV_POPULATE_WRITE
    madvise(p, len, MADV_POPULATE_WRITE);  // present at once (kernels before 5.14 refuse it: then on first touch)
#endif
    return p;
}

void give_pages(void *p, std::size_t bytes) {
    if (p) munmap(p, whole_pages(bytes));
}
