/*
 * Checks two functions on the text of JSON numbers. One measures how many leading characters form
 * a number, whatever follows; the other takes the whole text as one literal and gives its value as
 * a 64-bit integer if it is whole and in range.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "VnControlCore/Text/JSONNumberLiteral.h"

namespace vn {
namespace {

TEST(JSONNumberLiteralTests, ALiteralEndsWhereTheParsersLexerEndsIt) {
  const struct {
    std::string text;
    // Zero means that no number starts here. Otherwise it is the longest valid beginning: "1e+"
    // gives 1, as an exponent without digits does not count, and "01" gives 1, as a leading zero
    // ends the integer part.
    std::size_t length;
  } cases[] = {
      {"7", 1},    {"-0.5e+10,", 8}, {"1E-07]", 5}, {"01", 1},    {"-0", 2},         {"1.", 1},
      {"1.e5", 1}, {"1e", 1},        {"1e+", 1},    {"1e5.5", 3}, {"-", 0},          {"-x", 0},
      {".5", 0},   {"+1", 0},        {"x1", 0},     {"", 0},      {"2E+40001.5", 8},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonNumberLiteralLength(c.text), c.length) << c.text;
}

// Judged on the digits as written, never on the double they round to.
TEST(JSONNumberLiteralTests, AWholeNumberIsReadFromItsDigitsWhateverTheNotation) {
  constexpr auto most = std::numeric_limits<std::int64_t>::max();
  constexpr auto least = std::numeric_limits<std::int64_t>::min();
  // The long cases show why the digits and the exponent must be weighed together: "0.", 999,990
  // zeros and a 1 is 1e-999991, and with e1000005 that makes 1e14.
  const struct {
    std::string literal;
    // Absent means a fraction, a value out of range or text that is not one literal; it must stay
    // distinct from 0, which "-0.0" gives.
    std::optional<std::int64_t> whole;
  } cases[] = {
      {"7", 7},
      {"7.0", 7},
      {"700e-2", 7},
      {"700E-2", 7},
      {"0.7e1", 7},
      {"-0.0", 0},
      {"-0.0e5", 0},
      {"0e99999999999999999999", 0},
      {"1e18", 1'000'000'000'000'000'000},
      {"100000000000000000000e-2", 1'000'000'000'000'000'000},
      {"9223372036854775807", most},
      {"9223372036854775807.0", most},
      {"-9223372036854775808", least},
      {"-9223372036854775808.0", least},
      {"7.5", std::nullopt},
      {"1.0000000000000000001", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"1e19", std::nullopt},
      {"1e-400", std::nullopt},
      {"1e99999999999999999999", std::nullopt},
      {"1e-99999999999999999999", std::nullopt},
      // Digits that offset an exponent of more than a million places.
      {"0." + std::string(999'990, '0') + "1e1000005", 100'000'000'000'000},
      {"1" + std::string(2'000'000, '0') + "e-2000000", 1},
      {"1" + std::string(2'000'000, '0') + "e-1999999", 10},
      {"1" + std::string(2'000'000, '0') + "e-2000001", std::nullopt},
      // Not one literal.
      {"007", std::nullopt},
      {"1.", std::nullopt},
      {"+1", std::nullopt},
      {"1 ", std::nullopt},
      {"", std::nullopt},
  };
  // Some literals run to two million digits, so a failure prints the first 40 characters.
  for (const auto& c : cases) EXPECT_EQ(wholeNumberOfLiteral(c.literal), c.whole) << c.literal.substr(0, 40);
}

}  // namespace
}  // namespace vn
