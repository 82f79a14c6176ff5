// Four doubles at a time, for the spectra's loops: GCC's vector extension,
// AVX registers where a function is built for AVX2, pairs of SSE2 registers
// in the plain build; the same operations either way, so both builds give
// the same numbers. Private to src/spectra/.
#pragma once

typedef double v4 __attribute__((vector_size(32)));
typedef double v4u __attribute__((vector_size(32), aligned(8), may_alias));  // at any double's address

// (Macros, not functions: a function taking or giving a v4 by value would
// change the ABI in the plain build.) A load is a value, copied out: a
// const v4 & bound to the place itself would take it to be 32-byte aligned.
#define load(p) (static_cast<v4>(*reinterpret_cast<const v4u *>(p)))
#define store(p, v) (*reinterpret_cast<v4u *>(p) = (v))
// The lanes of v in the other order (GCC and clang both have this builtin).
#define reversed(v) __builtin_shufflevector((v), (v), 3, 2, 1, 0)
