// What the processor offers the fast paths, asked once at run time.
#pragma once

// Whether this build has the AVX2 code paths and the CPU can run them (AVX2
// and FMA, which every processor with AVX2 has).
bool have_avx2();

// Whether the fast paths take their AVX2 way: have_avx2(), unless the
// environment variable TARNVEL_NO_AVX2 is set to anything but "" or "0"
// (the portable way, for comparing the two and for tests).
bool use_avx2();
