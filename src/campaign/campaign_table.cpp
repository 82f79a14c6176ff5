// The campaign's table, NAME.csv: the header, then each recording's rows as
// its run wrote them, or for one that gave none a row that says why. Rows
// of several campaigns join under one header (the same columns always).
#include <cerrno>
#include <cstdio>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "campaign.h"
#include "campaign_rows.h"
#include "platform.h"
#include "say.h"
#include "table.h"

bool read_whole_file(const std::string &name, std::string &out) {
    int err = 0;
    std::FILE *f = open_input(name, &err);
    if (!f) {
        errno = err;
        return false;
    }
    out.clear();
    char b[65536];
    for (;;) {
        const long n = read_bytes(f, b, sizeof b, &err);
        if (n < 0) {
            std::fclose(f);
            errno = err;
            return false;
        }
        if (n == 0) break;
        out.append(b, static_cast<std::size_t>(n));
    }
    std::fclose(f);
    return true;
}

bool read_head(const std::string &name, std::string &out) {
    int err = 0;
    std::FILE *f = open_input(name, &err);
    if (!f) return false;
    char b[512];
    const long n = read_bytes(f, b, sizeof b, &err);
    std::fclose(f);
    out.assign(b, n > 0 ? static_cast<std::size_t>(n) : 0);
    return true;
}

std::string file_checksum(const std::string &name) {
    // Only a regular file: a pipe's open would wait for a writer.
    file_id id{};
    if (!identify(name.c_str(), &id) || !id.regular) return "";
    int err = 0;
    std::FILE *f = open_input(name, &err);
    if (!f) return "";
    XXH3_state_t *st = XXH3_createState();
    XXH3_64bits_reset(st);
    static char b[1 << 16];
    bool ok = true;
    for (;;) {
        const long n = read_bytes(f, b, sizeof b, &err);
        if (n < 0) ok = false;
        if (n <= 0) break;
        XXH3_64bits_update(st, b, static_cast<std::size_t>(n));
    }
    const unsigned long long h = XXH3_64bits_digest(st);
    XXH3_freeState(st);
    std::fclose(f);
    return ok ? say("%016llx", h) : "";
}

bool new_file::open(const std::string &final_name) {
    name = final_name;
    tmp = name + ".tmp-" + std::to_string(process_number());
    remove_file(tmp.c_str());
    f = create_new(tmp, &err);
    return f != nullptr;
}

void new_file::add(const std::string &text) {
    if (f && !err) err = write_bytes(f, text.data(), text.size());
}

int new_file::commit() {
    if (!f) return err;
    if (std::fclose(f) != 0 && !err) err = EIO;
    f = nullptr;
    bool held = false;
    if (!err) err = replace_file(tmp, name, &held);
    if (err) remove_file(tmp.c_str());
    return err;
}

int write_whole_file(const std::string &name, const std::string &text) {
    new_file f;
    if (!f.open(name)) return f.err;
    f.add(text);
    return f.commit();
}

const char *status_word(const campaign_item &it) {
    if (!it.fault.empty()) return "failed";
    switch (it.state) {
    case campaign_item::ok: return "ok";
    case campaign_item::interrupted: return "interrupted";
    case campaign_item::not_run: return "not run";
    default: return "failed";
    }
}

int write_campaign_table(const std::string &name, const std::vector<campaign_item> &items, std::string *failed) {
    std::string t = std::string(kCampaignHeader) + LINE_END;
    for (const campaign_item &it : items) {
        if (it.state == campaign_item::ok) {
            // The run's rows end with a line feed; the table with the
            // platform's line end.
            for (char ch : it.rows) {
                if (ch == '\n')
                    t += LINE_END;
                else
                    t += ch;
            }
            continue;
        }
        const char *status = status_word(it);
        const std::string why = !it.fault.empty() ? it.fault : it.message;
        // file, checksum, then the figures left empty, the status and why.
        t += text_field(it.input) + "," + file_checksum(it.input);
        t += std::string(CAMPAIGN_COLUMNS - 3 - 1, ',');
        t += std::string(",") + status + "," + text_field(why) + LINE_END;
    }
    const int err = write_whole_file(name, t);
    if (err) *failed = name;
    return err;
}
