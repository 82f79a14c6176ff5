// How a name is written where a person or a shell reads it back: on one
// line, quoted for a POSIX shell where it needs it.
#include "quote.h"

#include <cctype>

bool is_control(char ch) {
    const unsigned char u = static_cast<unsigned char>(ch);
    return u < 0x20 || u == 0x7f;
}

void append_octal(std::string &out, char ch) {
    const unsigned char u = static_cast<unsigned char>(ch);
    out += '\\';
    out += static_cast<char>('0' + (u >> 6));
    out += static_cast<char>('0' + ((u >> 3) & 7));
    out += static_cast<char>('0' + (u & 7));
}

std::string option_text(const std::string &s) {
    // Control characters (a line feed, a carriage return...) would break
    // the line the text is written on: they go in $'...' as escapes.
    bool control = false;
    for (char ch : s) control = control || is_control(ch);
    if (control) {
        std::string q = "$'";
        for (char ch : s) {
            if (ch == '\\' || ch == '\'') {
                q.append("\\").push_back(ch);
            } else if (ch == '\n') {
                q += "\\n";
            } else if (ch == '\r') {
                q += "\\r";
            } else if (ch == '\t') {
                q += "\\t";
            } else if (is_control(ch)) {
                append_octal(q, ch);
            } else {
                q += ch;
            }
        }
        return q + "'";
    }
    bool plain = !s.empty();
    for (char ch : s)
        if (!(std::isalnum(static_cast<unsigned char>(ch)) || std::string("-_./,:=+@%").find(ch) != std::string::npos))
            plain = false;
    if (plain) return s;
    std::string q = "'";
    for (char ch : s) q += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return q + "'";
}
