/*
 * Exercises readJSONKeeping, which parses a text and builds a Value from the members that a
 * JSONMembers tree names. The tests go from selection down the tree, through the treatment of
 * numbers and duplicates when everything is kept, to faults inside dropped members, which must
 * still fail the read with a JSONReadError.
 */
#include <gtest/gtest.h>

#include <string>

#include "VnControlCore/Text/JSONReadError.h"
#include "VnControlCore/Text/JSONReader.h"
#include "tests/support/Thrown.h"

namespace {

using vnp::cf::Array;
using vnp::cf::Dict;
using vnp::cf::Value;

TEST(JSONMembers, KeepsOnlyTheNamedMembers) {
  using vn::JSONMembers;
  // The tree follows the nesting of objects, and arrays add no level: "x" under "list" applies to
  // an object in the array and to one a further array down. An empty {} differs from all(): under
  // "y" the object {"q": 1} comes back empty, while "whole" keeps everything below it.
  const JSONMembers kept{{
      {"name", {}},
      {"list", JSONMembers{{{"x", {}}}}},
      {"inner", JSONMembers{{{"deep", JSONMembers{{{"y", {}}}}}}}},
      {"whole", JSONMembers::all()},
  }};
  // "other" holds a "name" too, but names match at their own level only, so it vanishes whole.
  const Value value = vn::readJSONKeeping(
      R"({"other": {"name": 1, "list": [1]}, "name": {"a": 1}, "list": [{"x": 1, "z": [2]}, 3, [{"x": 4, "w": 5}]],
          "inner": {"deep": {"y": [{"q": 1}], "v": 2}, "name": 3}, "name": "last", "tail": [[[]]],
          "whole": {"a": [{"b": null}], "c": {}}})",
      kept);
  // A member kept without members of its own keeps a scalar whole and an object's members none; a
  // later duplicate still wins.
  const Dict expected{
      {"name", "last"},
      {"list", Array{Dict{{"x", std::int64_t{1}}}, std::int64_t{3}, Array{Dict{{"x", std::int64_t{4}}}}}},
      {"inner", Dict{{"deep", Dict{{"y", Array{Dict{}}}}}}},
      {"whole", Dict{{"a", Array{Dict{{"b", vnp::cf::Null{}}}}}, {"c", Dict{}}}},
  };
  EXPECT_EQ(value, Value(expected));
}

TEST(JSONMembers, AllKeepsEveryMemberWithTheReadersRules) {
  // 18446744073709551615 is 2^64 - 1, too large for int64_t, so it comes back as a double, while
  // -3 stays an integer.
  const Value value = vn::readJSONKeeping(
      R"([{"a": 1, "a": 2, "big": 18446744073709551615, "n": -3, "f": 0.5, "t": true, "s": "\u00e9"}])",
      vn::JSONMembers::all());
  EXPECT_EQ(value, Value(Array{Dict{{"a", std::int64_t{2}},
                                    {"big", 18446744073709551615.0},
                                    {"n", std::int64_t{-3}},
                                    {"f", 0.5},
                                    {"t", true},
                                    {"s", "\u00e9"}}}));
}

// Refused with the library's own error, whose case says why.
TEST(JSONMembers, ADroppedMemberIsStillCheckedWhole) {
  using E = vn::JSONReadError;
  const vn::JSONMembers kept{{{"a", {}}}};
  // The brackets balance, so the depth is the only fault in the texts built from this.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  const struct {
    std::string text;
    std::string description;  // or its beginning, for the JSON library's own reason
  } cases[] = {
      // The depth bound counts the dropped levels too.
      {"{\"b\": " + deep + "}", "The JSON nests deeper than 512 levels"},
      {"{\"a\": 1, \"b\": " + deep + "}", "The JSON nests deeper than 512 levels"},
      {"{\"a\": 1, \"b\": [1,]}", "The text is not JSON: "},
      {"{\"b\": {\"c\": 1} x}", "The text is not JSON: "},
      {"", "The text is not JSON: "},
      {"3", "The JSON holds neither an object nor an array at its top level"},
  };
  // Empty text is malformed, whereas "3" parses and is refused for its top-level type, so the two
  // need different errors.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    const E error = vn::testing::thrown<E>([&] { vn::readJSONKeeping(c.text, kept); });
    EXPECT_TRUE(error.description().starts_with(c.description)) << error.description();
    // Text beyond the expected beginning is the JSON library's reason. Malformed must carry one,
    // and the other errors must match to the last character.
    EXPECT_EQ(error.description().size() > c.description.size(), error.is<E::Malformed>());
  }
}

}  // namespace
