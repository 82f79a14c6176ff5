// Text fitted to a terminal's width: a line too long for it is broken at
// its last blank that fits, never inside a word, so that a number or a file
// name is never cut in two by the terminal's own wrapping.
#pragma once

#include <string>

// Every line of `text` longer than cols - 1 broken between words, its
// continuations indented as the line was; a word longer than that alone on
// its line, whole. cols 0 (no terminal) or too small: the text as it is.
inline std::string fit_to_width(const std::string &text, int cols) {
    const std::size_t limit = cols > 20 ? static_cast<std::size_t>(cols - 1) : 0;
    if (limit == 0) return text;
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        const bool nl = end != std::string::npos;
        if (!nl) end = text.size();
        std::string line = text.substr(at, end - at);
        const std::size_t indent = line.find_first_not_of(' ') == std::string::npos ? 0 : line.find_first_not_of(' ');
        while (line.size() > limit) {
            // The last blank past the indent at which the line fits.
            std::size_t cut = line.rfind(' ', limit);
            if (cut == std::string::npos || cut <= indent) {
                cut = line.find(' ', limit);  // a long word: whole, on its own
                if (cut == std::string::npos) break;
            }
            std::size_t rest = line.find_first_not_of(' ', cut);
            if (rest == std::string::npos) break;  // only blanks after it
            out.append(line, 0, cut).append("\n");
            line = std::string(indent, ' ') + line.substr(rest);
        }
        out += line;
        if (nl) out += '\n';
        at = end + 1;
    }
    return out;
}
