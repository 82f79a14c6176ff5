// The campaign's page, NAME.html: one file that needs nothing else (no
// script or style from elsewhere; each plot inside it as a data: image), so
// that it opens offline, from a network share too. At the top what the
// campaign gave and its worst findings; then the table, which a click on a
// column's heading sorts (a few lines of script; without script it reads
// as it is); then a section a recording with its plot and its findings.
// Every text from outside (names, messages, records) is escaped.
#include <algorithm>
#include <cstdlib>

#include "campaign.h"
#include "campaign_rows.h"
#include "say.h"

namespace {

std::string esc(const std::string &s) {
    std::string o;
    for (char ch : s) {
        switch (ch) {
        case '&': o += "&amp;"; break;
        case '<': o += "&lt;"; break;
        case '>': o += "&gt;"; break;
        case '"': o += "&quot;"; break;
        case '\'': o += "&#39;"; break;
        default: o += ch;
        }
    }
    return o;
}

// Adds `in` to the page in base64, a piece at a time through `buf` (kept
// from one plot to the next, so that a campaign of large plots reuses one
// buffer instead of making and copying a string the size of each).
void add_base64(new_file &out, const std::string &in, std::string &buf) {
    static const char k[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    constexpr std::size_t PIECE = 3 * 16384;  // bytes encoded at a time: 64 KiB of text
    const auto *p = reinterpret_cast<const unsigned char *>(in.data());
    for (std::size_t at = 0; at < in.size(); at += PIECE) {
        const std::size_t n = std::min(PIECE, in.size() - at);
        buf.resize((n + 2) / 3 * 4);
        char *o = &buf[0];
        std::size_t i = at;
        for (const std::size_t e = at + n / 3 * 3; i < e; i += 3) {
            const unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
            *o++ = k[v >> 18];
            *o++ = k[(v >> 12) & 63];
            *o++ = k[(v >> 6) & 63];
            *o++ = k[v & 63];
        }
        if (i < at + n) {  // the last piece's last one or two bytes
            unsigned v = p[i] << 16;
            if (i + 1 < at + n) v |= p[i + 1] << 8;
            *o++ = k[v >> 18];
            *o++ = k[(v >> 12) & 63];
            *o++ = i + 1 < at + n ? k[(v >> 6) & 63] : '=';
            *o++ = '=';
        }
        out.add(buf);
    }
}

// The fields of one CSV row (RFC 4180: quoted fields, quotes doubled).
std::vector<std::string> fields(const std::string &line) {
    std::vector<std::string> f(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char ch = line[i];
        if (quoted) {
            if (ch == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                f.back() += '"';
                ++i;
            } else if (ch == '"') {
                quoted = false;
            } else {
                f.back() += ch;
            }
        } else if (ch == '"') {
            quoted = true;
        } else if (ch == ',') {
            f.emplace_back();
        } else if (ch != '\r') {
            f.back() += ch;
        }
    }
    return f;
}

// The rows of a run's table text, split at line ends outside quotes.
std::vector<std::vector<std::string>> rows_of(const std::string &text) {
    std::vector<std::vector<std::string>> out;
    std::string line;
    bool quoted = false;
    for (char ch : text) {
        if (ch == '"') quoted = !quoted;
        if (ch == '\n' && !quoted) {
            out.push_back(fields(line));
            line.clear();
        } else {
            line += ch;
        }
    }
    if (!line.empty()) out.push_back(fields(line));
    return out;
}

const char kStyle[] =
    "body{font-family:system-ui,sans-serif;margin:1em;max-width:100%;color:#222}"
    "table{border-collapse:collapse;font-size:0.85em;display:block;overflow-x:auto}"
    "th,td{border:1px solid #ccc;padding:2px 6px;text-align:right;white-space:nowrap}"
    "th{background:#eee;cursor:pointer;position:sticky;top:0}"
    "td.t,th.t{text-align:left}tr.bad td{background:#fde8e8}tr.mark td{background:#fff6dd}"
    "pre{background:#f6f6f6;padding:0.5em;overflow-x:auto;font-size:0.8em}"
    "img{max-width:100%;height:auto;border:1px solid #ddd}"
    "section{margin-top:2em;border-top:2px solid #ccc}h2,li,p{overflow-wrap:anywhere}";

// Sorting by a click on a heading: numbers as numbers, empty cells last;
// a second click on the same heading turns the order round.
const char kScript[] =
    "document.querySelectorAll('table.campaign th').forEach(function(th,c){"
    "th.addEventListener('click',function(){"
    "var tb=th.closest('table').tBodies[0],rows=Array.from(tb.rows);"
    "var up=th.getAttribute('data-order')!=='up';"
    "th.closest('tr').querySelectorAll('th').forEach(function(h){h.removeAttribute('data-order');});"
    "th.setAttribute('data-order',up?'up':'down');"
    "function key(r){var d=r.cells[c],t=(d.getAttribute('data-v')||d.textContent).trim(),n=parseFloat(t);"
    "if(t==='inf')n=Infinity;if(t==='-inf')n=-Infinity;"
    "return t===''?null:(isNaN(n)||!/^[-+0-9.eEinfa]+$/.test(t))?t:n;}"
    "rows.sort(function(a,b){var x=key(a),y=key(b);if(x===null)return y===null?0:1;if(y===null)return -1;"
    "var r=(typeof x===typeof y)?(x<y?-1:x>y?1:0):(typeof x==='number'?-1:1);return up?r:-r;});"
    "rows.forEach(function(r){tb.appendChild(r);});});});";

}  // namespace

int write_campaign_page(const std::string &name, const std::vector<campaign_item> &items, const std::string &done,
                        bool plots, std::string *failed) {
    std::size_t ok = 0, bad = 0, not_run = 0;
    long long rows = 0;
    double span = 0;
    std::vector<std::string> worst_failed;
    std::vector<std::pair<std::string, std::string>> worst_marked;  // the marks, and the line that says them
    std::string table;
    std::vector<std::string> sections(items.size());  // the sections of those not converted
    const std::vector<std::string> head = fields(kCampaignHeader);
    table += "<table class=\"campaign\" id=\"table\"><thead><tr>";
    // The columns by their names in the header.
    auto col = [&](const char *name) {
        return static_cast<std::size_t>(std::find(head.begin(), head.end(), name) - head.begin());
    };
    const std::size_t c_rows = col("rows"), c_duration = col("duration (s)"), c_gaps = col("gaps"),
                      c_marks = col("marks"), c_channel = col("channel"), c_name = col("name"),
                      c_first_figure = col("duration (s)"), c_last_figure = col("Grms");
    // Text, left-aligned: the file, name, unit, start, band, marks, status, message.
    auto is_text = [&](std::size_t c) {
        return c == 0 || c == c_name || c == col("unit") || c == col("start") || c == col("Grms band (Hz)") ||
               c >= c_marks;
    };
    for (std::size_t c = 0; c < head.size(); ++c) {
        const bool text = is_text(c);
        table += std::string(text ? "<th class=\"t\">" : "<th>") + esc(head[c]) + "</th>";
    }
    table += "</tr></thead><tbody>\n";
    for (std::size_t i = 0; i < items.size(); ++i) {
        const campaign_item &it = items[i];
        const std::string anchor = "rec" + std::to_string(i + 1);
        const std::string link = "<a href=\"#" + anchor + "\">" + esc(it.input) + "</a>";
        if (it.state != campaign_item::ok) {
            const std::string why = !it.fault.empty() ? it.fault : it.message;
            if (it.fault.empty() && it.state != campaign_item::failed)
                ++not_run;
            else
                ++bad;
            if (it.fault.empty() && it.state != campaign_item::failed) {
                // Not converted for the interrupt: no finding of its own.
            } else {
                worst_failed.push_back(link + ": " + esc(why));
            }
            table += "<tr class=\"bad\"><td class=\"t\">" + link + "</td>";
            for (std::size_t c = 1; c + 2 < head.size(); ++c) table += "<td></td>";
            table += std::string("<td class=\"t\">") + status_word(it) +
                     "</td><td class=\"t\">" + esc(why) + "</td></tr>\n";
            sections[i] = "<section id=\"" + anchor + "\"><h2>" + esc(it.input) + "</h2><p>Not converted: " + esc(why) +
                          "</p></section>\n";
            continue;
        }
        ++ok;
        bool counted = false;
        for (const std::vector<std::string> &r : rows_of(it.rows)) {
            if (r.size() != static_cast<std::size_t>(CAMPAIGN_COLUMNS)) continue;
            if (!counted) {
                rows += std::atoll(r[c_rows].c_str());
                if (!r[c_duration].empty()) span += std::atof(r[c_duration].c_str());
                counted = true;
            }
            const bool marked = !r[c_marks].empty() || (r[c_gaps] != "0" && !r[c_gaps].empty());
            if (!r[c_marks].empty())
                worst_marked.emplace_back(r[c_marks], link + ", channel " + esc(r[c_channel]) + " (" + esc(r[c_name]) +
                                                          "): " + esc(r[c_marks]));
            table += marked ? "<tr class=\"mark\">" : "<tr>";
            for (std::size_t c = 0; c < r.size(); ++c) {
                const bool text = is_text(c);
                // The figures shown to 6 digits; the exact value (as in the
                // table file) sorts and shows on pointing at it.
                const bool figure =
                    c >= c_first_figure && c <= c_last_figure && !is_text(c) && !r[c].empty();
                if (text)
                    table += "<td class=\"t\">";
                else if (figure)
                    table += "<td data-v=\"" + esc(r[c]) + "\" title=\"" + esc(r[c]) + "\">";
                else
                    table += "<td>";
                table += c == 0 ? link : figure ? esc(say("%.6g", std::atof(r[c].c_str()))) : esc(r[c]);
                table += "</td>";
            }
            table += "</tr>\n";
        }
    }
    table += "</tbody></table>\n";

    std::string page = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
                       "<title>tarnvel campaign</title><style>";
    page += kStyle;
    page += "</style></head><body>\n<h1>Campaign</h1>\n<p id=\"summary\">";
    page += say("%zu file%s converted, %zu failed", ok, ok == 1 ? "" : "s", bad);
    if (not_run) page += say(", %zu not converted for the interrupt", not_run);
    page += say("; %lld rows, %.6g s recorded.", rows, span);
    if (!done.empty()) page += " <strong>" + esc(done) + "</strong>";
    page += "</p>\n";
    if (!worst_failed.empty() || !worst_marked.empty()) {
        page += "<h2>Findings, worst first</h2><ul id=\"findings\">\n";
        for (const std::string &w : worst_failed) page += "<li>Failed: " + w + "</li>\n";
        // The marks by how much they say against the data: clipped first.
        auto rank = [](const std::string &marks) {
            int r = 0;
            for (const char *m : {"clipped", "not finite", "quiet", "flat"}) {
                if (marks.find(m) != std::string::npos) return r;
                ++r;
            }
            return r;
        };
        std::stable_sort(worst_marked.begin(), worst_marked.end(),
                         [&](const auto &a, const auto &b) { return rank(a.first) < rank(b.first); });
        for (const auto &m : worst_marked) page += "<li>" + m.second + "</li>\n";
        page += "</ul>\n";
    }
    page += table;
    // The sections of the recordings converted, one at a time: a plot is
    // read, written and let go before the next (a campaign's plots together
    // are far larger than the rest).
    new_file out;
    if (!out.open(name)) {
        *failed = name;
        return out.err;
    }
    out.add(page);
    std::string svg, piece;  // a plot as read, and a piece of it in base64: kept from one to the next
    for (std::size_t i = 0; i < items.size(); ++i) {
        const campaign_item &it = items[i];
        if (it.state != campaign_item::ok) {
            out.add(sections[i]);
            continue;
        }
        out.add("<section id=\"rec" + std::to_string(i + 1) + "\"><h2>" + esc(it.input) + "</h2>\n");
        if (plots && read_whole_file(it.prefix + ".svg", svg)) {
            out.add("<p><img alt=\"plot of " + esc(it.input) + "\" src=\"data:image/svg+xml;base64,");
            add_base64(out, svg, piece);
            out.add("\"></p>\n");
        }
        out.add("<pre>" + esc(it.record) + "</pre></section>\n");
    }
    out.add(std::string("<script>") + kScript + "</script>\n</body></html>\n");
    const int err = out.commit();
    if (err) *failed = name;
    return err;
}
