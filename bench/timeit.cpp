// Runs a command and prints its wall time in seconds, its peak resident
// memory in KiB (its largest process, when it starts others), its user CPU
// time and its system CPU time in seconds (all its threads and the
// processes it waited for). The command runs in a new session (no controlling
// terminal), with standard input from a file and standard output discarded.
//   timeit STDIN DIR CMD ARGS...
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: timeit STDIN DIR CMD ARGS...\n");
        return 2;
    }
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        if (chdir(argv[2]) != 0) _exit(126);
        int in = open(argv[1], O_RDONLY);
        int out = open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0) _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        execv(argv[3], argv + 3);
        _exit(127);
    }
    int status;
    rusage ru;
    wait4(pid, &status, 0, &ru);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double user = static_cast<double>(ru.ru_utime.tv_sec) + ru.ru_utime.tv_usec * 1e-6;
    const double sys = static_cast<double>(ru.ru_stime.tv_sec) + ru.ru_stime.tv_usec * 1e-6;
    std::printf("%.4f %ld %.4f %.4f\n", s, ru.ru_maxrss, user, sys);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
