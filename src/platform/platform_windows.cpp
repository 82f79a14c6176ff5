// The system interface on Windows, files: volume serial number and file
// index for identity, _read/_write on the C runtime's descriptors, files
// opened by their Unicode names (the program's names are UTF-8), MoveFileExW
// to replace, an unshared open as the lock. The console's part is in
// platform_windows_console.cpp.
#include "platform.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include "windows_shared.h"

using win::errno_of;
using win::narrow;
using win::wide;

namespace {

// Builds the identity from the handle's file information. The volume serial number and the 64-bit
// file index are joined from their high and low halves. "Regular" means a disk-type handle that is
// not a folder. It returns false when the information cannot be had, and each caller then picks
// its own errno.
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

// A C stream on a handle just made, for writing in binary.
std::FILE *stream_of(HANDLE h, int *err) {
    // Until _open_osfhandle succeeds the handle is still ours, so a failure closes it here. After
    // that the descriptor owns it, and _close on the descriptor closes the handle as well.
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
    // CommandLineToArgvW splits the Unicode command line, and each word is turned into UTF-8 by
    // narrow. If the split fails, argv is used as the runtime gave it, in the ANSI code page.
    wchar_t **w = CommandLineToArgvW(GetCommandLineW(), &n);
    if (!w) return {argv, argv + argc};
    std::vector<std::string> args;
    for (int i = 0; i < n; ++i) args.push_back(narrow(w[i]));
    LocalFree(w);
    return args;
}

std::FILE *open_input(const std::string &name, int *err) {
    // The UTF-8 name is widened for _wfopen. On failure the C runtime has set errno, which is
    // passed on in *err.
    std::FILE *f = _wfopen(wide(name).c_str(), L"rb");
    if (!f) *err = errno;
    return f;
}

std::FILE *open_output(const std::string &name, int *err) {
    std::FILE *f = _wfopen(wide(name).c_str(), L"wb");
    if (!f) *err = errno;
    return f;
}

// Only a name carrying the reparse-point attribute is resolved. GetFinalPathNameByHandleW then
// gives the end of the whole chain in one step. If the target cannot be opened, or the path does
// not fit the 32768-character buffer (n at or over the size), the name comes back unchanged.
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

// CREATE_NEW makes the call fail when the name is taken, so an existing file is never truncated.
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

// An existing name passes unless it is a folder (EISDIR) or carries the read-only attribute
// (EACCES). For a missing name, the folder part runs up to and including the last separator:
// "out\\run.csv" gives "out\\" and "run.csv", and "C:run.csv" gives "C:". The last part may hold
// at most 255 UTF-16 units.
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

// The pattern appends a backslash unless the folder already ends in a slash: "" gives ".\\*" and
// "logs" gives "logs\\*". ERROR_FILE_NOT_FOUND counts as an empty folder, not a failure, so *err
// stays 0. The listing ends at the first FindNextFileW that fails.
std::vector<std::string> folder_names(const std::string &dir, int *err) {
    std::vector<std::string> names;
    if (err) *err = 0;
    std::string pattern = dir.empty() ? std::string(".") : dir;
    if (pattern.back() != '/' && pattern.back() != '\\') pattern += '\\';
    WIN32_FIND_DATAW fd;
    const HANDLE h = FindFirstFileW(wide(pattern + "*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        if (err && e != ERROR_FILE_NOT_FOUND) *err = errno_of(e);
        return names;
    }
    do {
        const std::string n = narrow(fd.cFileName);
        if (n != "." && n != "..") names.push_back(n);
    } while (FindNextFileW(h, &fd));
    FindClose(h);
    return names;
}

unsigned long process_number() { return GetCurrentProcessId(); }

// Only ERROR_INVALID_PARAMETER, meaning no such process, counts as ended. Any other failure to
// open the process answers false. A wait of 0 only polls: a finished process's handle is signalled
// at once.
bool process_ended(unsigned long pid) {
    const HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process
    const bool ended = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    CloseHandle(h);
    return ended;
}

// There are up to 21 attempts, 100 ms apart, which is about two seconds. Only sharing,
// access-denied and lock errors are retried. *held is set only when the last failure was one of
// those.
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

// Opening with DELETE access asks for what a replacement needs. A missing file fails with a code
// other than the two retried ones, so it answers 0. Unlike replace_file, access denied is not
// retried here.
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

// A failed deletion is not reported.
void remove_file(const char *name) { DeleteFileW(wide(name).c_str()); }

// ---- The lock --------------------------------------------------------------

namespace {
// The handle is atomic so that the exchange in unlock_file lets exactly one caller close it, even
// when it runs from a signal or console handler.
std::atomic<HANDLE> lock_handle{INVALID_HANDLE_VALUE};
}

// With sharing mode 0, a second open fails with ERROR_SHARING_VIOLATION, reported as EWOULDBLOCK.
// OPEN_ALWAYS creates the file or opens an existing one. FILE_FLAG_OPEN_REPARSE_POINT opens a link
// itself rather than its target.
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

// Closing the handle also removes the file, through FILE_FLAG_DELETE_ON_CLOSE, so there is no
// separate delete.
void unlock_file() {
    const HANDLE h = lock_handle.exchange(INVALID_HANDLE_VALUE);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
}

// Any failure, whether to get the stream's handle or its information, is reported as EBADF.
bool identify(std::FILE *f, file_id *id) {
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(f)));
    if (h == INVALID_HANDLE_VALUE || !fill(h, id)) {
        errno = EBADF;
        return false;
    }
    return true;
}

// Every failure to open the name is reported as ENOENT, whatever the system's reason.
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

// _read takes an unsigned count and returns an int, so a request is capped at INT_MAX. A larger n
// simply reads less, and 0 means the end of the file.
long read_bytes(std::FILE *f, char *buf, std::size_t n, int *err) {
    const unsigned most = n > INT_MAX ? INT_MAX : static_cast<unsigned>(n);
    const int r = _read(_fileno(f), buf, most);
    if (r < 0) {
        *err = errno;
        return -1;
    }
    return r;
}

// The offset is split into two 32-bit halves: 5 GiB (0x140000000) gives Offset 0x40000000 and
// OffsetHigh 1. One read is capped at 1 GiB.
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
    // The error is taken before SetFilePointerEx, which would overwrite it. A read past the end
    // gives ERROR_HANDLE_EOF, and that is returned as 0 bytes.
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
        // Writes go in pieces of at most 1 GiB, each advanced by what _write took. For example, 3
        // GiB needs at least three calls.
        const unsigned piece = n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n);
        const int w = _write(fd, p, piece);
        if (w < 0) return errno;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return 0;
}

