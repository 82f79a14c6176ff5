// The campaign's recordings: every INPUT a file or a folder (its files
// whose names match the pattern, in its folders too, in name order), and
// the names --files-from lists; then each one's prefix.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "campaign.h"
#include "fail.h"
#include "platform.h"
#include "sizes.h"

namespace {

bool is_separator(char ch) { return std::string(PATH_SEPARATORS).find(ch) != std::string::npos; }

std::string join(const std::string &dir, const std::string &name) {
    if (dir.empty()) return name;
    return is_separator(dir.back()) ? dir + name : dir + "/" + name;
}

// The last part of a path.
std::string base_name(const std::string &path) {
    std::size_t z = path.size();
    while (z > 1 && is_separator(path[z - 1])) --z;
    const std::string p = path.substr(0, z);
    const std::size_t s = p.find_last_of(PATH_SEPARATORS);
    return s == std::string::npos ? p : p.substr(s + 1);
}

// The folders a walk is inside, by their identity: a link back to one of
// them is not followed again.
using folder_chain = std::set<std::pair<std::uint64_t, std::uint64_t>>;

// A folder's files that match, in its folders too (those reached through a
// link as well), in name order; a folder that cannot be read is told in
// `unread`, with why, in its place.
void walk(const std::string &dir, const std::string &pattern, std::vector<std::string> &out,
          std::map<std::string, std::string> &unread, folder_chain &inside, int depth) {
    // (An index of 0 tells nothing: some shares give it to every file.)
    file_id self{};
    if (identify(dir.c_str(), &self) && self.index != 0 && !inside.insert({self.volume, self.index}).second) return;
    struct leave {
        folder_chain &c;
        std::pair<std::uint64_t, std::uint64_t> k;
        ~leave() { c.erase(k); }
    } left{inside, {self.volume, self.index}};
    int err = 0;
    std::vector<std::string> names = folder_names(dir, &err);
    if (err) {
        out.push_back(dir);
        unread[dir] = "the folder cannot be read: " + error_text(err);
        return;
    }
    std::sort(names.begin(), names.end());
    for (const std::string &n : names) {
        const std::string path = join(dir, n);
        file_id id{};
        if (!identify(path.c_str(), &id)) continue;
        if (id.directory) {
            // Where the identity tells nothing, a link is not followed.
            const bool again = id.index != 0 ? inside.count({id.volume, id.index}) > 0 : is_link(path);
            if (depth < 32 && !again) walk(path, pattern, out, unread, inside, depth + 1);
        } else if (id.regular && name_matches(pattern.c_str(), n.c_str())) {
            out.push_back(path);
        }
    }
}

void add_input(const std::string &name, const std::string &pattern, std::vector<campaign_item> &items) {
    file_id id{};
    if (!identify(name.c_str(), &id)) {
        campaign_item it{};
        it.input = name;
        it.fault = error_text(errno);
        items.push_back(it);
        return;
    }
    std::vector<std::string> files;
    std::map<std::string, std::string> unread;
    folder_chain inside;
    if (id.directory)
        walk(name, pattern, files, unread, inside, 0);
    else
        files.push_back(name);
    for (const std::string &f : files) {
        campaign_item it{};
        it.input = f;
        if (const auto u = unread.find(f); u != unread.end()) {
            it.fault = u->second;
            items.push_back(it);
            continue;
        }
        file_id fid{};
        if (identify(f.c_str(), &fid)) {
            // A pipe or a device named as a recording could hold the
            // campaign up for good (a pipe's open waits for a writer).
            if (!fid.regular && !fid.directory) it.fault = "not a regular file (a pipe, a device or a socket)";
            it.bytes = fid.regular ? fid.size : 0;
        }
        items.push_back(it);
    }
}

// The names of a list: one a line (a carriage return before the line feed
// dropped), or each ended by NUL; empty ones skipped.
std::vector<std::string> listed(const std::string &text, bool nul, const std::string &list) {
    // Names ended by NUL read as lines would be cut at the first NUL.
    if (!nul && text.find('\0') != std::string::npos)
        fail(list + " holds names ended by NUL: add -0 to read them");
    std::vector<std::string> out;
    const char end = nul ? '\0' : '\n';
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t z = text.find(end, at);
        if (z == std::string::npos) z = text.size();
        std::string n = text.substr(at, z - at);
        if (!nul && !n.empty() && n.back() == '\r') n.pop_back();
        if (!n.empty()) out.push_back(n);
        at = z + 1;
    }
    return out;
}

// The folder part of a path, "" for none, with its separator.
std::string folder_of(const std::string &path) {
    const std::size_t s = path.find_last_of(PATH_SEPARATORS);
    return s == std::string::npos ? "" : path.substr(0, s + 1);
}

std::string stem(const std::string &name) {
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Each recording's prefix: beside it, its name without the extension; under
// --out, the same name in that folder, or where two recordings share it,
// the folders they lie in (below the ones all share) mirrored there. Two
// that still meet (run.txt and run.dat) keep their extensions.
// A folder path made to stay inside the folder it is joined to: its root
// (a leading separator, a drive "C:") and its "." and ".." parts left out
// ("../x/" is "x/"), so that no output lands outside --out.
std::string inside(const std::string &folders) {
    std::string out, part;
    auto flush = [&] {
        if (!part.empty() && part != "." && part != ".." && part.back() != ':') out += part + "/";
        part.clear();
    };
    for (char ch : folders) {
        if (is_separator(ch) && ch != ':')
            flush();
        else
            part += ch;
    }
    flush();
    return out;
}

void give_prefixes(std::vector<campaign_item> &items, const std::string &out) {
    std::map<std::string, int> stems;
    for (const campaign_item &it : items)
        if (it.fault.empty()) ++stems[stem(base_name(it.input))];
    // The folders every recording lies in.
    std::string common;
    bool first = true;
    for (const campaign_item &it : items) {
        if (!it.fault.empty()) continue;
        const std::string f = folder_of(it.input);
        if (first) {
            common = f;
            first = false;
            continue;
        }
        std::size_t n = 0;
        while (n < common.size() && n < f.size() && common[n] == f[n]) ++n;
        common = folder_of(common.substr(0, n));
    }
    for (campaign_item &it : items) {
        if (!it.fault.empty()) continue;
        const std::string s = stem(base_name(it.input));
        if (out.empty())
            it.prefix = folder_of(it.input) + s;
        else if (stems[s] == 1)
            it.prefix = join(out, s);
        else
            it.prefix = join(out, inside(folder_of(it.input).substr(common.size())) + s);
    }
    // A recording's name with its extension can be another's without it
    // (x.txt and x.dat keep theirs, and meet x.txt.dat): until no two
    // meet, those that still go by their stem keep their extensions too.
    std::vector<bool> whole(items.size(), false);
    for (bool changed = true; changed;) {
        changed = false;
        std::map<std::string, int> taken;
        for (const campaign_item &it : items)
            if (it.fault.empty()) ++taken[it.prefix];
        for (std::size_t i = 0; i < items.size(); ++i) {
            campaign_item &it = items[i];
            if (!it.fault.empty() || whole[i] || taken[it.prefix] < 2) continue;
            it.prefix = folder_of(it.prefix) + base_name(it.input);
            whole[i] = true;
            changed = true;
        }
    }
    // Two that still meet would write the same files: the later one is not run.
    std::map<std::string, std::string> owner;
    for (campaign_item &it : items)
        if (it.fault.empty() && !owner.emplace(it.prefix, it.input).second)
            it.fault = "its outputs " + it.prefix + ".* would be those of " + owner[it.prefix];
}

// Whether the file `name`, found at an output's name ending in `end`, is
// what an earlier run wrote there, by its first bytes: a channel file's
// first line is two numbers (or it is empty), the plot an SVG document,
// the run record, the spectra's and the table's their headers. Anything
// else there is a file of the user's.
bool earlier_output(const std::string &name, const std::string &end) {
    std::string head;
    if (!read_head(name, head)) return false;
    const auto starts = [&](const char *t) { return head.rfind(t, 0) == 0; };
    if (end == ".svg") return starts("<?xml") && head.find("<svg") != std::string::npos;
    if (end == ".run") return starts("tarnvel run record");
    if (end == ".psd.csv") return starts("frequency (Hz)");
    if (end == ".csv") return starts("time (s)");
    if (end == ".lock") return head.empty();
    // A channel file: " TIME VALUE" a line.
    const std::string first = head.substr(0, head.find('\n'));
    if (first.empty()) return head.empty();
    const char *p = first.c_str();
    for (int field = 0; field < 2; ++field) {
        char *stop = nullptr;
        std::strtod(p, &stop);
        if (stop == p) return false;
        p = stop;
    }
    while (*p == ' ' || *p == '\r') ++p;
    return *p == '\0';
}

// No recording's outputs may replace another recording: with --out inside
// the folders taken and a wide --pattern, a.txt's channel file a.1 or plot
// a.svg may itself be a recording of the campaign. A recording whose
// outputs would replace a file of the campaign's that is no earlier run's
// output of that name is not converted, and says why. (An earlier run's
// outputs found among the inputs are no recordings: they are replaced.)
void keep_recordings(std::vector<campaign_item> &items, const std::vector<std::string> &options) {
    const auto given = [&](const char *o) {
        return std::any_of(options.begin(), options.end(),
                           [&](const std::string &x) { return x == o || x.rfind(std::string(o) + "=", 0) == 0; });
    };
    // The names each run writes: its channel files or its table, the plot
    // unless left out, the spectra when asked for, the run record, the lock.
    std::vector<std::string> ends;
    if (given("--csv"))
        ends.push_back(".csv");
    else
        for (int k = 1; k <= MAX_CHAN; ++k) ends.push_back(std::string(1, '.').append(std::to_string(k)));
    if (!given("--no-plot")) ends.push_back(".svg");
    if (given("--psd")) ends.push_back(".psd.csv");
    ends.push_back(".run");
    ends.push_back(".lock");
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> inputs;  // by their identity
    for (const campaign_item &it : items) {
        file_id id{};
        if (identify(it.input.c_str(), &id) && id.index != 0) inputs.emplace(std::make_pair(id.volume, id.index), it.input);
    }
    for (campaign_item &it : items) {
        if (!it.fault.empty()) continue;
        for (const std::string &end : ends) {
            const std::string o = it.prefix + end;
            file_id id{};
            if (!identify(o.c_str(), &id) || id.index == 0) continue;
            const auto in = inputs.find(std::make_pair(id.volume, id.index));
            if (in == inputs.end() || (id.regular && earlier_output(o, end))) continue;
            it.fault = "its output " + o + " would replace the recording " + in->second;
            break;
        }
    }
}

}  // namespace

bool name_matches(const char *p, const char *n) {
    for (; *p; ++p, ++n) {
        if (*p == '*') {
            while (*p == '*') ++p;
            if (!*p) return true;
            for (; *n; ++n)
                if (name_matches(p, n)) return true;
            return false;
        }
        if (!*n) return false;
        if (*p == '?') continue;
        if (*p == '[') {
            const char *q = p + 1;
            const bool negate = *q == '!' || *q == '^';
            if (negate) ++q;
            bool in = false;
            const char *start = q;
            for (; *q && (*q != ']' || q == start); ++q) {
                if (q[1] == '-' && q[2] && q[2] != ']') {
                    if (*n >= *q && *n <= q[2]) in = true;
                    q += 2;
                } else if (*q == *n) {
                    in = true;
                }
            }
            if (!*q) {  // no closing bracket: a plain '['
                if (*n != '[') return false;
                continue;
            }
            if (in == negate) return false;
            p = q;
            continue;
        }
        if (*p != *n) return false;
    }
    return *n == '\0';
}

std::vector<campaign_item> find_recordings(const campaign_setup &setup) {
    const std::string pattern = setup.pattern.empty() ? "*.txt" : setup.pattern;
    std::vector<std::string> names = setup.inputs;
    if (!setup.files_from.empty()) {
        std::string text;
        if (setup.files_from == "-") {
            int ch;
            while ((ch = std::getchar()) != EOF) text.push_back(static_cast<char>(ch));
        } else if (!read_whole_file(setup.files_from, text)) {
            fail_sys(setup.files_from, errno);
        }
        for (const std::string &n : listed(text, setup.null_names, setup.files_from == "-" ? "the standard input" : setup.files_from)) names.push_back(n);
    }
    std::vector<campaign_item> items;
    std::set<std::string> seen;
    std::set<std::pair<std::uint64_t, std::uint64_t>> files;  // the files taken, by their identity
    for (const std::string &n : names) {
        std::vector<campaign_item> found;
        add_input(n, pattern, found);
        for (campaign_item &it : found) {
            if (!seen.insert(it.input).second) continue;
            // One file named twice (./a.txt and a.txt, a link to it) is
            // one recording: converted once, by its first name.
            file_id id{};
            if (it.fault.empty() && identify(it.input.c_str(), &id) && id.index != 0 &&
                !files.insert({id.volume, id.index}).second)
                continue;
            items.push_back(std::move(it));
        }
    }
    give_prefixes(items, setup.out_dir);
    keep_recordings(items, setup.run_options);
    return items;
}
