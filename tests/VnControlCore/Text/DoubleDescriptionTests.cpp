/*
 * Pins the text made from floating-point numbers: the shortest digits that read back as the same
 * value, with ".0" added to whole numbers and an exponent for very large or very small ones.
 * Doubles and floats have separate tables because their precision differs.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "VnControlCore/Text/DoubleDescription.h"

namespace {

TEST(DoubleDescriptionTests, Doubles) {
  // Plain notation still holds at 9007199254740992 (2^53) and has ended by 1e16; at the small end
  // 0.0001 is plain and 0.00001 is not. Zero keeps its sign, NaN loses it.
  const std::pair<double, const char*> cases[] = {
      {30, "30.0"},
      {0.1, "0.1"},
      {0.6, "0.6"},
      {-2.5, "-2.5"},
      {100000, "100000.0"},
      {1e15, "1000000000000000.0"},
      {9007199254740992.0, "9007199254740992.0"},
      {1e16, "1e+16"},
      {1.5e300, "1.5e+300"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.25e-7, "1.25e-07"},
      {5e-324, "5e-324"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.0 / 3, "0.3333333333333333"},
      {123.456, "123.456"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::numeric_limits<double>::quiet_NaN(), "nan"},
      {-std::numeric_limits<double>::quiet_NaN(), "nan"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(vn::doubleDescription(value), text) << text;
}

TEST(DoubleDescriptionTests, FloatsUseTheirOwnShortestDigitsAndRange) {
  // 1e8 already takes an exponent as a float, though 1e15 is written out as a double.
  const std::pair<float, const char*> cases[] = {
      {0.1f, "0.1"}, {2.0f, "2.0"}, {16777216.0f, "16777216.0"}, {1e8f, "1e+08"}, {0.00001f, "1e-05"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(vn::floatDescription(value), text) << text;
}

}  // namespace
