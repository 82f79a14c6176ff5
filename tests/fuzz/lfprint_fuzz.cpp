// Fuzz target: the channel-line printers against snprintf("%lf"). The input
// is read as doubles, eight bytes each: the first is the scale factor, the
// rest a column of raw values. Each product is printed alone and the column
// as lines, one value at a time and (where the CPU has it) four a step.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lfprint.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::size_t n = size / 8;
    if (n == 0) return 0;
    std::vector<double> v(n);
    std::memcpy(v.data(), data, n * 8);
    const double scale = v[0];
    const int rows = static_cast<int>(n - 1);
    const double *raw = v.data() + 1;

    // Times of a few lengths, as the writer makes them.
    std::vector<char> times;
    std::vector<unsigned> tpos;
    std::string want;
    char b[FORMAT_LF_MAX + 8];
    for (int r = 0; r < rows; ++r) {
        tpos.push_back(static_cast<unsigned>(times.size()));
        const std::string t = std::string(" ") + std::string(b, format_lf(b, r % 3 ? r * 0.0002 : raw[r])) + " ";
        times.insert(times.end(), t.begin(), t.end());
        // As the plain C program multiplies on x86: the scale's NaN when both are.
        const double x = scale != scale ? scale : scale * raw[r];
        const int len = std::snprintf(b, sizeof b, "%lf", x);
        const std::string ref(b, static_cast<std::size_t>(len));
        char *e = print_lf(b, x);
        if (std::string(b, e) != ref) {
            std::fprintf(stderr, "print_lf(%a): %s, C library %s\n", x, std::string(b, e).c_str(), ref.c_str());
            std::abort();
        }
        want += t + ref + LINE_END;
    }
    tpos.push_back(static_cast<unsigned>(times.size()));
    times.resize(times.size() + 16, '~');
    const lf_column col = {times.data(), tpos.data(), raw, scale, rows};

    using printer = int (*)(const lf_column &, int, char **, const char *);
    for (printer p : {lfprint_detail::print_column_scalar, lfprint_detail::print_column_avx2}) {
        if (p == lfprint_detail::print_column_avx2 && !have_avx2()) continue;
        std::vector<char> buf(100 + LF_COLUMN_ROOM);  // fills after 100 bytes
        std::string got;
        for (int r = 0; r < rows;) {
            char *o = buf.data();
            r = p(col, r, &o, buf.data() + 100);
            got.append(buf.data(), o);
        }
        if (got != want) {
            std::fprintf(stderr, "column of %d rows, scale %a (%s way):\n%s\nC library:\n%s\n", rows, scale,
                         p == lfprint_detail::print_column_scalar ? "scalar" : "AVX2", got.c_str(), want.c_str());
            std::abort();
        }
    }
    return 0;
}
