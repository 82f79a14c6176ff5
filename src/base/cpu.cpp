/*
 * Decides once, during static initialisation, whether the AVX2 paths run: only when built in,
 * supported by the CPU, and not switched off by TARNVEL_NO_AVX2.
 */
#include "cpu.h"

#include <cstdlib>
#include <cstring>

bool have_avx2() {
#if TARNVEL_AVX2
    __builtin_cpu_init();  // may run before the library's own constructors
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

const bool avx2_paths = [] {
    const char *off = std::getenv("TARNVEL_NO_AVX2");
    // An unset variable, like one set to "" or "0", leaves the choice to have_avx2().
    return have_avx2() && !(off && *off && std::strcmp(off, "0") != 0);
}();
