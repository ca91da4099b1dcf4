// ThreadSanitizer starts its symbolizer the first time it reads a stack, matching a suppression
// included, and keeps a pipe each way open to it from then on. A test that counts the program's
// descriptors starts it first, so those pipes are there before and after alike.
#pragma once

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#include <sanitizer/common_interface_defs.h>
#define VN_THREAD_SANITIZER 1
#endif
#endif

namespace vn::testing {

inline void startSanitizerSymbolizer() {
#ifdef VN_THREAD_SANITIZER
  // Only a format that names the function makes it read symbols.
  char frame[256];
  __sanitizer_symbolize_pc(__builtin_return_address(0), "%F", frame, sizeof frame);
#endif
}

}  // namespace vn::testing
