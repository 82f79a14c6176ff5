// The system interface on Windows, the console: the control handler that
// ends a run cleanly, the key wait on the console's input (CONIN$) with
// ReadConsoleInput, and the console in UTF-8.
#include "platform.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "windows_shared.h"

using win::narrow;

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

bool answers_typed() { return console_answers(); }

int terminal_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

void wait_key(const char *prompt, bool prompt_on_console) {
    console_in = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (console_in == INVALID_HANDLE_VALUE) return;
    if (!GetConsoleMode(console_in, &saved_mode)) {
        CloseHandle(console_in);
        return;
    }
    DWORD out_mode;
    if (prompt_on_console || !GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &out_mode)) {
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
    // The line of the prompt ends, so that the shell's prompt starts on a
    // line of its own.
    const HANDLE con = CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    if (con != INVALID_HANDLE_VALUE) {
        DWORD put;
        WriteFile(con, "\r\n", 2, &put, nullptr);
        CloseHandle(con);
    }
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
