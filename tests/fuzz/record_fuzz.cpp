// Fuzz target: the record matcher, plain and on padded text (value by value
// and four at a time), against sscanf
// with the record format. First byte: how many values follow the clock
// (1..21); the rest: the line.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "numio.h"
#include "record.h"

static std::uint64_t bits(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) return 0;
    const int nval = 1 + data[0] % MAX_FIELDS;
    const std::string line(reinterpret_cast<const char *>(data) + 1, size - 1);  // a C string up to any NUL

    std::string fmt = "+%d:%d:%lf";
    for (int k = 0; k < nval; ++k) fmt += " %lf";
    fmt += " \n";
    double ref[MAX_FIELDS], got[MAX_FIELDS];
    for (int k = 0; k < MAX_FIELDS; ++k) ref[k] = got[k] = -7.25;
    int h, m;
    double s, *r = ref;
    const int rc = std::sscanf(line.c_str(), fmt.c_str(), &h, &m, &s, r, r + 1, r + 2, r + 3, r + 4, r + 5, r + 6,
                               r + 7, r + 8, r + 9, r + 10, r + 11, r + 12, r + 13, r + 14, r + 15, r + 16, r + 17,
                               r + 18, r + 19, r + 20);
    const int mine = match_record(line.c_str(), nval, got);
    if (mine != rc) {
        std::fprintf(stderr, "count %d, C library %d\n", mine, rc);
        std::abort();
    }
    for (int k = 0; k < nval; ++k)
        if (bits(got[k]) != bits(ref[k])) {
            std::fprintf(stderr, "field %d: %a, C library %a\n", k, got[k], ref[k]);
            std::abort();
        }

    // The same line with more values after its NUL, which the padded reader
    // may look at but must not take; the values a column apart.
    std::vector<char> t(line.c_str(), line.c_str() + std::strlen(line.c_str()) + 1);
    for (int i = 0; i < SCAN_PAD; ++i) t.push_back("1.234567 -2.345678 3.456789 -4.567890 5.678901 6.789012e-01 7.8e+01 "[i % 68]);
    const char *rest = nullptr;
    match_record(line.c_str(), nval, got, 1, &rest);
    for (auto way : {record_detail::match_record_padded_scalar, record_detail::match_record_padded_avx2}) {
        const char *how = way == record_detail::match_record_padded_scalar ? "padded" : "padded, AVX2";
        double col[MAX_FIELDS * 2];
        for (double &x : col) x = -7.25;
        const char *rest_p = nullptr;
        const int padded = way(t.data(), nval, col, 2, &rest_p);
        if (padded != rc) {
            std::fprintf(stderr, "%s: count %d, C library %d\n", how, padded, rc);
            std::abort();
        }
        for (int k = 0; k < nval; ++k)
            if (bits(col[2 * k]) != bits(ref[k])) {
                std::fprintf(stderr, "%s: field %d: %a, C library %a\n", how, k, col[2 * k], ref[k]);
                std::abort();
            }
        if (rc == nval + 3 && rest_p - t.data() != rest - line.c_str()) {
            std::fprintf(stderr, "%s: the rest starts elsewhere\n", how);
            std::abort();
        }
    }
    return 0;
}
