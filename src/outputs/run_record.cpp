// The run record PREFIX.run, written after the reports: the facts of the
// run as text, through the same temporary-file-and-rename path as every
// output.
#include "run_record.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "fail.h"
#include "lines.h"
#include "outputs.h"
#include "platform.h"
#include "quote.h"
#include "say.h"
#include "version.h"

namespace {

// The time of the run in UTC; SOURCE_DATE_EPOCH (seconds since 1970) stands
// in for the clock, so that a record can be compared byte for byte.
std::string run_date() {
    std::time_t now = std::time(nullptr);
    if (const char *e = std::getenv("SOURCE_DATE_EPOCH"); e && *e) {
        char *end;
        const long long v = std::strtoll(e, &end, 10);
        if (*end == '\0') now = static_cast<std::time_t>(v);
    }
    std::tm tm{};
    if (!utc_time(now, &tm)) return "unknown";
    char b[64];
    std::strftime(b, sizeof b, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return b;
}

// A report as printed, without the blank lines around it, each line
// indented by one blank as in the transcript.
std::string block(const std::string &text) {
    std::size_t a = text.find_first_not_of('\n');
    if (a == std::string::npos) return "";
    std::size_t z = text.find_last_not_of('\n');
    std::string t = text.substr(a, z - a + 1);
    std::string out;
    std::size_t at = 0;
    while (at <= t.size()) {
        std::size_t nl = t.find('\n', at);
        std::string line = t.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        // One blank line between reports, not the transcript's two.
        if (!(line.empty() && out.size() >= 2 && out.compare(out.size() - 2, 2, "\n\n") == 0))
            out.append(line).append("\n");
        if (nl == std::string::npos) break;
        at = nl + 1;
    }
    return out;
}

// A name on a line of its own: as it is, unless it holds a control
// character (a line feed in it would forge a line of the record), then as
// the command line writes it, $'...' with the characters escaped.
std::string name_text(const std::string &name) {
    for (char ch : name)
        if (is_control(ch)) return option_text(name);
    return name;
}

// The input's name where a warning says it (" of NAME" before a full
// stop, a comma or the line's end), as name_text writes it.
std::string names_escaped(std::string text, const std::string &name) {
    const std::string shown = name_text(name);
    if (shown == name) return text;
    const std::string from = " of " + name, to = " of " + shown;
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos;) {
        const std::size_t after = at + from.size();
        if (after < text.size() && std::string(".,\n").find(text[after]) == std::string::npos) {
            ++at;
            continue;
        }
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

void write_run_record(const std::string &name, const recording &rec, const run_facts &r) {
    std::FILE *f = output_create(name);

    std::string t;
    t += "tarnvel run record\n";
    t += "\n";
    t += "version:   tarnvel " + std::string(TARNVEL_VERSION) + "\n";
    t += "date:      " + run_date() + "\n";
    t += "command:   " + r.command + "\n";
    t += "input:     " + name_text(rec.input) + "\n";
    t += say("size:      %llu bytes\n", static_cast<unsigned long long>(input_bytes_read()));
    t += say("XXH3-64:   %016llx\n", static_cast<unsigned long long>(input_checksum()));
    t += "\n";
    t += block(r.interval);
    t += "\nwarnings:\n";
    t += r.warnings.empty() ? " none\n" : block(names_escaped(r.warnings, rec.input));
    t += "\n";
    t += block(r.summary);
    t += "\nfiles written:\n";
    for (const std::string &n : output_names()) t.append(" ").append(name_text(n)).append("\n");

    // The platform's line ends, as in the channel files. Any other control
    // character left (none of the program's own texts holds one) is written
    // as \ooo, so that every line of the record is one the program wrote.
    std::string text;
    for (char ch : t) {
        if (ch == '\n') {
            text += LINE_END;
        } else if (is_control(ch)) {
            append_octal(text, ch);
        } else {
            text += ch;
        }
    }
    if (int err = write_bytes(f, text.data(), text.size())) fail_sys(name, err);
    output_close(f);
}

struct run_record_feed : sink {
    std::string name;  // PREFIX.run
    recording rec;     // (begin)
    void names(std::vector<std::string> &out) const override { out.push_back(name); }
    void begin(const recording &r) override { rec = r; }
    void end(const run_facts &f) override { write_run_record(name, rec, f); }
};

}  // namespace

std::unique_ptr<sink> run_record_file(const std::string &name) {
    auto r = std::make_unique<run_record_feed>();
    r->name = name;
    return r;
}
