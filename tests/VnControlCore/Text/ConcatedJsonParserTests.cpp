/*
 * Checks how JSON objects written back to back in one text are read and merged into a single Dict.
 * Each case either gives the merged result or expects a JSONReadError, and both kinds go through
 * one helper that keeps every member. Line feeds may stand between objects, but a space, a tab or
 * a carriage return there fails the call. A member of a later object replaces an earlier one of
 * the same name.
 */
#include <gtest/gtest.h>

#include <optional>

#include "VnControlCore/Text/ConcatedJsonParser.h"
#include "VnControlCore/Text/JSONReadError.h"
#include "tests/support/Thrown.h"

namespace {

using vnp::cf::Dict;
using vnp::cf::Value;

vnp::cf::Dict mergeKeepingAll(std::string_view text) {
  return vn::ConcatedJsonParser::parseConcatenatedJSON(text, vn::JSONMembers::all());
}

TEST(ConcatedJsonParser, SplitsMergesOrFailsWithTheReadersError) {
  struct Case {
    const char* label;
    std::string_view text;
    std::optional<Dict> merged;  // absent: the reader's error fails the call
  };
  const Case cases[] = {
      {"header and body, the body winning", "{\"a\":1,\"b\":\"head\"}\n{\n  \"b\" : \"body\",\n  \"c\" : [1, 2]\n}",
       Dict{{"a", 1}, {"b", "body"}, {"c", vnp::cf::Array{1, 2}}}},
      // Kept, so the reader sees a raw control character in a string, which JSON does not allow.
      {"a line feed inside a string stays", "{\"s\":\"x\ny\"}", std::nullopt},
      {"line feeds between tokens dropped", "{\n\"n\"\n:\n7\n}\n", Dict{{"n", 7}}},
      {"braces and escaped quotes inside strings", "{\"s\":\"}{\\\"}\"}{\"t\":\"\\\\\"}",
       Dict{{"s", "}{\"}"}, {"t", "\\"}}},
      {"empty text", "", Dict{}},
      {"line feeds only", "\n\n\n", Dict{}},
      {"a space between objects", "{\"a\":1} {\"b\":2}", std::nullopt},
      {"a tab between objects", "{\"a\":1}\t{\"b\":2}", std::nullopt},
      {"CR LF between objects", "{\"a\":1}\r\n{\"b\":2}", std::nullopt},
      {"text before the first object", "report {\"a\":1}", std::nullopt},
      {"a top-level array", "[{\"a\":1}]", std::nullopt},
      {"a body still being written", "{\"a\":1}\n{\n\"b\" : 2,\n\"c\" : [", std::nullopt},
      {"a stray closing brace", "{\"a\":1}}", std::nullopt},
      {"an object that never closes", "{\"a\":{\"b\":1}", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // An absent dictionary is not an empty one: empty text must succeed with Dict{}, while an
    // object that never closes must throw.
    if (c.merged) {
      EXPECT_EQ(mergeKeepingAll(c.text), *c.merged);
    } else {
      // The type alone is not enough: the error must also hold the Malformed case, so a depth
      // error would fail here.
      EXPECT_TRUE(
          vn::testing::thrown<vn::JSONReadError>([&] { mergeKeepingAll(c.text); }).is<vn::JSONReadError::Malformed>());
    }
  }
}

TEST(ConcatedJsonParser, NestingBeyondTheReadersLimitFails) {
  // 600 arrays inside one object make 601 levels, past the limit of 512. The brackets balance, so
  // depth is the only fault.
  const std::string deep = "{\"a\":" + std::string(600, '[') + std::string(600, ']') + "}";
  EXPECT_EQ(vn::testing::thrown<vn::JSONReadError>([&] { mergeKeepingAll(deep); }).description(),
            "The JSON nests deeper than 512 levels");
}

}  // namespace
