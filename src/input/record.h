// Matching one data line against the record format
//   "+%d:%d:%lf" followed by " %lf" nval times and " \n"
// (clock hours, minutes, seconds; then the millisecond stamp and the data
// columns), exactly as sscanf does with that format.
#pragma once

#include <cstddef>

#include "sizes.h"


// s: the line, ended by a NUL (the line feed may be there or not: the format
// ends in blanks, which match anything or nothing). nval: 1..MAX_FIELDS.
// Stores the stamp and the data values that match into v[0], v[stride], ...
// v[(nval-1)*stride] and leaves the others alone. Returns what sscanf
// returns: the number of conversions done (the three clock fields
// included), or -1 when the line ends before the first conversion. When
// every conversion was done and `rest` is given, *rest is where the last
// one stopped: what the line holds beyond the fields asked for.
int match_record(const char *s, int nval, double *v, std::ptrdiff_t stride = 1, const char **rest = nullptr);

// match_record for a line followed, after its NUL, by at least SCAN_PAD
// (numio.h) more readable bytes: the same result, faster.
int match_record_padded(const char *s, int nval, double *v, std::ptrdiff_t stride = 1,
                        const char **rest = nullptr);

namespace record_detail {

// The two ways match_record_padded works, for tests: value by value, and
// four data values a step with AVX2 (where have_avx2() says the CPU and
// the build have it; else value by value too). match_record_padded takes
// the AVX2 way when use_avx2() says so.
int match_record_padded_scalar(const char *s, int nval, double *v, std::ptrdiff_t stride = 1,
                               const char **rest = nullptr);
int match_record_padded_avx2(const char *s, int nval, double *v, std::ptrdiff_t stride = 1,
                             const char **rest = nullptr);

}  // namespace record_detail
