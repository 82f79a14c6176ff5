// What the processor offers the fast paths: decided in one place. The build
// has the AVX2 paths where the compiler, the target and the floating-point
// evaluation allow them (TARNVEL_AVX2, unless the build option
// TARNVEL_AVX2=OFF takes them out); the run takes them where the CPU has
// AVX2, unless told not to, as one flag set when the program starts.
#pragma once

#include <cfloat>

#if defined(__x86_64__) && defined(__GNUC__) && defined(__BYTE_ORDER__) && \
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && FLT_EVAL_METHOD == 0 && !defined(TARNVEL_NO_AVX2_BUILD)
#define TARNVEL_AVX2 1  // built with the AVX2 paths (used only where the CPU has AVX2)
#else
#define TARNVEL_AVX2 0
#endif

// Whether this build has the AVX2 code paths and the CPU can run them (AVX2
// and FMA, which every processor with AVX2 has).
bool have_avx2();

// Whether the fast paths take their AVX2 way: have_avx2(), unless the
// environment variable TARNVEL_NO_AVX2 is set to anything but "" or "0"
// (the portable way, for comparing the two and for tests). Set once, before
// main; read on every line.
extern const bool avx2_paths;

// The same, as a call.
inline bool use_avx2() { return avx2_paths; }
