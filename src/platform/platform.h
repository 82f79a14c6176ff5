// What the program needs of the operating system beyond standard C and C++:
// file identity, raw reads and writes, files made beside others and
// renamed over them, locks, ending on a signal, and the console key wait. One
// implementation per system (platform_posix.cpp, platform_windows.cpp);
// nothing else in the program depends on the system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

// How a line of a text file ends here (the channel files are text files,
// written in binary mode with this end), and what separates the folders of
// a path.
#if defined(_WIN32)
inline constexpr char LINE_END[] = "\r\n";
inline constexpr char PATH_SEPARATORS[] = "/\\:";
#else
inline constexpr char LINE_END[] = "\n";
inline constexpr char PATH_SEPARATORS[] = "/";
#endif
inline constexpr int LINE_END_LEN = sizeof LINE_END - 1;

// Which file an open stream or a name refers to, so that two names of one
// file (a link, a second path) are known as one.
struct file_id {
    std::uint64_t volume;  // device or volume serial number
    std::uint64_t index;   // inode or file index on that volume
    bool regular;          // a regular file (not a device, pipe or folder)
    bool directory;        // a folder
    std::uint64_t size;    // bytes, for a regular file
};

// The identity of an open stream, or of a name; false (errno set) when it
// cannot be had (for a name: there is no such file).
bool identify(std::FILE *f, file_id *id);
bool identify(const char *name, file_id *id);
inline bool same_file(const file_id &a, const file_id &b) { return a.volume == b.volume && a.index == b.index; }

// File names are bytes on POSIX systems and UTF-8 on Windows, everywhere
// below.

// The program's arguments, argv[0] included, in the names' encoding.
std::vector<std::string> program_arguments(int argc, char **argv);

// Opens a file for reading, in binary. Null with *err set when it cannot.
std::FILE *open_input(const std::string &name, int *err);

// Opens an existing file for writing as it is, in binary: a device or a
// pipe. Null with *err set when it cannot.
std::FILE *open_output(const std::string &name, int *err);

// The file a name stands for when it is a symbolic link (followed to the
// end, a link to a missing file included); the name itself otherwise.
std::string follow_links(const std::string &name);

// Creates `name` for writing, in binary, only if no file of that name
// exists, with the mode new files get (0666 less the umask). Null with
// *err set (EEXIST when the name is taken).
std::FILE *create_new(const std::string &name, int *err);

// Gives the file `tmp` (a complete file just written) the permissions of
// the existing file `like`, where the system has such a thing.
void copy_mode(std::FILE *tmp, const std::string &like);

// Whether a file `name` can be made or replaced here: its folder is there,
// is a folder and may be written, the name's last part is within the
// system's length, and a file of that name, if there is one, is no folder
// and may be written. 0, or the errno value that making it would fail with.
int may_create(const std::string &name);

// Whether `name` is itself a symbolic link (a reparse point on Windows),
// whether or not what it points to is there.
bool is_link(const std::string &name);

// The names in the folder `dir` ("" for the current one), "." and ".."
// aside; empty when it cannot be read, and then *err (when given) an errno
// value, else 0.
std::vector<std::string> folder_names(const std::string &dir, int *err = nullptr);

// This process's number, and whether the process of number `pid` has
// ended (false while it may still run, or when that cannot be told).
unsigned long process_number();
bool process_ended(unsigned long pid);

// Puts `from` in the place of `to`, replacing it, in one step. Where
// another program holds `to` open and the system forbids replacing it, it
// is tried again for a short while. Returns 0 or an errno value;
// *held says the file was in use.
int replace_file(const std::string &from, const std::string &to, bool *held);

// Whether `to` can be replaced now: 0, or where another program holds it
// open so that it cannot (Windows), an errno value with *held set, after
// trying again for a short while. A missing file can be.
int replaceable(const std::string &to, bool *held);

// Removes a file. Safe in a signal handler when given a C string.
void remove_file(const char *name);

// Takes the lock `name` (creating the file) for this process until it
// ends or unlock_file() is called; the system lets it go when the process
// ends in any way. A symbolic link of that name is never followed: it is
// refused (ELOOP), as is a folder (EISDIR). Returns 0, EWOULDBLOCK when
// another process holds it, or another errno value when the file cannot be
// made or opened.
int lock_file(const std::string &name);
// Lets go of the lock and removes its file. Safe in a signal handler.
void unlock_file();

// On an interrupt, a quit, a hang-up or a termination request (and a
// closed console on Windows), runs `cleanup`, then ends the process as the signal
// would have. `cleanup` must be safe in a signal handler.
void on_termination(void (*cleanup)());

// While held, such a signal (or console event) waits: it takes effect,
// cleanup and all, once released. For the steps that must not be cut in
// two: the renames that put a run's files in place.
void hold_termination(bool hold);

// Reads up to n bytes from the stream's file, past its stdio buffer (the
// stream itself is never read through). Returns the bytes read, 0 at the
// end, or -1 with *err set. Interrupted reads are retried.
long read_bytes(std::FILE *f, char *buf, std::size_t n, int *err);

// Reads up to n bytes of a regular file from `offset`, leaving where the
// stream's file stands as it was. Returns the bytes read, 0 at the end, or
// -1 with *err set.
long read_at(std::FILE *f, std::uint64_t offset, char *buf, std::size_t n, int *err);

// Writes n bytes to the stream's file, past its stdio buffer: all of them,
// or returns the errno of the failed write (0 when all went).
int write_bytes(std::FILE *f, const char *p, std::size_t n);

// The calendar time of `t` in UTC; false when it has none.
bool utc_time(std::time_t t, std::tm *out);

// The console speaks the names' encoding. On Windows, text written to a
// console shows UTF-8 as typed (its output code page is set, and set back
// at the end); and where standard input is a console, console_answers()
// says so, and the answers are to be read from it with console_answer_byte
// (its lines read as Unicode, whatever its code page, and handed on in
// UTF-8; EOF at the end) and console_answer_unget (the byte just read goes
// back). Files and pipes pass as they are. On POSIX systems, where names
// are bytes, there is nothing to do and console_answers() is false.
void console_utf8();
bool console_answers();
int console_answer_byte();
void console_answer_unget();

// Waits for one key on the console, unechoed and without Enter, even when
// standard input is a file. A modifier key alone does not count. Without a
// console (a batch job, a service) it returns at once. The console is left
// as it was found on every way out, a signal included. When standard output
// is not the console, `prompt` is shown on the console too, so that no one
// waits in front of a silent screen; with `prompt_on_console`, it is shown
// there whatever standard output is (after an error, where nothing else
// has shown it).
void wait_key(const char *prompt, bool prompt_on_console = false);

// Whether the answers are typed at a console (standard input is a
// terminal), so that a bad one can be asked for again.
bool answers_typed();

// The width of the terminal standard output shows on, in columns; 0 when
// standard output is no terminal (a file, a pipe).
int terminal_columns();

// ---- Runs of the program itself (a campaign) ------------------------------

// The file this program was started from, to start it again; empty when it
// cannot be told.
std::string program_path();

// Starts the program `argv[0]` with the arguments argv[1..] as they are
// (no shell reads them), its standard input empty, its standard output and
// error both written to the new file `log`. Returns a handle (>= 0), or -1
// with *err set.
long start_program(const std::vector<std::string> &argv, const std::string &log, int *err);

// Waits until one of the programs started has ended: returns its handle
// and sets *status to its exit status (a program ended by a signal: 128 +
// the signal), or returns -1 when none is running. An interrupt seen while
// waiting (see catch_interrupt) returns -2, the programs left running.
long wait_program(int *status);

// From now on an interrupt (Ctrl-C, a termination request, a closed
// console, its output's pipe closed) does not end the process: it is only noted, for the campaign to
// end cleanly. The programs it started see their own interrupt.
void catch_interrupt();
bool interrupt_seen();

// Makes the folder `dir` and the folders above it that are missing: 0, or
// an errno value.
int make_folders(const std::string &dir);

// Makes a new empty folder for this process's scratch files, in the
// system's place for them: its name, or empty when none can be made.
std::string scratch_folder();

// Removes a folder that is empty.
void remove_folder(const std::string &dir);

// The processors this process may run on (its affinity, where the system
// has one): 1 or more.
int processors();

// The seconds elapsed on a steady clock, for rates and estimates.
double seconds_now();

// A block of `bytes` for a run's large buffers, zero-filled and present
// from the start: on Linux in the system's large pages where the block
// spans them, so that filling it costs a few page faults instead of one
// every 4 KiB (on a virtual machine a fault can cost 10 us). nullptr when
// the system gives none. give_pages returns it.
void *take_pages(std::size_t bytes);
void give_pages(void *p, std::size_t bytes);
