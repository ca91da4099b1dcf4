// What the readers and the writer of property lists hold in common.
#pragma once

namespace vnp::fnd {

// Deeper nesting than any real property list; refused so that bad input cannot exhaust the stack.
// The outermost container lies at depth 0.
inline constexpr int kPropertyListMaximumDepth = 512;
// The reason every reader gives for nesting past it.
inline constexpr const char* kPropertyListTooDeep = "too deeply nested content";

// Seconds from 1970-01-01 to 2001-01-01, the epoch of the binary form's dates.
inline constexpr double kReferenceDateOffset = 978307200.0;

}  // namespace vnp::fnd
