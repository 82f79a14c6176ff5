// Runs of the program itself on Windows: CreateProcessW with a command
// line quoted as the C runtime reads it back, WaitForMultipleObjects, and a
// console control handler that notes an interrupt rather than obeying it.
#include "platform.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <windows.h>

#include "windows_shared.h"

using win::errno_of;
using win::narrow;
using win::wide;

namespace {

// Callers get these small counter ids, never the process IDs; wait_program closes each process
// handle and erases its entry once the process ends.
std::map<long, HANDLE> running;  // handle given out -> the process
long next_handle = 1;
volatile LONG interrupted = 0;

// Returning TRUE keeps the default handling from ending this process; the flag is only read by
// wait_program when a wait times out, and by interrupt_seen.
BOOL WINAPI note_interrupt(DWORD) {
    InterlockedExchange(&interrupted, 1);
    return TRUE;
}

// One argument as the C runtime splits a command line: in quotes when it
// is empty or holds a blank or a quote; backslashes doubled before a quote
// and before the closing one.
void append_argument(std::wstring &line, const std::wstring &a) {
    if (!line.empty()) line += L' ';
    // An argument with no blank or quote goes as it is; an empty one becomes "" because it fails
    // the first test.
    if (!a.empty() && a.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += a;
        return;
    }
    line += L'"';
    // Backslashes are special only before a quote. For `a\"b`, one backslash then a quote gives
    // 1*2+1 backslashes and the quote. For `my dir\`, the trailing backslash is doubled so the
    // closing quote stays a quote.
    for (std::size_t i = 0;; ++i) {
        std::size_t slashes = 0;
        while (i < a.size() && a[i] == L'\\') {
            ++i;
            ++slashes;
        }
        if (i == a.size()) {
            line.append(slashes * 2, L'\\');
            break;
        }
        if (a[i] == L'"') {
            line.append(slashes * 2 + 1, L'\\');
            line += L'"';
        } else {
            line.append(slashes, L'\\');
            line += a[i];
        }
    }
    line += L'"';
}

}  // namespace

std::string program_path() {
    wchar_t b[32768];
    const DWORD n = GetModuleFileNameW(nullptr, b, 32768);
    // A result equal to the buffer size means the path was cut short, so it is treated like a
    // failure.
    if (n == 0 || n >= 32768) return "";
    return narrow(b, static_cast<int>(n));
}

long start_program(const std::vector<std::string> &argv, const std::string &log, int *err) {
    // Inheritable, so the child gets the log and NUL through STARTUPINFO; CREATE_NEW fails when
    // the log already exists.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE out = CreateFileW(wide(log).c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        *err = errno_of(GetLastError());
        return -1;
    }
    HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    std::wstring line;
    for (const std::string &a : argv) append_argument(line, wide(a));
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = in;
    si.hStdOutput = out;
    si.hStdError = out;
    PROCESS_INFORMATION pi{};
    const BOOL ok = CreateProcessW(wide(argv[0]).c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                   &si, &pi);
    // Read before CloseHandle, which may overwrite the last error.
    const DWORD e = GetLastError();
    // The child holds its own inherited copies, so closing ours leaves the log open only in the
    // child.
    CloseHandle(out);
    if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
    if (!ok) {
        *err = errno_of(e);
        return -1;
    }
    CloseHandle(pi.hThread);
    const long h = next_handle++;
    running[h] = pi.hProcess;
    return h;
}

long wait_program(int *status) {
    if (running.empty()) return -1;
    for (;;) {
        std::vector<HANDLE> hs;
        std::vector<long> ids;
        for (const auto &[id, h] : running) {
            ids.push_back(id);
            hs.push_back(h);
        }
        // The 200 ms timeout lets an interrupt be noticed while runs are still going; the map is
        // read again on each pass.
        const DWORD r = WaitForMultipleObjects(static_cast<DWORD>(hs.size()), hs.data(), FALSE, 200);
        if (r == WAIT_TIMEOUT) {
            if (interrupted) return -2;
            continue;
        }
        // WAIT_FAILED and the abandoned codes fall outside this range and end the wait with -1.
        if (r >= WAIT_OBJECT_0 + hs.size()) return -1;
        const std::size_t i = r - WAIT_OBJECT_0;
        // If GetExitCodeProcess fails, the run is reported as status 1.
        DWORD code = 1;
        GetExitCodeProcess(hs[i], &code);
        CloseHandle(hs[i]);
        running.erase(ids[i]);
        // A run ended by Ctrl-C exits with STATUS_CONTROL_C_EXIT: said as
        // POSIX says an end by SIGINT.
        *status = code == 0xC000013AUL ? 128 + 2 : static_cast<int>(code);
        return ids[i];
    }
}

void catch_interrupt() { SetConsoleCtrlHandler(note_interrupt, TRUE); }

bool interrupt_seen() { return interrupted != 0; }

int make_folders(const std::string &dir) {
    if (dir.empty()) return 0;
    const DWORD a = GetFileAttributesW(wide(dir).c_str());
    if (a != INVALID_FILE_ATTRIBUTES) return (a & FILE_ATTRIBUTE_DIRECTORY) ? 0 : ENOTDIR;
    // The search starts before a trailing separator. For `C:\a\b` it recurses on `C:\a`. There the
    // separator follows `C:`, so recursion stops at the drive root.
    const std::size_t slash = dir.find_last_of("/\\", dir.size() > 1 ? dir.size() - 2 : 0);
    if (slash != std::string::npos && slash > 0 && dir[slash - 1] != ':')
        if (int e = make_folders(dir.substr(0, slash))) return e;
    if (!CreateDirectoryW(wide(dir).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
        return errno_of(GetLastError());
    return 0;
}

std::string scratch_folder() {
    wchar_t t[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, t);
    // A result over MAX_PATH is the size the buffer would need. The path ends in a backslash, so
    // the name is appended directly.
    if (n == 0 || n > MAX_PATH) return "";
    const std::string base = narrow(t, static_cast<int>(n));
    // CreateDirectoryW fails on an existing name, so each try adds i to the tick count to get a
    // new name, up to 100 tries.
    for (int i = 0; i < 100; ++i) {
        const std::string d = base + "tarnvel-campaign-" + std::to_string(GetCurrentProcessId()) + "-" +
                              std::to_string(GetTickCount() + static_cast<DWORD>(i));
        if (CreateDirectoryW(wide(d).c_str(), nullptr)) return d;
    }
    return "";
}

void remove_folder(const std::string &dir) { RemoveDirectoryW(wide(dir).c_str()); }

int processors() {
    DWORD_PTR mine = 0, all = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &mine, &all) && mine) {
        int n = 0;
        // `mine &= mine - 1` clears the lowest set bit, so n counts the processors allowed: 0b1011
        // gives 3.
        for (; mine; mine &= mine - 1) ++n;
        return n;
    }
    return 1;
}

double seconds_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void *take_pages(std::size_t bytes) {
    if (bytes == 0) return nullptr;
    // Returns null on failure; the size is rounded up to whole pages.
    return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);  // zero-filled
}

void give_pages(void *p, std::size_t) {
    // MEM_RELEASE frees the whole allocation and needs a size of 0, so the size argument is not
    // used.
    if (p) VirtualFree(p, 0, MEM_RELEASE);
}
