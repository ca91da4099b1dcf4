// The simulator framework's own error domain and the codes callers tell apart.
#pragma once

#include <cstdint>

namespace vnp::cs {

inline constexpr const char* kSimErrorDomain = "com.apple.CoreSimulator.SimError";

// The device is not in a state the operation accepts (for instance already shut down).
inline constexpr std::int64_t kSimErrorIncorrectState = 164;
// The device runtime does not vend the service asked for.
inline constexpr std::int64_t kSimErrorServiceUnsupported = 405;

}  // namespace vnp::cs
