#include <gtest/gtest.h>

#include <string>

#include "VnControlCore/Text/JSONMembers.h"

namespace {

using vnp::cf::Value;

TEST(JSONMembers, KeepsOnlyTheNamedMembers) {
  using vn::JSONMembers;
  const JSONMembers kept{{
      {"name", {}},
      {"list", JSONMembers{{{"x", {}}}}},
      {"inner", JSONMembers{{{"deep", JSONMembers{{{"y", {}}}}}}}},
  }};
  auto value = vn::readJSONKeeping(
      R"({"other": {"name": 1, "list": [1]}, "name": {"a": 1}, "list": [{"x": 1, "z": [2]}, 3, [{"x": 4, "w": 5}]],
          "inner": {"deep": {"y": [{"q": 1}], "v": 2}, "name": 3}, "name": "last", "tail": [[[]]]})",
      kept, nullptr);
  ASSERT_TRUE(value);
  using vnp::cf::Array;
  using vnp::cf::Dict;
  // A member kept without members of its own keeps a scalar whole and an object's members none; a
  // later duplicate still wins.
  const Dict expected{
      {"name", "last"},
      {"list", Array{Dict{{"x", std::int64_t{1}}}, std::int64_t{3}, Array{Dict{{"x", std::int64_t{4}}}}}},
      {"inner", Dict{{"deep", Dict{{"y", Array{Dict{}}}}}}},
  };
  EXPECT_EQ(*value, Value(expected));
}

// Refused as the platform's reader refuses, with its error.
TEST(JSONMembers, ADroppedMemberIsStillCheckedWhole) {
  const vn::JSONMembers kept{{{"a", {}}}};
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  for (const std::string& text : {"{\"a\": 1, \"b\": " + deep + "}", std::string("{\"a\": 1, \"b\": [1,]}"),
                                  std::string("{\"b\": {\"c\": 1} x}"), std::string("3")}) {
    vnp::fnd::ErrorRef error;
    EXPECT_FALSE(vn::readJSONKeeping(text, kept, &error)) << text.substr(0, 20);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "NSCocoaErrorDomain");
    EXPECT_EQ(error->code(), 3840);
  }
  // The depth bound counts the dropped levels too.
  vnp::fnd::ErrorRef error;
  EXPECT_FALSE(vn::readJSONKeeping("{\"b\": " + deep + "}", kept, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(vnp::cf::valueFor<std::string>(error->userInfo(), vnp::fnd::kDebugDescriptionKey),
            "nesting deeper than 512 levels");
}

}  // namespace
