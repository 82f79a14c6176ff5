// XML escaping of the texts that go into the plot's document: the input's
// name, the channels' names and marks, the summary's numbers.
#include "plot_internal.h"

#include <cstdint>
#include <string>

namespace plot_detail {

// Text for XML: & < > " ' escaped, bytes that are not UTF-8 (or are a
// character XML does not allow) shown as U+FFFD.
std::string xml(const std::string &in) {
    std::string o;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(in.data());
    const std::size_t n = in.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned c = p[i];
        if (c < 0x80) {
            switch (c) {
            case '&': o += "&amp;"; break;
            case '<': o += "&lt;"; break;
            case '>': o += "&gt;"; break;
            case '"': o += "&quot;"; break;
            case '\'': o += "&apos;"; break;
            default:
                if (c < 0x20 && c != '\t') o += "\xEF\xBF\xBD";
                else o += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        // A sequence of 2 to 4 bytes, shortest form, no surrogates, at most U+10FFFF.
        int len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        bool ok = len > 0 && i + len <= n;
        std::uint32_t cp = ok ? (c & (0x7F >> len)) : 0;
        for (int j = 1; ok && j < len; ++j) {
            if ((p[i + j] & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (p[i + j] & 0x3F);
        }
        if (ok) {
            const std::uint32_t least[5] = {0, 0, 0x80, 0x800, 0x10000};
            ok = cp >= least[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) && cp != 0xFFFE && cp != 0xFFFF;
        }
        if (ok) {
            o.append(in, i, len);
            i += len;
        } else {
            o += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return o;
}

}  // namespace plot_detail
