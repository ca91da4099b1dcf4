// The limits the readers and the writers of property lists keep alike, in both forms, and the
// words each gives when a list or a value passes one.
#pragma once

namespace vnp::fnd {

// Deeper nesting than any real property list; refused so that bad input cannot exhaust the stack.
// Only containers count: the outermost lies at depth 0, and a value inside the deepest allowed
// container is read and written like any other.
inline constexpr int kPropertyListMaximumDepth = 512;
// The reason every reader and writer gives for nesting past it.
inline constexpr const char* kPropertyListTooDeep = "too deeply nested content";

// A text is UTF-8 as it is held, whichever form it was read from: what holds other bytes has no
// form to be written back in.
inline constexpr const char* kPropertyListTextNotUTF8 = "text with bytes that are not UTF-8";

// Seconds from 1970-01-01 to 2001-01-01, the epoch of the binary form's dates.
inline constexpr double kReferenceDateOffset = 978307200.0;

// A date is a point in time: the binary form holds any finite one.
inline constexpr const char* kPropertyListDateNotFinite = "a date that is not finite";

// The XML form writes a date's year in four digits: 0000-01-01T00:00:00Z up to the last second of
// 9999, in seconds from 1970.
inline constexpr double kEarliestXMLDate = -62167219200.0;
inline constexpr double kLatestXMLDate = 253402300799.0;
inline constexpr const char* kPropertyListDateOutsideXML =
    "a date outside the years 0000 to 9999, which XML cannot carry";

}  // namespace vnp::fnd
