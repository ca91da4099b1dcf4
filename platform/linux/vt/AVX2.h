// Functions built for AVX2 beside their default form, and the test that chooses between them at run
// time: the library is built for every x86-64 processor.
#pragma once

#if defined(__x86_64__)
#define VN_AVX2 __attribute__((target("avx2")))

namespace vnp::vt {

inline bool hasAVX2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

}  // namespace vnp::vt
#endif
