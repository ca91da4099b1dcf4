/*
 * Orders two strings byte by byte, except that where both reach a digit together, the whole digit
 * runs are compared as numbers. Each string has its own index, because runs equal in value may
 * differ in length. The first difference decides; without one, the string with text left over is
 * the larger.
 */
#include "vnp/fnd/StringComparison.h"

namespace vnp::fnd {

namespace {

bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view digitRun(std::string_view text, std::size_t& position) {
  const std::size_t start = position;
  while (position < text.size() && isDecimalDigit(text[position])) ++position;
  // One digit is kept, so "000" becomes "0". The position is already past the zeros, which makes
  // "a007" and "a7" compare as orderedSame.
  auto run = text.substr(start, position - start);
  while (run.size() > 1 && run.front() == '0') run.remove_prefix(1);
  return run;
}

}  // namespace

ComparisonResult compareNumerically(std::string_view lhs, std::string_view rhs) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < lhs.size() && j < rhs.size()) {
    if (isDecimalDigit(lhs[i]) && isDecimalDigit(rhs[j])) {
      // Without leading zeros, the longer run is the larger number; equal lengths compare as text.
      const auto left = digitRun(lhs, i);
      const auto right = digitRun(rhs, j);
      if (left.size() != right.size()) {
        return left.size() < right.size() ? ComparisonResult::orderedAscending : ComparisonResult::orderedDescending;
      }
      if (const int order = left.compare(right); order != 0) {
        return order < 0 ? ComparisonResult::orderedAscending : ComparisonResult::orderedDescending;
      }
      continue;
    }
    // Unsigned, so that bytes from 0x80 up sort after ASCII even where char is signed.
    const auto left = static_cast<unsigned char>(lhs[i]);
    const auto right = static_cast<unsigned char>(rhs[j]);
    if (left != right) return left < right ? ComparisonResult::orderedAscending : ComparisonResult::orderedDescending;
    ++i;
    ++j;
  }
  if (i < lhs.size()) return ComparisonResult::orderedDescending;
  if (j < rhs.size()) return ComparisonResult::orderedAscending;
  return ComparisonResult::orderedSame;
}

}  // namespace vnp::fnd
