// The campaign's course: find the recordings, make the folders their
// outputs go to, run them, then the table, the page and the last words.
#include <cstdio>

#include "campaign.h"
#include "fail.h"
#include "platform.h"
#include "say.h"

namespace {

std::string folder_part(const std::string &path) {
    const std::size_t s = path.find_last_of(PATH_SEPARATORS);
    return s == std::string::npos ? "" : path.substr(0, s);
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
    const std::string dir = setup.out_dir.empty() ? "" : setup.out_dir + "/";
    const std::string base = dir + (setup.name.empty() ? "campaign" : setup.name);
    std::string bad;
    int err = write_campaign_table(base + ".csv", items, &bad);
    if (!err) err = write_campaign_page(base + ".html", items, done, &bad);

    for (const campaign_item &it : items)
        if (!it.fault.empty() || it.state == campaign_item::failed)
            std::printf("Failed: %s: %s\n", it.input.c_str(), (it.fault.empty() ? it.message : it.fault).c_str());
    std::printf("%zu of %zu recording%s converted", ok, items.size(), items.size() == 1 ? "" : "s");
    if (failed) std::printf(", %zu failed", failed);
    if (!done.empty()) std::printf(" (%s)", done.c_str());
    std::printf(".\n");
    if (err) {
        std::printf("tarnvel: %s: %s\n", bad.c_str(), error_text(err).c_str());
        return 1;
    }
    std::printf("Campaign table: %s\nCampaign page: %s\n", (base + ".csv").c_str(), (base + ".html").c_str());
    std::fflush(stdout);
    return failed || !whole ? 1 : 0;
}
