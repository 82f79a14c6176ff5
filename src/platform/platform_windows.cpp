// The system interface on Windows: volume serial number and file index for
// identity, _read/_write on the C runtime's descriptors, files opened by
// their Unicode names (the program's names are UTF-8), MoveFileExW to
// replace, an unshared open as the lock, the console's control handler,
// and the key wait on the console's input (CONIN$) with ReadConsoleInput.
#include "platform.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

namespace {

bool fill(HANDLE h, file_id *id) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return false;
    id->volume = info.dwVolumeSerialNumber;
    id->index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    id->directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    id->regular = !id->directory && GetFileType(h) == FILE_TYPE_DISK;
    id->size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    return true;
}

std::wstring wide(const std::string &utf8) {
    if (utf8.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
}

std::string narrow(const wchar_t *w, int len = -1) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w, len, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, len, s.data(), n, nullptr, nullptr);
    if (len < 0 && !s.empty()) s.pop_back();  // the terminator
    return s;
}

// The errno value that says what GetLastError() says.
int errno_of(DWORD e) {
    switch (e) {
    case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: case ERROR_INVALID_DRIVE: case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_ACCESS_DENIED: case ERROR_SHARING_VIOLATION: case ERROR_LOCK_VIOLATION: case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_FILE_EXISTS: case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL: case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_INVALID_NAME: case ERROR_BAD_PATHNAME: return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_NOT_ENOUGH_MEMORY: case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_DIRECTORY: return ENOTDIR;
    default: return EIO;
    }
}

// A C stream on a handle just made, for writing in binary.
std::FILE *stream_of(HANDLE h, int *err) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_WRONLY);
    if (fd < 0) {
        *err = errno;
        CloseHandle(h);
        return nullptr;
    }
    std::FILE *f = _fdopen(fd, "wb");
    if (!f) {
        *err = errno;
        _close(fd);
    }
    return f;
}

}  // namespace

// The command line as it was given, in Unicode, not in the ANSI code page.
std::vector<std::string> program_arguments(int argc, char **argv) {
    int n = 0;
    wchar_t **w = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!w) return {argv, argv + argc};
    std::vector<std::string> args;
    for (int i = 0; i < n; ++i) args.push_back(narrow(w[i]));
    LocalFree(w);
    return args;
}

std::FILE *open_input(const std::string &name, int *err) {
    std::FILE *f = _wfopen(wide(name).c_str(), L"rb");
    if (!f) *err = errno;
    return f;
}

std::FILE *open_output(const std::string &name, int *err) {
    std::FILE *f = _wfopen(wide(name).c_str(), L"wb");
    if (!f) *err = errno;
    return f;
}

std::string follow_links(const std::string &name) {
    const std::wstring w = wide(name);
    const DWORD attr = GetFileAttributesW(w.c_str());
    if (attr == INVALID_FILE_ATTRIBUTES || !(attr & FILE_ATTRIBUTE_REPARSE_POINT)) return name;
    const HANDLE h = CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return name;
    wchar_t path[32768];
    const DWORD n = GetFinalPathNameByHandleW(h, path, 32768, FILE_NAME_NORMALIZED);
    CloseHandle(h);
    if (n == 0 || n >= 32768) return name;
    return narrow(path, static_cast<int>(n));
}

std::FILE *create_new(const std::string &name, int *err) {
    // Shared for deletion, so that a failed run can remove it while open.
    const HANDLE h = CreateFileW(wide(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *err = errno_of(GetLastError());
        return nullptr;
    }
    return stream_of(h, err);
}

void copy_mode(std::FILE *, const std::string &) {}

bool may_write(const std::string &name) {
    const DWORD attr = GetFileAttributesW(wide(name).c_str());
    if (attr == INVALID_FILE_ATTRIBUTES) return true;
    if (attr & FILE_ATTRIBUTE_DIRECTORY) {
        errno = EISDIR;
        return false;
    }
    if (attr & FILE_ATTRIBUTE_READONLY) {
        errno = EACCES;
        return false;
    }
    return true;
}

int may_create(const std::string &name) {
    const std::wstring w = wide(name);
    if (w.size() >= 32767) return ENAMETOOLONG;
    const DWORD a = GetFileAttributesW(w.c_str());
    if (a != INVALID_FILE_ATTRIBUTES) {
        if (a & FILE_ATTRIBUTE_DIRECTORY) return EISDIR;
        return (a & FILE_ATTRIBUTE_READONLY) ? EACCES : 0;
    }
    const DWORD e = GetLastError();
    if (e != ERROR_FILE_NOT_FOUND) return errno_of(e);
    const std::size_t at = name.find_last_of(PATH_SEPARATORS);
    std::string dir = at == std::string::npos ? "." : name.substr(0, at + 1);
    const std::wstring base = wide(at == std::string::npos ? name : name.substr(at + 1));
    const DWORD d = GetFileAttributesW(wide(dir).c_str());
    if (d == INVALID_FILE_ATTRIBUTES) return errno_of(GetLastError());
    if (!(d & FILE_ATTRIBUTE_DIRECTORY)) return ENOTDIR;
    return base.size() > 255 ? ENAMETOOLONG : 0;
}

bool is_link(const std::string &name) {
    const DWORD a = GetFileAttributesW(wide(name).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
}

std::vector<std::string> folder_names(const std::string &dir) {
    std::vector<std::string> names;
    std::string pattern = dir.empty() ? std::string(".") : dir;
    if (pattern.back() != '/' && pattern.back() != '\\') pattern += '\\';
    WIN32_FIND_DATAW fd;
    const HANDLE h = FindFirstFileW(wide(pattern + "*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string n = narrow(fd.cFileName);
        if (n != "." && n != "..") names.push_back(n);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return names;
}

unsigned long process_number() { return GetCurrentProcessId(); }

bool process_ended(unsigned long pid) {
    const HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
    const bool ended = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    CloseHandle(h);
    return ended;
}

int replace_file(const std::string &from, const std::string &to, bool *held) {
    const std::wstring f = wide(from), t = wide(to);
    *held = false;
    // A program that has the file open (a spreadsheet) may let it go soon.
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(f.c_str(), t.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
        const DWORD e = GetLastError();
        const bool busy = e == ERROR_SHARING_VIOLATION || e == ERROR_ACCESS_DENIED || e == ERROR_LOCK_VIOLATION;
        if (!busy || attempt == 20) {
            *held = busy;
            return errno_of(e);
        }
        Sleep(100);
    }
}

int replaceable(const std::string &to, bool *held) {
    const std::wstring t = wide(to);
    *held = false;
    for (int attempt = 0;; ++attempt) {
        // The access a replacement needs, sharing all that others may share.
        const HANDLE h = CreateFileW(t.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            return 0;
        }
        const DWORD e = GetLastError();
        if (e != ERROR_SHARING_VIOLATION && e != ERROR_LOCK_VIOLATION) return 0;  // the rename says the rest
        if (attempt == 20) {
            *held = true;
            return errno_of(e);
        }
        Sleep(100);
    }
}

void remove_file(const char *name) { DeleteFileW(wide(name).c_str()); }

// ---- The lock --------------------------------------------------------------

namespace {
std::atomic<HANDLE> lock_handle{INVALID_HANDLE_VALUE};
}

int lock_file(const std::string &name) {
    const std::wstring w = wide(name);
    // A link (a reparse point) is never followed, a folder is no lock.
    const DWORD a = GetFileAttributesW(w.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT)) return ELOOP;
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) return EISDIR;
    // Unshared: a second run cannot open it. Deleted when closed, also when
    // the process is killed.
    const HANDLE h = CreateFileW(w.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        return e == ERROR_SHARING_VIOLATION ? EWOULDBLOCK : errno_of(e);
    }
    lock_handle = h;
    return 0;
}

void unlock_file() {
    const HANDLE h = lock_handle.exchange(INVALID_HANDLE_VALUE);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

// ---- Ending on a console event ----------------------------------------------

namespace {
std::atomic<void (*)()> termination_cleanup{nullptr};

// Ctrl-C, Ctrl-Break, the console window closed, logoff, shutdown: the
// cleanup, then the default handling ends the process.
UINT saved_output_cp = 0;  // the console's output code page before console_utf8; 0: not changed

void restore_output_cp() {
    if (saved_output_cp) SetConsoleOutputCP(saved_output_cp);
    saved_output_cp = 0;
}

std::atomic<bool> held{false};

BOOL WINAPI on_end_event(DWORD) {
    // Held: this handler's own thread waits until released.
    while (held) Sleep(10);
    if (void (*c)() = termination_cleanup.exchange(nullptr)) c();
    restore_output_cp();
    return FALSE;
}
}  // namespace

void on_termination(void (*cleanup)()) {
    termination_cleanup = cleanup;
    SetConsoleCtrlHandler(on_end_event, TRUE);
}

void hold_termination(bool hold) { held = hold; }

bool identify(std::FILE *f, file_id *id) {
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    if (h == INVALID_HANDLE_VALUE || !fill(h, id)) {
        errno = EBADF;
        return false;
    }
    return true;
}

bool identify(const char *name, file_id *id) {
    // No access asked for: only the identity. Folders need the backup flag.
    const HANDLE h = CreateFileW(wide(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        errno = ENOENT;
        return false;
    }
    const bool ok = fill(h, id);
    CloseHandle(h);
    if (!ok) errno = EIO;
    return ok;
}

long read_bytes(std::FILE *f, char *buf, std::size_t n, int *err) {
    const unsigned most = n > INT_MAX ? INT_MAX : static_cast<unsigned>(n);
    const int r = _read(_fileno(f), buf, most);
    if (r < 0) {
        *err = errno;
        return -1;
    }
    return r;
}

long read_at(std::FILE *f, std::uint64_t offset, char *buf, std::size_t n, int *err) {
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    LARGE_INTEGER zero{}, here{};
    // ReadFile at an offset moves the file pointer too: it is put back.
    if (!SetFilePointerEx(h, zero, &here, FILE_CURRENT)) {
        *err = errno_of(GetLastError());
        return -1;
    }
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(offset);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD most = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    const BOOL ok = ReadFile(h, buf, most, &got, &ov);
    const DWORD e = GetLastError();
    SetFilePointerEx(h, here, nullptr, FILE_BEGIN);
    if (!ok && e != ERROR_HANDLE_EOF) {
        *err = errno_of(e);
        return -1;
    }
    return static_cast<long>(got);
}

int write_bytes(std::FILE *f, const char *p, std::size_t n) {
    const int fd = _fileno(f);
    while (n > 0) {
        const unsigned piece = n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n);
        const int w = _write(fd, p, piece);
        if (w < 0) return errno;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return 0;
}

// ---- The key wait ------------------------------------------------------

namespace {

HANDLE console_in = INVALID_HANDLE_VALUE;
DWORD saved_mode = 0;

// Ctrl-C, Ctrl-Break, the window closed: the console's mode goes back,
// then the default handling ends the process.
BOOL WINAPI on_console_event(DWORD) {
    SetConsoleMode(console_in, saved_mode);
    return FALSE;
}

// A key that gives a character, or a key of its own (an arrow, F1); not a
// modifier or lock key pressed alone.
bool is_key(const KEY_EVENT_RECORD &k) {
    if (!k.bKeyDown) return false;
    if (k.uChar.UnicodeChar != 0) return true;
    switch (k.wVirtualKeyCode) {
    case VK_SHIFT: case VK_CONTROL: case VK_MENU: case VK_LSHIFT: case VK_RSHIFT: case VK_LCONTROL:
    case VK_RCONTROL: case VK_LMENU: case VK_RMENU: case VK_LWIN: case VK_RWIN: case VK_CAPITAL:
    case VK_NUMLOCK: case VK_SCROLL: case VK_APPS:
        return false;
    default:
        return k.wVirtualKeyCode != 0;
    }
}

}  // namespace

void wait_key(const char *prompt) {
    console_in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (console_in == INVALID_HANDLE_VALUE) return;
    if (!GetConsoleMode(console_in, &saved_mode)) {
        CloseHandle(console_in);
        return;
    }
    DWORD out_mode;
    if (!GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &out_mode)) {
        const HANDLE con = CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                       OPEN_EXISTING, 0, nullptr);
        if (con != INVALID_HANDLE_VALUE) {
            const std::string line = std::string("\r\n") + prompt;
            DWORD put;
            WriteFile(con, line.data(), static_cast<DWORD>(line.size()), &put, nullptr);
            CloseHandle(con);
        }
    }
    SetConsoleCtrlHandler(on_console_event, TRUE);
    // Keys one by one, unechoed; Ctrl-C still ends the program.
    SetConsoleMode(console_in, ENABLE_PROCESSED_INPUT);
    for (bool done = false; !done;) {
        INPUT_RECORD rec;
        DWORD got = 0;
        if (!ReadConsoleInputW(console_in, &rec, 1, &got) || got == 0) break;
        done = rec.EventType == KEY_EVENT && is_key(rec.Event.KeyEvent);
    }
    SetConsoleMode(console_in, saved_mode);
    SetConsoleCtrlHandler(on_console_event, FALSE);
    CloseHandle(console_in);
    console_in = INVALID_HANDLE_VALUE;
}

bool utc_time(std::time_t t, std::tm *out) { return gmtime_s(out, &t) == 0; }

// ---- The console in UTF-8 ----------------------------------------------------

void console_utf8() {
    DWORD mode;
    if (!GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode)) return;
    const UINT cp = GetConsoleOutputCP();
    if (cp == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
    saved_output_cp = cp;
    std::atexit(restore_output_cp);
    SetConsoleCtrlHandler(on_end_event, TRUE);
    // Whole lines to the console, as they are: the C runtime's text mode
    // would recode them from the ANSI code page, and a character split
    // between two writes would not show. The program flushes before every
    // question and report.
    _setmode(_fileno(stdout), _O_BINARY);
    std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
}

namespace {

// Typed answers: the console's lines, read as Unicode when an answer is
// wanted, and handed on byte by byte in UTF-8.
struct {
    HANDLE console = nullptr;   // the console's input (standard input)
    std::string line;           // the line read last, in UTF-8
    std::size_t at = 0;         // the next byte of it to hand on
    bool ended = false;         // Ctrl-Z was typed, or the console failed
} typed;

}  // namespace

bool console_answers() {
    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode;
    if (!GetConsoleMode(in, &mode)) return false;  // a file or a pipe: its bytes as they are
    typed.console = in;
    return true;
}

int console_answer_byte() {
    while (typed.at == typed.line.size()) {
        if (typed.ended) return EOF;
        wchar_t buf[4096];
        DWORD got = 0;
        if (!ReadConsoleW(typed.console, buf, 4096, &got, nullptr) || got == 0) {
            typed.ended = true;
            return EOF;
        }
        // Ctrl-Z ends the answers, as it ends a console's input.
        DWORD n = 0;
        while (n < got && buf[n] != 0x1a) ++n;
        typed.ended = n < got;
        typed.line = n ? narrow(buf, static_cast<int>(n)) : std::string();
        typed.at = 0;
    }
    return static_cast<unsigned char>(typed.line[typed.at++]);
}

void console_answer_unget() {
    if (typed.at > 0) --typed.at;
}
