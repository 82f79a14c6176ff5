#include "outputs.h"

#include <atomic>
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

// A temporary name beside `target`: hidden, named after it, with a random
// tail, so that no two runs and no other file share it (it is created
// exclusively, and a taken name is tried again).
std::FILE *create_temp(const std::string &target, std::string *temp, int *err) {
    static std::mt19937_64 rng([] {
        std::random_device rd;
        return (static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^
               static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }());
    const std::string dir = folder_of(target);
    std::string base = target.substr(dir.size());
    if (base.size() > 200) base.resize(200);  // room for the tail within a name's 255 bytes
    static const char kAlnum[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string tail;
        for (int i = 0; i < 8; ++i) tail += kAlnum[rng() % 62];
        *temp = dir + "." + base + ".tarnvel-" + tail;
        if (std::FILE *f = create_new(*temp, err)) return f;
        if (*err != EEXIST) return nullptr;
    }
    return nullptr;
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

void outputs_lock(const std::string &prefix) {
    arm();
    const std::string name = prefix + ".lock";
    const int err = lock_file(name);
    if (err == EWOULDBLOCK)
        fail("another run is writing the files " + prefix + ".* now (it holds " + name +
             "); wait for it to end, or choose another prefix");
}

std::FILE *output_create(const std::string &name) {
    arm();
    if (nouts == MAX_OUTPUTS) fail(name + ": too many output files");
    output &o = outs[nouts];
    o.name = name;
    o.target = follow_links(name);
    if (!may_write(o.target)) fail_sys(name, errno);
    file_id id{}, other{};
    const bool exists = identify(o.target.c_str(), &id);
    for (int i = 0; i < nouts; ++i)
        if (outs[i].target == o.target || (exists && identify(outs[i].target.c_str(), &other) && same_file(id, other)))
            fail("the output files " + outs[i].name + " and " + name + " are the same file");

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
        if (int err = replaceable(outs[i].target, &held)) {
            fail_note(nullptr);
            fail(outs[i].name + ": " + (held ? "it is open in another program; " : "") + error_text(err) +
                 "\n No file was replaced; every file is as it was.");
        }
    }
    for (int i = 0; i < nouts; ++i) {
        output &o = outs[i];
        if (o.temp.empty()) continue;
        bool held = false;
        if (int err = replace_file(o.temp, o.target, &held)) {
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
