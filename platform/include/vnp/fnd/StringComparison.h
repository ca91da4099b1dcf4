// Text comparison in which runs of digits compare by their numeric value.
#pragma once

#include <string_view>

namespace vnp::fnd {

enum class ComparisonResult { orderedAscending = -1, orderedSame = 0, orderedDescending = 1 };

// Compares two texts character by character, except that two runs of decimal digits met at the
// same place compare by value ("1155.10" is after "1155.4", "v9" before "v10"); leading zeros do
// not count ("007" equals "7"). Other characters compare by their byte values.
ComparisonResult compareNumerically(std::string_view lhs, std::string_view rhs);

}  // namespace vnp::fnd
