/*
 * Pins down how JSON text becomes typed values, which top-level values are accepted, and how
 * malformed text is reported. Each test calls the static parser directly and shares no state with
 * the others.
 */
#include <gtest/gtest.h>

#include "vnp/fnd/JSONSerialization.h"

namespace {

using vnp::cf::Value;
using vnp::fnd::JSONSerialization;

TEST(JSONReading, ReadsEveryKindOfValue) {
  auto value = JSONSerialization::JSONObjectWithData(
      R"( {"null": null, "t": true, "f": false, "int": -12, "big": 18446744073709551615, "max": 9223372036854775807,
           "real": 1.5e2, "text": "a\"b\\c\u00e9\ud83d\ude00\n", "array": [1, [], {}], "dup": 1, "dup": 2} )");
  ASSERT_TRUE(value);
  // Whole numbers stay integers only while they fit: 9223372036854775807 is the largest signed
  // 64-bit value and stays one, while 18446744073709551615 exceeds it and comes back as a double.
  // The escaped surrogate pair becomes one code point, and the later of two equal keys wins.
  const vnp::cf::Dict expected{
      {"null", vnp::cf::Null{}},
      {"t", true},
      {"f", false},
      {"int", std::int64_t{-12}},
      {"big", 18446744073709551615.0},
      {"max", std::int64_t{9223372036854775807}},
      {"real", 150.0},
      {"text", "a\"b\\c\u00e9\U0001F600\n"},
      {"array", vnp::cf::Array{std::int64_t{1}, vnp::cf::Array{}, vnp::cf::Dict{}}},
      {"dup", std::int64_t{2}},
  };
  EXPECT_EQ(*value, Value(expected));
  EXPECT_EQ(*JSONSerialization::JSONObjectWithData("[]"), Value(vnp::cf::Array{}));
}

TEST(JSONReading, FragmentsNeedTheirOption) {
  EXPECT_FALSE(JSONSerialization::JSONObjectWithData("3"));
  EXPECT_FALSE(JSONSerialization::JSONObjectWithData("\"text\""));
  EXPECT_EQ(*JSONSerialization::JSONObjectWithData("3", JSONSerialization::fragmentsAllowed), Value(std::int64_t{3}));
  EXPECT_EQ(*JSONSerialization::JSONObjectWithData("null", JSONSerialization::fragmentsAllowed),
            Value(vnp::cf::Null{}));
}

TEST(JSONReading, RefusesBadTextWithAnError) {
  // The brackets balance, so nothing but the nesting depth can get this text refused.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  for (const std::string& text :
       {std::string(), std::string(" "), std::string("{"), std::string("{} {}"), std::string("{\"a\":1,}"),
        std::string("[1] x"), std::string("{'a': 1}"), std::string("[\"\xC3\x28\"]"), std::string("// c\n{}"), deep}) {
    // A fresh error for each text keeps one failure from vouching for the next.
    vnp::fnd::ErrorRef error;
    EXPECT_FALSE(JSONSerialization::JSONObjectWithData(text, JSONSerialization::none, &error)) << text.substr(0, 20);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "NSCocoaErrorDomain");
    EXPECT_EQ(error->code(), 3840);
  }
}

}  // namespace
