/*
 * Checks that jsonString puts text in quotes and escapes quotes, backslashes, slashes and control
 * characters below 0x20, while DEL and multi-byte UTF-8 pass through unchanged.
 */
#include <gtest/gtest.h>

#include "VnControlCore/Text/JSONString.h"

namespace vn {
namespace {

TEST(JSONStringTests, EscapesWhatAJSONStringCannotHoldAndKeepsTheRest) {
  // One text starts with a NUL, so it is built with an explicit length of 4; as a plain C string
  // it would be empty.
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"", R"("")"},
      {R"(say "hi" \ a/b)", R"("say \"hi\" \\ a\/b")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"caf\xc3\xa9 \xe2\x80\xa8", "\"caf\xc3\xa9 \xe2\x80\xa8\""},
  };
  for (const auto& c : cases) EXPECT_EQ(jsonString(c.text), c.json) << c.text;
}

}  // namespace
}  // namespace vn
