#include "outputs.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <random>

#include "fail.h"
#include "platform.h"

namespace {

constexpr int MAX_OUTPUTS = 32;  // channel files and a few more

struct output {
    std::string name;    // the final name, as the user knows it
    std::string target;  // the file it stands for, links followed: the one replaced
    std::string temp;    // the temporary file beside it; empty when written directly
    std::FILE *f;        // open while it is written; null once closed
};

output outs[MAX_OUTPUTS];
int nouts = 0;

// The names the run will write, taken in before anything is written.
struct planned {
    std::string name;    // the final name, as the user knows it
    std::string target;  // the file it stands for, links followed
};
std::vector<planned> plan;

// The temporary names as the signal handler sees them: a slot is set once
// its name is complete, and cleared once the file is renamed or removed.
std::atomic<const char *> temp_names[MAX_OUTPUTS];
const char *temp_owned[MAX_OUTPUTS];  // the same names, owned: freed once renamed
std::atomic<int> ntemp{0};

const char kNote[] = "No output was written; files of an earlier run with these names are unchanged.";

// Begins the outputs' part in a failure: the temporary files go, the
// message says so.
void arm() {
    static bool armed = false;
    if (armed) return;
    armed = true;
    on_fail(outputs_discard);
    fail_note(kNote);
    on_termination(outputs_discard);
}

std::string folder_of(const std::string &path) {
    const std::size_t at = path.find_last_of(PATH_SEPARATORS);
    return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

// Temporary names beside `target`: hidden, named after it, then the
// writer's process number and a random tail, ".NAME.tarnvel-PID-XXXXXXXX",
// so that no two runs and no other file share one, and a later run can
// tell whose it is. The stem is the part before the process number.
constexpr std::size_t STEM_BASE = 200;  // bytes of the name kept: room for the tail within 255
std::string temp_stem(const std::string &target, bool *whole) {
    const std::string dir = folder_of(target);
    std::string base = target.substr(dir.size());
    *whole = base.size() <= STEM_BASE;
    if (!*whole) base.resize(STEM_BASE);
    return dir + "." + base + ".tarnvel-";
}

bool alnum_tail(const std::string &s) {
    if (s.size() != 8) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    return true;
}

// Whether the temporary file whose name ends in `tail` (what follows the
// stem) was left by a run that has ended. Names without a process number
// come from runs made before it was written in; they are taken as left
// behind, as no run writes the prefix while this one holds its lock, but
// only where the stem holds the whole name.
bool left_behind(const std::string &tail, bool whole) {
    const std::size_t dash = tail.find('-');
    if (dash == std::string::npos) return whole && alnum_tail(tail);
    if (dash == 0 || dash > 10 || !alnum_tail(tail.substr(dash + 1))) return false;
    unsigned long pid = 0;
    for (std::size_t i = 0; i < dash; ++i) {
        if (tail[i] < '0' || tail[i] > '9') return false;
        pid = pid * 10 + static_cast<unsigned long>(tail[i] - '0');
    }
    return pid != process_number() && process_ended(pid);
}

std::FILE *create_temp(const std::string &target, std::string *temp, int *err) {
    static std::mt19937_64 rng([] {
        std::random_device rd;
        return (static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^
               static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }());
    bool whole;
    const std::string stem = temp_stem(target, &whole) + std::to_string(process_number()) + "-";
    static const char kAlnum[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string tail;
        for (int i = 0; i < 8; ++i) tail += kAlnum[rng() % 62];
        *temp = stem + tail;
        if (std::FILE *f = create_new(*temp, err)) return f;
        if (*err != EEXIST) return nullptr;
    }
    return nullptr;
}

// Removes the temporary files of `target` that ended runs left behind
// (killed, or the power gone); never the input.
void remove_left_behind(const std::string &target, const file_id &input) {
    bool whole;
    const std::string stem = temp_stem(target, &whole);
    const std::string dir = folder_of(target);
    const std::string own = stem.substr(dir.size());
    for (const std::string &n : folder_names(dir)) {
        if (n.size() <= own.size() || n.compare(0, own.size(), own) != 0) continue;
        if (!left_behind(n.substr(own.size()), whole)) continue;
        const std::string path = dir + n;
        file_id id;
        if (identify(path.c_str(), &id) && same_file(id, input)) continue;
        remove_file(path.c_str());
    }
}

// The same for every name of the prefix, PREFIX.*, whether this run writes
// it or not: a run killed while it wrote 8 channel files leaves their
// temporaries, and the next run of the prefix may write 3.
void remove_left_behind_of(const std::string &prefix, const file_id &input) {
    const std::string dir = folder_of(prefix);
    std::string own(1, '.');
    own.append(prefix, dir.size(), std::string::npos);
    own.push_back('.');
    const std::string mark = ".tarnvel-";
    for (const std::string &n : folder_names(dir)) {
        if (n.size() <= own.size() || n.compare(0, own.size(), own) != 0) continue;
        const std::size_t at = n.rfind(mark);
        if (at == std::string::npos || at < own.size() || at - 1 > STEM_BASE) continue;
        if (!left_behind(n.substr(at + mark.size()), true)) continue;
        const std::string path = dir + n;
        file_id id;
        if (identify(path.c_str(), &id) && same_file(id, input)) continue;
        remove_file(path.c_str());
    }
}

bool is_file(const std::string &name, const file_id &id) {
    file_id other;
    return identify(name.c_str(), &other) && same_file(other, id);
}

output *find(std::FILE *f) {
    for (int i = 0; i < nouts; ++i)
        if (outs[i].f == f) return &outs[i];
    return nullptr;
}

void forget_temp(int i) {
    // A signal handler that took the name first may still be using it.
    if (i < ntemp.load() && temp_names[i].exchange(nullptr)) delete[] temp_owned[i];
}

}  // namespace

void outputs_prepare(const std::string &prefix, const std::vector<std::string> &names, std::FILE *input,
                     const std::string &input_name) {
    // Never replace or remove the input: not by any output's name, nor as
    // the lock, whatever links lead there.
    file_id in;
    if (!identify(input, &in)) fail_sys(input_name, errno);
    const std::string lock = prefix + ".lock";
    for (const std::string &n : names)
        if (is_file(n, in)) fail("the output file " + n + " is the input file " + input_name + "; nothing was written");
    if (is_file(lock, in)) fail("the lock file " + lock + " is the input file " + input_name + "; nothing was written");

    arm();
    for (const std::string &n : names) {
        const planned p{n, follow_links(n)};
        file_id id{}, other{};
        const bool exists = identify(p.target.c_str(), &id);
        for (const planned &q : plan)
            if (q.target == p.target || (exists && identify(q.target.c_str(), &other) && same_file(id, other)))
                fail("the output files " + q.name + " and " + n + " are the same file");
        // Every name made or replaced is known to be possible before the
        // first file is written, so that no commit stops half-way.
        if (int err = may_create(p.target)) fail_sys(n, err);
        plan.push_back(p);
    }

    int err = is_link(lock) ? 0 : may_create(lock);
    if (err == 0) err = lock_file(lock);
    if (err == EWOULDBLOCK)
        fail("another run is writing the files " + prefix + ".* now (it holds " + lock +
             "); wait for it to end, or choose another prefix");
    if (err)
        fail("cannot take the lock " + lock + ": " +
             (is_link(lock) ? std::string("it is a symbolic link") : err == EINVAL ? "it is no regular file" : error_text(err)) +
             "; no run writes " + prefix + ".* without it");

    // An output that leads to the lock would be written over it, then
    // removed with it.
    file_id held{};
    if (identify(lock.c_str(), &held))
        for (const planned &p : plan)
            if (is_file(p.target, held)) fail("the output file " + p.name + " is the lock file " + lock);

    for (const planned &p : plan) remove_left_behind(p.target, in);
    remove_left_behind_of(prefix, in);
}

std::FILE *output_create(const std::string &name) {
    arm();
    if (nouts == MAX_OUTPUTS) fail(name + ": too many output files");
    const planned *p = nullptr;
    for (const planned &q : plan)
        if (q.name == name) p = &q;
    if (!p) fail(name + ": not among the outputs checked before the run");
    output &o = outs[nouts];
    o.name = name;
    o.target = p->target;
    if (int err = may_create(o.target)) fail_sys(name, err);
    file_id id{};
    const bool exists = identify(o.target.c_str(), &id);

    int err = 0;
    if (exists && !id.regular) {
        // A device or a pipe: nothing to rename over; written as it is.
        o.temp.clear();
        o.f = open_output(o.target, &err);
        if (!o.f) fail_sys(name, err);
    } else {
        o.f = create_temp(o.target, &o.temp, &err);
        if (!o.f) fail_sys(name, err);
        if (exists) copy_mode(o.f, o.target);
        // The name must be whole before the handler can see it.
        const int slot = nouts;
        char *c = new char[o.temp.size() + 1];
        o.temp.copy(c, o.temp.size());
        c[o.temp.size()] = '\0';
        temp_owned[slot] = c;
        temp_names[slot].store(c);
        ntemp.store(slot + 1);
    }
    ++nouts;
    return o.f;
}

void output_close(std::FILE *f) {
    output *o = find(f);
    if (!o) return;
    o->f = nullptr;
    if (std::fclose(f) != 0) fail_sys(o->name, errno);
}

void outputs_commit() {
    for (int i = 0; i < nouts; ++i)
        if (outs[i].f) output_close(outs[i].f);
    // A file another program holds (a spreadsheet showing it) is found
    // before any is replaced, so that the files are not left mixed.
    for (int i = 0; i < nouts; ++i) {
        bool held = false;
        if (outs[i].temp.empty()) continue;
        int err = may_create(outs[i].target);
        if (err == 0) err = replaceable(outs[i].target, &held);
        if (err) {
            fail_note(nullptr);
            fail(outs[i].name + ": " + (held ? "it is open in another program; " : "") + error_text(err) +
                 "\n No file was replaced; every file is as it was.");
        }
    }
    // A signal now would leave some files new and some old: it waits until
    // the last is in place.
    hold_termination(true);
    for (int i = 0; i < nouts; ++i) {
        output &o = outs[i];
        if (o.temp.empty()) continue;
        bool held = false;
        if (int err = replace_file(o.temp, o.target, &held)) {
            hold_termination(false);
            std::string done;
            for (int j = 0; j < i; ++j) done += (done.empty() ? "" : ", ") + outs[j].name;
            fail_note(nullptr);
            fail(o.name + ": " + (held ? "it is open in another program; " : "") + error_text(err) +
                 "\n " + (done.empty() ? "No file was replaced" : "Replaced: " + done) + "; " + o.name +
                 (i + 1 < nouts ? " and the files after it" : "") + " are as they were.");
        }
        forget_temp(i);
    }
    unlock_file();
    hold_termination(false);
}

std::vector<std::string> output_names() {
    std::vector<std::string> v;
    for (int i = 0; i < nouts; ++i) v.push_back(outs[i].name);
    return v;
}

void outputs_discard() {
    const int n = ntemp.load();
    for (int i = 0; i < n; ++i)
        if (const char *t = temp_names[i].exchange(nullptr)) remove_file(t);
    unlock_file();
}
