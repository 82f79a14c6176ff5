// The campaign's course: find the recordings, make the folders their
// outputs go to, run them, then the table, the page and the last words.
#include <algorithm>
#include <cstdio>

#include "campaign.h"
#include "campaign_rows.h"
#include "fail.h"
#include "platform.h"
#include "say.h"

namespace {

std::string folder_part(const std::string &path) {
    const std::size_t s = path.find_last_of(PATH_SEPARATORS);
    return s == std::string::npos ? "" : path.substr(0, s);
}

std::string last_part(const std::string &path) {
    const std::size_t s = path.find_last_of(PATH_SEPARATORS);
    return s == std::string::npos ? path : path.substr(s + 1);
}

// Whether two folders ("" the current one) are one.
bool same_folder(const std::string &a, const std::string &b) {
    file_id x{}, y{};
    return identify(a.empty() ? "." : a.c_str(), &x) && identify(b.empty() ? "." : b.c_str(), &y) && same_file(x, y);
}

// Whether the file `name` is a campaign's table or page, by its first bytes.
bool campaign_output(const std::string &name) {
    std::string head;
    if (!read_head(name, head)) return false;
    return head.rfind(kCampaignHeader, 0) == 0 ||
           (head.rfind("<!DOCTYPE html>", 0) == 0 && head.find("<title>tarnvel campaign</title>") != std::string::npos);
}

// The recording that the campaign's table or page `file` would replace:
// a recording itself, or the table a recording's run writes (--csv).
// Empty when none.
std::string replaced_by(const std::string &file, const std::vector<campaign_item> &items, bool tables) {
    file_id f{};
    const bool exists = identify(file.c_str(), &f);
    for (const campaign_item &it : items) {
        file_id in{};
        if (exists && identify(it.input.c_str(), &in) && same_file(f, in)) return it.input;
        if (tables && it.fault.empty() && last_part(it.prefix) + ".csv" == last_part(file) &&
            same_folder(folder_part(it.prefix), folder_part(file)))
            return it.input + "'s table " + it.prefix + ".csv";
    }
    return "";
}

}  // namespace

int run_campaign(const campaign_setup &setup) {
    std::vector<campaign_item> items = find_recordings(setup);
    if (items.empty()) {
        std::printf("tarnvel: no recording found (the folders hold no file named %s)\n",
                    setup.pattern.empty() ? "*.txt" : setup.pattern.c_str());
        return 1;
    }
    if (!setup.out_dir.empty())
        for (campaign_item &it : items) {
            if (!it.fault.empty()) continue;
            if (int err = make_folders(folder_part(it.prefix))) it.fault = folder_part(it.prefix) + ": " + error_text(err);
        }
    // The table and the page never replace a recording, nor a recording's
    // own table: nothing is done then.
    const std::string dir = setup.out_dir.empty() ? "" : setup.out_dir + "/";
    const std::string base = dir + (setup.name.empty() ? "campaign" : setup.name);
    const bool tables =
        std::find(setup.run_options.begin(), setup.run_options.end(), "--csv") != setup.run_options.end();
    for (const char *ext : {".csv", ".html"}) {
        // This campaign's earlier table or page, found in a folder taken
        // with a wide --pattern, is no recording: it is left out, and replaced.
        file_id own{};
        if (identify((base + ext).c_str(), &own) && campaign_output(base + ext))
            items.erase(std::remove_if(items.begin(), items.end(),
                                       [&](const campaign_item &it) {
                                           file_id in{};
                                           return identify(it.input.c_str(), &in) && same_file(own, in);
                                       }),
                        items.end());
        const std::string what = replaced_by(base + ext, items, tables && std::string(ext) == ".csv");
        if (!what.empty()) {
            std::printf("tarnvel: the campaign's %s %s would replace %s; nothing was converted (choose another"
                        " name with --campaign)\n",
                        std::string(ext) == ".csv" ? "table" : "page", (base + ext).c_str(), what.c_str());
            return 1;
        }
    }
    // The table and the page can be written (their folder, their names'
    // length): found now, not after every recording is converted.
    if (int err = make_folders(setup.out_dir)) {
        std::printf("tarnvel: %s: %s\n", setup.out_dir.c_str(), error_text(err).c_str());
        return 1;
    }
    for (const char *ext : {".csv", ".html"}) {
        const std::string tmp = base + ext + ".tmp-" + std::to_string(process_number());
        if (int err = may_create(tmp)) {
            std::printf("tarnvel: %s: %s; nothing was converted\n", (base + ext).c_str(), error_text(err).c_str());
            return 1;
        }
    }
    const std::string scratch = scratch_folder();
    if (scratch.empty()) fail("no folder for the campaign's scratch files could be made");
    catch_interrupt();
    std::printf("Campaign: %zu recording%s\n", items.size(), items.size() == 1 ? "" : "s");
    std::fflush(stdout);
    const bool whole = run_recordings(items, setup, scratch);
    remove_folder(scratch);

    std::size_t ok = 0, failed = 0;
    for (const campaign_item &it : items) {
        if (it.state == campaign_item::ok)
            ++ok;
        else if (!it.fault.empty() || it.state == campaign_item::failed)
            ++failed;
    }
    const std::string done = whole ? "" : say("interrupted after %zu of %zu", ok + failed, items.size());
    std::string bad;
    int err = write_campaign_table(base + ".csv", items, &bad);
    const bool plots =
        std::find(setup.run_options.begin(), setup.run_options.end(), "--no-plot") == setup.run_options.end();
    if (!err) err = write_campaign_page(base + ".html", items, done, plots, &bad);

    for (const campaign_item &it : items)
        if (!it.fault.empty() || it.state == campaign_item::failed)
            std::printf("Failed: %s: %s\n", shown_name(it.input).c_str(), (it.fault.empty() ? it.message : it.fault).c_str());
    std::printf("%zu of %zu recording%s converted", ok, items.size(), items.size() == 1 ? "" : "s");
    if (failed) std::printf(", %zu failed", failed);
    if (!done.empty()) std::printf(" (%s)", done.c_str());
    std::printf(".\n");
    if (err) {
        std::printf("tarnvel: %s: %s\n", bad.c_str(), error_text(err).c_str());
        return 1;
    }
    std::printf("Campaign table: %s\nCampaign page: %s\n", (base + ".csv").c_str(), (base + ".html").c_str());
    // Standard output that could not be written lost the report: said on
    // standard error, and the campaign has not ended well.
    if (const int err = stdout_error()) {
        std::fprintf(stderr, "tarnvel: standard output: %s (the table and the page were written)\n",
                     error_text(err).c_str());
        return 1;
    }
    return failed || !whole ? 1 : 0;
}
