#include "cpu.h"

#include <cstdlib>
#include <cstring>

bool have_avx2() {
#if defined(__x86_64__) && defined(__GNUC__) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

bool use_avx2() {
    static const bool use = [] {
        const char *off = std::getenv("TARNVEL_NO_AVX2");
        return have_avx2() && !(off && *off && std::strcmp(off, "0") != 0);
    }();
    return use;
}
