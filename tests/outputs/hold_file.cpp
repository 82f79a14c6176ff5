// A Windows program that keeps a file open with no sharing, as a
// spreadsheet keeps the file it shows, for the wine cases: replacing it
// must fail with a clear message and leave it as it was.
//   hold_file FILE SECONDS
#include <windows.h>
#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    const HANDLE h = CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        std::printf("hold_file: cannot open %s\n", argv[1]);
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    Sleep(static_cast<DWORD>(std::atoi(argv[2]) * 1000));
    CloseHandle(h);
    return 0;
}
