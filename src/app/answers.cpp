#include "answers.h"

#include "numio.h"

#include <climits>

namespace {

const answer_bytes *source = nullptr;  // read_answers_from

int next(std::FILE *f) { return source ? source->get() : std::getc(f); }
void back(int c, std::FILE *f) {
    if (source)
        source->unget();
    else
        std::ungetc(c, f);
}

// A character from getc, EOF included (which is no blank).
bool is_space(int c) { return c != EOF && numio_detail::is_space(static_cast<char>(c)); }

bool first = true;        // nothing has been read yet
bool began_line = false;  // the last answer read is the first on its line

int skip_blanks(std::FILE *f) {
    int c;
    bool line_end = first;
    first = false;
    while (is_space(c = next(f)))
        if (c == '\n') line_end = true;
    began_line = line_end;
    return c;
}

}  // namespace

void read_answers_from(const answer_bytes *s) { source = s; }

std::optional<std::string> read_word(std::FILE *f) {
    int c = skip_blanks(f);
    if (c == EOF) return std::nullopt;
    std::string w;
    while (c != EOF && !is_space(c)) {
        w += static_cast<char>(c);
        c = next(f);
    }
    if (c != EOF) back(c, f);
    return w;
}

bool first_on_line() { return began_line; }

std::string rest_of_line(std::FILE *f) {
    std::string r;
    for (int c = next(f); c != EOF && c != '\n'; c = next(f)) r += static_cast<char>(c);
    if (!r.empty() && r.back() == '\r') r.pop_back();
    first = true;  // the next answer begins a line
    return r;
}

void skip_line(std::FILE *f) {
    if (first) return;  // the line is already read, its end included
    for (int c = next(f); c != EOF && c != '\n'; c = next(f)) {
    }
    first = true;  // the next answer begins a line
}

int next_on_line(std::FILE *f) {
    int c;
    do c = next(f); while (c == ' ' || c == '\t');
    if (c == EOF) return 0;
    back(c, f);
    return c == '\n' || c == '\r' ? 0 : c;
}

bool read_long(std::FILE *f, std::int64_t &out, std::string *text) {
    int c = skip_blanks(f);
    bool neg = false;
    std::string typed;
    if (c == '+' || c == '-') {
        neg = c == '-';
        typed += static_cast<char>(c);
        c = next(f);
    }
    if (c < '0' || c > '9') {
        if (c != EOF) back(c, f);
        return false;
    }
    std::uint64_t v = 0;
    const std::uint64_t lim = neg ? std::uint64_t{1} << 63 : INT64_MAX;
    for (; c >= '0' && c <= '9'; c = next(f)) {
        if (text) typed += static_cast<char>(c);
        const unsigned d = static_cast<unsigned>(c - '0');
        v = (v > (lim - d) / 10) ? lim : v * 10 + d;
    }
    if (c != EOF) back(c, f);
    out = neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
    if (text) *text = typed;
    return true;
}

bool parse_real(const std::string &word, double &out) {
    const char *s = word.c_str();
    const char *const stop = s + word.size();
    while (numio_detail::is_space(*s)) ++s;
    if (*s == '\0') return false;
    // scanf must take the whole word, and strtod read all of what it took.
    const char *end = nullptr, *value_end = nullptr;
    double v;
    if (!numio_detail::scan_lf_general(s, &v, &end, &value_end) || end != stop || value_end != stop) return false;
    out = v;
    return true;
}
