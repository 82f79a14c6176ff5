// A fault for the tests, loaded with LD_PRELOAD: reads from the file named
// by FAULT_FILE (a name ending) go well for FAULT_AFTER bytes, then
//   FAULT_MODE=eio   fail with EIO (a disk going bad under the reader);
//   FAULT_MODE=cut   the file is cut to that length first (another program
//                    truncating it while it is read).
// Or, FAULT_MODE=term-at-rename: the process sends itself SIGTERM just
// before its FAULT_AFTER-th rename (a termination while the files are put
// in place).
#include <dlfcn.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

ssize_t (*real_read)(int, void *, size_t);
long long done;

int is_target(int fd, char *path, size_t room) {
    const char *want = getenv("FAULT_FILE");
    if (!want) return 0;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, room - 1);
    if (n <= 0) return 0;
    path[n] = '\0';
    size_t w = strlen(want);
    return static_cast<size_t>(n) >= w && strcmp(path + n - w, want) == 0;
}

}  // namespace

extern "C" ssize_t read(int fd, void *buf, size_t count) {
    if (!real_read) real_read = reinterpret_cast<ssize_t (*)(int, void *, size_t)>(dlsym(RTLD_NEXT, "read"));
    char path[PATH_MAX];
    if (!is_target(fd, path, sizeof path)) return real_read(fd, buf, count);
    const long long after = atoll(getenv("FAULT_AFTER") ? getenv("FAULT_AFTER") : "0");
    const char *mode = getenv("FAULT_MODE") ? getenv("FAULT_MODE") : "eio";
    if (done >= after) {
        if (strcmp(mode, "cut") == 0) {
            if (truncate(path, after) != 0) return -1;
            return real_read(fd, buf, count);
        }
        errno = EIO;
        return -1;
    }
    if (static_cast<long long>(count) > after - done) count = static_cast<size_t>(after - done);
    ssize_t r = real_read(fd, buf, count);
    if (r > 0) done += r;
    return r;
}

extern "C" int rename(const char *from, const char *to) {
    static int (*real_rename)(const char *, const char *) =
        reinterpret_cast<int (*)(const char *, const char *)>(dlsym(RTLD_NEXT, "rename"));
    static int calls = 0;
    const char *mode = getenv("FAULT_MODE");
    if (mode && strcmp(mode, "term-at-rename") == 0 &&
        ++calls == atoi(getenv("FAULT_AFTER") ? getenv("FAULT_AFTER") : "1"))
        kill(getpid(), SIGTERM);
    return real_rename(from, to);
}
