// Whether this program was built with a sanitizer: it runs several times slower then, and a few
// checks of what a sanitized process costs make no sense.
#pragma once

namespace vn::testing {

#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace vn::testing
