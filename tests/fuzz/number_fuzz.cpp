// Fuzz target: the number reader against sscanf("%lf%n") and ("%d%n") on the
// input as text (also when it only finds the end, as for the clock), the
// real answers against strtod and sscanf together, and the number printer
// against snprintf("%lf") on its first eight bytes as a double.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "answers.h"
#include "numio.h"

static std::uint64_t bits(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    const char *s = text.c_str();

    double ref = -7.25, got = -7.25;
    int n = -1;
    int rc = std::sscanf(s, "%lf%n", &ref, &n);
    const char *end = nullptr;
    int mine = scan_lf(s, &got, &end);
    if (mine != (rc == EOF ? -1 : rc) || bits(got) != bits(ref) || (rc == 1 && end - s != n)) {
        std::fprintf(stderr, "scan_lf: %d %a %td, C library %d %a %d\n", mine, got, end ? end - s : -1, rc, ref, n);
        std::abort();
    }

    const char *end2 = nullptr;
    if (scan_lf<false>(s, nullptr, &end2) != mine || (mine == 1 && end2 != end)) {
        std::fprintf(stderr, "scan_lf<false>: ends elsewhere than scan_lf\n");
        std::abort();
    }

    // The reader of padded text: digits after the NUL must not be taken.
    {
        std::vector<char> t(s, s + std::strlen(s) + 1);
        for (int i = 0; i < SCAN_PAD; ++i) t.push_back("1.234567 -2.345678 3.456789 -4.567890 5.678901 6.789012e-01 7.8e+01 "[i % 68]);
        double pv = -7.25;
        const auto kept = scan_lf_padded(t.data(), &pv);
        const auto dropped = scan_lf_padded<false>(t.data(), nullptr);
        if (kept.r != mine || dropped.r != mine || bits(pv) != bits(got) ||
            (mine == 1 && (kept.end - t.data() != end - s || dropped.end != kept.end))) {
            std::fprintf(stderr, "scan_lf_padded: %d %a, scan_lf %d %a\n", kept.r, pv, mine, got);
            std::abort();
        }
    }

    // A real answer: the whole word read by strtod and by sscanf.
    {
        char *e = nullptr;
        const double d = std::strtod(s, &e);
        int wn = -1;
        double sv;
        const bool ok = *s && *e == '\0' && std::sscanf(s, "%lf%n", &sv, &wn) == 1 &&
                        static_cast<std::size_t>(wn) == text.size();
        double mine_v = -7.25;
        if (parse_real(text, mine_v) != ok || (ok && bits(mine_v) != bits(d))) {
            std::fprintf(stderr, "parse_real: %a, C library %d %a\n", mine_v, ok, d);
            std::abort();
        }
    }

    int iref = 0;
    n = -1;
    rc = std::sscanf(s, "%d%n", &iref, &n);
    end = nullptr;
    mine = scan_d(s, &end);
    if (mine != (rc == EOF ? -1 : rc) || (rc == 1 && end - s != n)) {
        std::fprintf(stderr, "scan_d: %d, C library %d\n", mine, rc);
        std::abort();
    }

    if (size >= 8) {
        double x;
        std::memcpy(&x, data, sizeof x);
        char a[FORMAT_LF_MAX + 8], b[FORMAT_LF_MAX + 8];
        const int na = std::snprintf(a, sizeof a, "%lf", x);
        char *e = format_lf(b, x);
        if (std::string(a, na) != std::string(b, static_cast<std::size_t>(e - b))) {
            std::fprintf(stderr, "format_lf(%a): %s, C library %s\n", x, std::string(b, static_cast<std::size_t>(e - b)).c_str(), a);
            std::abort();
        }
    }
    return 0;
}
