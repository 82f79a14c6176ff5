// The campaign's runs: each recording converted by a run of the program of
// its own (so that one failing, or running out of memory, touches no other),
// `jobs` of them at once, their transcripts kept in the scratch folder and
// the rows they write read back. Progress on standard output: one line
// rewritten in place at a terminal, a plain line a recording otherwise.
#include <algorithm>
#include <cstdio>
#include <map>

#include "campaign.h"
#include "fail.h"
#include "platform.h"
#include "quote.h"
#include "say.h"

namespace {

// Whether a run ended by this signal was interrupted as the campaign is:
// a hang-up, Ctrl-C, a quit or a termination request (their POSIX numbers).
bool interrupt_signal(int sig) { return sig == 1 || sig == 2 || sig == 3 || sig == 15; }

// SIGKILL's number: what the system sends a program when memory runs out.
constexpr int kKilled = 9;

// Why a run failed, from its transcript: its error message, or a usage
// error's first line; else its exit status.
std::string why_failed(const std::string &log, int status) {
    std::string text;
    read_whole_file(log, text);
    std::size_t at = text.rfind(" Error:  ");
    if (at != std::string::npos) {
        at += 9;
        // The message ends in " \n" (a name in it may hold a line feed).
        std::size_t z = text.find(" \n", at);
        if (z == std::string::npos) z = text.find('\n', at);
        std::string m = text.substr(at, z == std::string::npos ? std::string::npos : z - at);
        while (!m.empty() && (m.back() == ' ' || m.back() == '\r')) m.pop_back();
        return m;
    }
    at = text.find("tarnvel: ");
    if (at != std::string::npos) {
        at += 9;
        const std::size_t z = text.find('\n', at);
        return text.substr(at, z == std::string::npos ? std::string::npos : z - at);
    }
    return "the run ended with status " + std::to_string(status);
}

// A progress line that fits the terminal, counted in characters (UTF-8):
// cut at a character's start, "..." in place of the rest.
std::string fitted(std::string line, int cols) {
    auto starts = [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; };
    int chars = 0;
    for (char ch : line) chars += starts(ch);
    if (cols <= 4 || chars < cols) return line;
    int kept = 0;
    std::size_t at = 0;
    for (; at < line.size(); ++at)
        if (starts(line[at]) && ++kept > cols - 4) break;
    return line.substr(0, at) + "...";
}

}  // namespace

std::string shown_name(const std::string &name) {
    for (char ch : name)
        if (is_control(ch)) return option_text(name);
    return name;
}

bool run_recordings(std::vector<campaign_item> &items, const campaign_setup &setup, const std::string &scratch) {
    const std::string self = program_path();
    int jobs = setup.jobs;
    if (jobs <= 0) jobs = std::max(1, std::min(64, processors()));
    const int cols = terminal_columns();
    std::size_t total = 0, done = 0;
    std::uint64_t bytes_done = 0, bytes_all = 0;
    for (const campaign_item &it : items)
        if (it.fault.empty()) {
            ++total;
            bytes_all += it.bytes;
        }
    const double t0 = seconds_now();
    std::map<long, std::size_t> running;  // run's handle -> its item
    std::map<long, double> began;
    std::size_t next = 0;
    bool stop = false;

    auto progress = [&](const campaign_item *last) {
        const double t = seconds_now() - t0;
        const double rate = t > 0 ? static_cast<double>(bytes_done) / t : 0;
        if (cols > 0) {
            std::string current;
            for (const auto &[h, i] : running) current = shown_name(items[i].input);
            std::string line = say("files %zu of %zu, %.1f MB/s", done, total, rate / 1e6);
            if (rate > 0 && bytes_all > bytes_done)
                line += say(", about %.0f s left", static_cast<double>(bytes_all - bytes_done) / rate);
            if (!current.empty()) line += ": " + current;
            std::printf("\r%-*s", cols - 1, fitted(line, cols).c_str());
        } else if (last) {
            std::printf("%zu of %zu: %s: %s\n", done, total, shown_name(last->input).c_str(),
                        last->state == campaign_item::ok ? "converted" : (std::string(status_word(*last)) + ": " + last->message).c_str());
        }
        std::fflush(stdout);
    };

    for (;;) {
        if (interrupt_seen()) stop = true;
        while (!stop && static_cast<int>(running.size()) < jobs && next < items.size()) {
            campaign_item &it = items[next];
            const std::size_t i = next++;
            if (!it.fault.empty()) continue;
            const std::string base = scratch + "/" + std::to_string(i);
            std::vector<std::string> argv{self.empty() ? "tarnvel" : self, "-n"};
            argv.insert(argv.end(), setup.run_options.begin(), setup.run_options.end());
            argv.push_back("--campaign-rows=" + base + ".rows");
            argv.push_back("--campaign-file=" + it.input);
            argv.push_back("--");
            argv.push_back(it.input);
            argv.push_back(it.prefix);
            int err = 0;
            const long h = start_program(argv, base + ".log", &err);
            if (h < 0) {
                it.state = campaign_item::failed;
                it.message = "the run could not start: " + error_text(err);
                ++done;
                progress(&it);
                continue;
            }
            it.state = campaign_item::running;
            running[h] = i;
            began[h] = seconds_now();
            progress(nullptr);
        }
        if (running.empty()) break;
        int status = 0;
        const long h = wait_program(&status);
        if (h == -2) {
            stop = true;
            continue;
        }
        if (h < 0) break;
        const auto r = running.find(h);
        if (r == running.end()) continue;
        campaign_item &it = items[r->second];
        const std::string base = scratch + "/" + std::to_string(r->second);
        it.seconds = seconds_now() - began[h];
        running.erase(r);
        if (status == 0 && read_whole_file(base + ".rows", it.rows)) {
            it.state = campaign_item::ok;
            read_whole_file(it.prefix + ".run", it.record);
        } else if (status >= 128 && (interrupt_seen() || interrupt_signal(status - 128))) {
            // Cut short by an interrupt (the terminal's Ctrl-C reaches every
            // run): its earlier outputs are as they were.
            it.state = campaign_item::interrupted;
            it.message = "earlier outputs of its name are as they were";
            stop = true;
        } else if (status >= 128) {
            // Ended by another signal: a crash, or the system's killing of a
            // program short of memory. That recording failed; the others go on.
            it.state = campaign_item::failed;
            it.message = say("the run was ended by signal %d", status - 128) +
                         (status - 128 == kKilled ? " (killed: the system may have run out of memory)" : "") +
                         "; earlier outputs of its name are as they were";
        } else {
            it.state = campaign_item::failed;
            it.message = why_failed(base + ".log", status);
        }
        remove_file((base + ".rows").c_str());
        remove_file((base + ".log").c_str());
        ++done;
        bytes_done += it.bytes;
        progress(&it);
        if (interrupt_seen()) stop = true;
    }
    if (cols > 0) std::printf("\r%-*s\r", cols - 1, "");
    for (campaign_item &it : items)
        if (it.fault.empty() && it.state == campaign_item::waiting) {
            it.state = campaign_item::not_run;
            it.message = "the campaign was interrupted before it";
        }
    return !stop;
}
