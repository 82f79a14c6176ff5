#include "table.h"

#include <cstring>
#include <memory>

#include "fail.h"
#include "decimal.h"
#include "numio.h"
#include "outputs.h"
#include "platform.h"

namespace {

constexpr std::size_t TABLE_BUF = std::size_t{1} << 20;  // bytes of table text buffered
constexpr std::size_t ROW_MAX = (MAX_CHAN + 1) * (FORMAT_SHORTEST_MAX + 1) + 2;  // longest row: 21 numbers, commas, line end

struct {
    std::string name;               // its name, PREFIX.csv (table_file)
    std::FILE *f = nullptr;         // the temporary file (table_start)
    std::unique_ptr<char[]> buf;    // TABLE_BUF bytes of pending text
    std::size_t len = 0;            // bytes pending
} table;

int flush_table() {
    if (table.len == 0) return 0;
    const int err = write_bytes(table.f, table.buf.get(), table.len);
    if (err == 0) table.len = 0;
    return err;
}

// Splits at blanks and tabs (and a line end).
std::vector<std::string> words_of(const std::string &line) {
    std::vector<std::string> w;
    std::size_t at = 0;
    for (;;) {
        at = line.find_first_not_of(" \t\r\n", at);
        if (at == std::string::npos) break;
        const std::size_t z = line.find_first_of(" \t\r\n", at);
        w.push_back(line.substr(at, z == std::string::npos ? std::string::npos : z - at));
        at = z;
    }
    return w;
}

}  // namespace

std::vector<std::string> channel_names(int nch, const std::vector<std::string> &given, const std::string &header,
                                       bool *named) {
    *named = true;
    if (!given.empty()) return given;
    std::vector<std::string> w = words_of(header);
    std::vector<std::string> names;
    if (static_cast<int>(w.size()) == nch + 2) {
        for (int k = 1; k <= nch; ++k) {
            std::string n = w[static_cast<std::size_t>(k) + 1];
            // "A1(V)": the unit of the reading, which the table's is not.
            const std::size_t open = n.find('(');
            if (open != std::string::npos && open > 0 && n.back() == ')') n.erase(open);
            names.push_back(n);
        }
        return names;
    }
    *named = false;
    for (int k = 1; k <= nch; ++k) names.push_back("ch" + std::to_string(k));
    return names;
}

const char *unit_fault(const std::string &u) {
    if (u.empty()) return "a unit is not empty";
    if (u.size() > 16) return "a unit is at most 16 characters";
    for (char ch : u)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f || ch == ' ' || ch == '"' || ch == '<' || ch == '>' ||
            ch == '&' || ch == '(' || ch == ')')
            return "a unit holds no blank, control character, quote, parenthesis, <, > or &";
    return nullptr;
}

std::vector<std::string> channel_units(int nch, const std::vector<std::string> &given, const std::string &header) {
    if (given.size() == 1) return std::vector<std::string>(static_cast<std::size_t>(nch), given[0]);
    if (!given.empty()) return given;
    std::vector<std::string> units(static_cast<std::size_t>(nch), "G");
    const std::vector<std::string> w = words_of(header);
    if (static_cast<int>(w.size()) != nch + 2) return units;
    for (int k = 1; k <= nch; ++k) {
        const std::string &n = w[static_cast<std::size_t>(k) + 1];
        const std::size_t open = n.find('(');
        if (open == std::string::npos || open == 0 || n.back() != ')') continue;
        const std::string u = n.substr(open + 1, n.size() - open - 2);
        // A voltage is the reading's own unit, which the scale turns into
        // the channel's: it says nothing of the latter.
        static const char *const volts[] = {"V", "v", "mV", "uV", "\xc2\xb5V", "\xce\xbcV", "kV", "volt", "volts", "Volt", "Volts"};
        bool volt = false;
        for (const char *v : volts) volt = volt || u == v;
        if (!volt && !unit_fault(u)) units[static_cast<std::size_t>(k - 1)] = u;
    }
    return units;
}

namespace {

// A field as RFC 4180 writes it: `lead` (any text) then `rest` (a text
// of the program's own that needs no quotes). A lead that a spreadsheet
// would take for a formula (one that begins with = + - @, a tab or a
// carriage return) is kept as text by a leading apostrophe, in quotes.
std::string field(const std::string &lead, const std::string &rest) {
    const bool formula = !lead.empty() && std::strchr("=+-@\t\r", lead[0]) != nullptr;
    std::string f = formula ? "'" + lead : lead;
    f.append(rest);
    if (!formula && lead.find_first_of(",\" \t\r\n") == std::string::npos) return f;
    std::string q = "\"";
    for (char ch : f) {
        if (ch == '"') q.push_back('"');
        q.push_back(ch);
    }
    q.push_back('"');
    return q;
}

}  // namespace

std::string header_field(const std::string &name, const char *unit) {
    return field(name, " (" + std::string(unit) + ")");
}

std::string text_field(const std::string &text) { return field(text, ""); }

namespace {

void table_start(const std::vector<std::string> &names, const std::vector<std::string> &units) {
    table.f = output_create(table.name);
    table.buf.reset(new char[TABLE_BUF]);
    table.len = 0;
    std::string head = header_field("time", "s");
    for (std::size_t k = 0; k < names.size(); ++k) head.append(",").append(header_field(names[k], units[k].c_str()));
    head.append(LINE_END);
    if (int err = write_bytes(table.f, head.data(), head.size())) fail_sys(table.name, err);
}

// The table's numbers: each value the product of the reading and its
// factor as written (decimal_product), and a counted time (record number x
// interval, no stamp added) likewise; a time from the stamps as it is.
struct table_numbers {
    std::vector<double> scale;       // [k] channel k's factor
    std::vector<short_decimal> sd;   // [k] ... as the decimal it was written as
    bool counted = false;            // the time column is n x dt
    double dt = 0.0;                 // ... dt, s
    short_decimal dt_decimal{};      // ... as a decimal
};

int table_rows(const batch &b, const table_numbers &tn) {
    const std::vector<double> &scale = tn.scale;
    const std::vector<short_decimal> &sd = tn.sd;
    const int nch = static_cast<int>(scale.size()) - 1;
    for (int r = 0; r < b.n; ++r) {
        if (TABLE_BUF - table.len < ROW_MAX)
            if (int err = flush_table()) return err;
        char *p = table.buf.get() + table.len;
        p = format_shortest(p, tn.counted ? decimal_product(static_cast<double>(b.row0 + r), tn.dt, tn.dt_decimal)
                                          : b.time[r]);
        for (int k = 1; k <= nch; ++k) {
            *p++ = ',';
            const std::size_t kk = static_cast<std::size_t>(k);
            p = format_shortest(p, decimal_product(b.val[k][r], scale[kk], sd[kk]));
        }
        std::memcpy(p, LINE_END, LINE_END_LEN);
        table.len = static_cast<std::size_t>(p + LINE_END_LEN - table.buf.get());
    }
    return 0;
}

void table_close() {
    if (int err = flush_table()) fail_sys(table.name, err);
    std::FILE *f = table.f;
    table.f = nullptr;
    output_close(f);
}

struct table_feed : sink {
    std::vector<std::string> heads;  // the channels' names for the header row
    void names(std::vector<std::string> &out) const override { out.push_back(table.name); }
    table_numbers tn;                // (begin, timed)
    void begin(const recording &r) override {
        tn = {};
        tn.scale = r.scale;
        for (double s : tn.scale) tn.sd.push_back(decimal_of(s));
        table_start(heads, r.units);
    }
    void timed(const time_column &t) override {
        tn.counted = !t.stamps && !t.from_stamp && t.dt > 0.0;
        tn.dt = t.dt;
        tn.dt_decimal = decimal_of(t.dt);
    }
    int rows(const batch &b, const std::string **failed) override {
        const int err = table_rows(b, tn);
        if (err) *failed = &table.name;
        return err;
    }
    void finish() override { table_close(); }
};

}  // namespace

std::unique_ptr<sink> table_file(const std::string &name, const std::vector<std::string> &heads) {
    table.name = name;
    auto t = std::make_unique<table_feed>();
    t->heads = heads;
    return t;
}
