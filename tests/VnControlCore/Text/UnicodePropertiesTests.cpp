/*
 * Samples both sides of two Unicode classifiers. Numeric reaches beyond decimal digits to
 * superscripts, fractions, Roman numerals and the ideograph for three; punctuation leaves out
 * symbols such as +, $ and ^.
 */
#include <gtest/gtest.h>

#include "VnControlCore/Text/UnicodeProperties.h"

namespace {

TEST(UnicodePropertiesTests, NumericAndPunctuationCharacters) {
  // U+1D7CE does not fit in 16 bits, so narrowing the argument would break this case.
  for (char32_t c : {U'0', U'9', U'\u00b2', U'\u00bd', U'\u0663', U'\u2167', U'\u4e09', U'\U0001D7CE'}) {
    EXPECT_TRUE(vn::isNumeric(c)) << std::hex << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'a', U'.', U' ', U'/', U'\u00b1', U'\u4dff', U'\U0010FFFF'}) {
    EXPECT_FALSE(vn::isNumeric(c)) << std::hex << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'.', U'-', U'_', U'!', U'(', U'\u00a1', U'\u2014', U'\u30fb', U'\uff0e'}) {
    EXPECT_TRUE(vn::isPunctuation(c)) << std::hex << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'+', U'$', U'a', U'1', U' ', U'^', U'\u0000', U'\U0010FFFF'}) {
    EXPECT_FALSE(vn::isPunctuation(c)) << std::hex << static_cast<unsigned>(c);
  }
}

}  // namespace
