#include "fail.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
constexpr int MAX_HOOKS = 4;
void (*hooks[MAX_HOOKS])() = {};
int nhooks = 0;
const char *note = nullptr;
void (*after)() = nullptr;
}  // namespace

void fail_after(void (*hook)()) { after = hook; }

void on_fail(void (*hook)()) {
    if (nhooks < MAX_HOOKS) hooks[nhooks++] = hook;
}

void fail_note(const char *n) { note = n; }

void fail(const std::string &what) {
    // A failure inside a hook does not run that hook again.
    while (nhooks > 0) hooks[--nhooks]();
    std::printf("\n\n Error:  %s \n", what.c_str());
    if (note) std::printf(" %s \n", note);
    // Standard output that cannot be written (a full disk, a closed pipe
    // whose signal is ignored): the message on standard error instead.
    if (stdout_error()) std::fprintf(stderr, "tarnvel: %s\n", what.c_str());
    if (void (*a)() = after) {
        after = nullptr;
        a();
    }
    std::exit(1);
}

int stdout_error() {
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    return errno ? errno : EIO;
}

std::string error_text(int err) { return std::strerror(err); }

void fail_sys(const std::string &name, int err) { fail(name + ": " + error_text(err)); }
