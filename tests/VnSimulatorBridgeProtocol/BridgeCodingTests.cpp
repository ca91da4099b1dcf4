/*
 * Fixes the rules of the protocol's JSON writer, its base64 coding and the errors of its decoder.
 * Writing is deterministic, with sorted keys and a visible difference between doubles and
 * integers, so that a value reads back as the same kind. Decoding reports the kind of error
 * together with the path to the bad value, and it limits nesting, because guest input could
 * otherwise use up the stack.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "BridgeTestSupport.h"
#include "VnSimulatorBridgeProtocol/BridgeRequest.h"

namespace {

using namespace vn;
using vn::testing::decodeFailure;
using vn::testing::decodeText;
using vn::testing::encodeText;

std::string written(const JSONValue& json) { return jsonText(json); }

TEST(JSONWriterTests, WritesByTheProtocolsRules) {
  struct Row {
    JSONValue value;
    std::string text;
  };
  // Keys are ordered by character code, capitals first: displayScopedTrees precedes displays
  // because S sorts before s at the eighth letter. Whole doubles keep their .0, control characters
  // are escaped, and other UTF-8 text is written unchanged.
  const std::vector<Row> rows = {
      {JSONValue::object({{"b", 1}, {"a", 2}, {"B", 3}}), R"({"B":3,"a":2,"b":1})"},
      {JSONValue::object({{"displays", 1}, {"displayScopedTrees", 2}}), R"({"displayScopedTrees":2,"displays":1})"},
      {"a/b", R"("a\/b")"},
      {"q\"\\\n\t\x01", R"("q\"\\\n\t\u0001")"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "\"caf\xc3\xa9 \xe2\x9c\x93\""},
      {JSONValue::array({1, -2, 18446744073709551615ull}), "[1,-2,18446744073709551615]"},
      {10.0, "10.0"},
      {-0.5, "-0.5"},
      {0.1, "0.1"},
      {1e16, "1e+16"},
      {JSONValue::array(), "[]"},
      {JSONValue::object(), "{}"},
      {nullptr, "null"},
  };
  for (const Row& row : rows) EXPECT_EQ(written(row.value), row.text);
}

TEST(JSONWriterTests, WholeDoublesReadBackAsDoublesAndIntegersAsIntegers) {
  BridgeAXScalar number = BridgeAXScalar::number(3.0);
  BridgeAXScalar integer = BridgeAXScalar::integer(3);
  // Without the .0 the number would read back as an integer and no longer equal the value that was
  // written.
  EXPECT_EQ(encodeText(number), "3.0");
  EXPECT_EQ(encodeText(integer), "3");
  EXPECT_EQ(decodeText<BridgeAXScalar>(encodeText(number)), number);
  EXPECT_EQ(decodeText<BridgeAXScalar>(encodeText(integer)), integer);
}

TEST(JSONWriterTests, RefusesNonFiniteNumbersAndTextThatIsNotUTF8) {
  for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
    // The bad number sits inside an object, so the check has to reach nested values.
    EXPECT_THROW(written(JSONValue::object({{"x", bad}})), JSONEncodingError);
  }
  EXPECT_THROW(written(std::string("\xff")), JSONEncodingError);
  EXPECT_THROW(written(std::string("\xed\xa0\x80")), JSONEncodingError);  // a surrogate
}

TEST(Base64Tests, EncodesPaddedAndDecodesStrictly) {
  // The plain texts run through the padding cases: one byte left over needs two equals signs, two
  // bytes need one, and three need none.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xfb\xff", "+/8="},
  };
  for (const auto& [plain, text] : rows) {
    const Bytes bytes(plain.begin(), plain.end());
    EXPECT_EQ(base64Encoded(bytes), text);
    EXPECT_EQ(base64Decoded(text), bytes) << text;
  }
  // Refused are missing or surplus padding, anything after the padding, a line break and the minus
  // sign of the URL alphabet.
  for (std::string_view bad : {"Zg", "Zg=", "Z===", "Zg==Zg==", "Zm9v\n", "Zm9-", "Zg=a"}) {
    EXPECT_FALSE(base64Decoded(bad)) << bad;
  }
}

TEST(JSONDecodingTests, NamesThePathOfTheBadValue) {
  struct Row {
    std::string text;
    JSONDecodingError::Case errorCase;
    std::string path;
  };
  // The port 2147483648 is one more than a signed 32-bit integer can hold. A version of 5.0 is a
  // mismatch although it is whole, and text that breaks off fails with an empty path, since no
  // value was reached.
  const std::vector<Row> rows = {
      {R"({"command":{"ping":{}},"version":5})", JSONDecodingError::KeyNotFound{}, "id"},
      {R"({"command":{"ping":{}},"id":null,"version":5})", JSONDecodingError::ValueNotFound{}, "id"},
      {R"({"command":{"ping":{}},"id":7,"version":5})", JSONDecodingError::TypeMismatch{}, "id"},
      {R"({"command":{"proxy":{"action":{"set":{"host":"h","kind":"socks","port":2147483648}}}},"id":"a","version":5})",
       JSONDecodingError::DataCorrupted{}, "command.proxy.action.set.port"},
      {R"({"command":{"dns":{"action":{"set":{"servers":["a",1]}}}},"id":"a","version":5})",
       JSONDecodingError::TypeMismatch{}, "command.dns.action.set.servers.1"},
      {R"({"command":{"ping":{}},"id":"a","version":5.0})", JSONDecodingError::TypeMismatch{}, "version"},
      {R"({"command":{"ping":{}},"id":"a","version":5)", JSONDecodingError::DataCorrupted{}, ""},
  };
  for (const Row& row : rows) {
    JSONDecodingError error = decodeFailure<BridgeRequest>(row.text);
    // Only the index of the case is compared, so the empty error values in the table serve as
    // markers of the expected kind.
    EXPECT_EQ(error.value().index(), row.errorCase.index()) << row.text << ": " << error.description();
    EXPECT_EQ(error.codingPath(), row.path) << row.text;
  }
}

TEST(JSONDecodingTests, VariantNeedsExactlyOneCaseKey) {
  for (std::string_view text : {R"({"ping":{},"shutdown":{}})", "{}", R"({"unknown":{}})"}) {
    JSONDecodingError error = decodeFailure<BridgeCommand>(text);
    EXPECT_TRUE(std::holds_alternative<JSONDecodingError::TypeMismatch>(error.value()));
    EXPECT_EQ(error.message(), "Invalid number of keys found, expected one.");
  }
  // Unknown keys are ignored both inside the payload and beside the case, but the payload has to
  // be an object, as the next check shows.
  EXPECT_EQ(decodeText<BridgeCommand>(R"({"ping":{"id":1},"extra":1})"), BridgeCommand::ping());
  EXPECT_TRUE(std::holds_alternative<JSONDecodingError::TypeMismatch>(
      decodeFailure<BridgeCommand>(R"({"ping":true})").value()));
}

// A guest that nests elements thousands deep in one frame must get a decoding error, not a crash.
TEST(JSONDecodingTests, RefusesNestingBeyondTheLimitWithoutExhaustingTheStack) {
  // Puts the given number of objects around an empty one; two levels give an object in an object
  // in an object.
  auto nested = [](std::size_t levels) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += R"({"VnExplainedBy":)";
    text += "{}";
    text += std::string(levels, '}');
    return text;
  };
  // The limit itself is still accepted, and one level more is refused.
  EXPECT_NO_THROW(decodeText<BridgeAXNode>(nested(jsonMaximumDecodingDepth)));
  EXPECT_TRUE(std::holds_alternative<JSONDecodingError::DataCorrupted>(
      decodeFailure<BridgeAXNode>(nested(jsonMaximumDecodingDepth + 1)).value()));
  EXPECT_TRUE(
      std::holds_alternative<JSONDecodingError::DataCorrupted>(decodeFailure<BridgeAXNode>(nested(200000)).value()));

  // Each step opens an object and an array, so this depth is reached through lists of children and
  // not through VnExplainedBy.
  std::string children;
  for (int i = 0; i < 100000; ++i) children += R"({"XC_kAXXCAttributeChildren":[)";
  children += std::string(100000, ']');
  EXPECT_THROW(decodeText<BridgeAXNode>(children), JSONDecodingError);
}

}  // namespace
