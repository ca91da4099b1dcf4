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

std::string written(const BridgeJSON& json) { return bridgeJSONText(json); }

TEST(BridgeJSONWriterTests, WritesByTheProtocolsRules) {
  struct Row {
    BridgeJSON value;
    std::string text;
  };
  const std::vector<Row> rows = {
      {BridgeJSON::object({{"b", 1}, {"a", 2}, {"B", 3}}), R"({"B":3,"a":2,"b":1})"},
      {BridgeJSON::object({{"displays", 1}, {"displayScopedTrees", 2}}), R"({"displayScopedTrees":2,"displays":1})"},
      {"a/b", R"("a\/b")"},
      {"q\"\\\n\t\x01", R"("q\"\\\n\t\u0001")"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "\"caf\xc3\xa9 \xe2\x9c\x93\""},
      {BridgeJSON::array({1, -2, 18446744073709551615ull}), "[1,-2,18446744073709551615]"},
      {10.0, "10.0"},
      {-0.5, "-0.5"},
      {0.1, "0.1"},
      {1e16, "1e+16"},
      {BridgeJSON::array(), "[]"},
      {BridgeJSON::object(), "{}"},
      {nullptr, "null"},
  };
  for (const Row& row : rows) EXPECT_EQ(written(row.value), row.text);
}

TEST(BridgeJSONWriterTests, WholeDoublesReadBackAsDoublesAndIntegersAsIntegers) {
  BridgeAXScalar number = BridgeAXScalar::number(3.0);
  BridgeAXScalar integer = BridgeAXScalar::integer(3);
  EXPECT_EQ(encodeText(number), "3.0");
  EXPECT_EQ(encodeText(integer), "3");
  EXPECT_EQ(decodeText<BridgeAXScalar>(encodeText(number)), number);
  EXPECT_EQ(decodeText<BridgeAXScalar>(encodeText(integer)), integer);
}

TEST(BridgeJSONWriterTests, RefusesNonFiniteNumbersAndTextThatIsNotUTF8) {
  for (double bad : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_THROW(written(BridgeJSON::object({{"x", bad}})), BridgeEncodingError);
  }
  EXPECT_THROW(written(std::string("\xff")), BridgeEncodingError);
  EXPECT_THROW(written(std::string("\xed\xa0\x80")), BridgeEncodingError);  // a surrogate
}

TEST(BridgeBase64Tests, EncodesPaddedAndDecodesStrictly) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xfb\xff", "+/8="},
  };
  for (const auto& [plain, text] : rows) {
    const Bytes bytes(plain.begin(), plain.end());
    EXPECT_EQ(bridgeBase64Encoded(bytes), text);
    EXPECT_EQ(bridgeBase64Decoded(text), bytes) << text;
  }
  for (std::string_view bad : {"Zg", "Zg=", "Z===", "Zg==Zg==", "Zm9v\n", "Zm9-", "Zg=a"}) {
    EXPECT_FALSE(bridgeBase64Decoded(bad)) << bad;
  }
}

TEST(BridgeDecodingTests, NamesThePathOfTheBadValue) {
  struct Row {
    std::string text;
    BridgeDecodingError::Case errorCase;
    std::string path;
  };
  const std::vector<Row> rows = {
      {R"({"command":{"ping":{}},"version":5})", BridgeDecodingError::KeyNotFound{}, "id"},
      {R"({"command":{"ping":{}},"id":null,"version":5})", BridgeDecodingError::ValueNotFound{}, "id"},
      {R"({"command":{"ping":{}},"id":7,"version":5})", BridgeDecodingError::TypeMismatch{}, "id"},
      {R"({"command":{"proxy":{"action":{"set":{"host":"h","kind":"socks","port":2147483648}}}},"id":"a","version":5})",
       BridgeDecodingError::DataCorrupted{}, "command.proxy.action.set.port"},
      {R"({"command":{"dns":{"action":{"set":{"servers":["a",1]}}}},"id":"a","version":5})",
       BridgeDecodingError::TypeMismatch{}, "command.dns.action.set.servers.1"},
      {R"({"command":{"ping":{}},"id":"a","version":5.0})", BridgeDecodingError::TypeMismatch{}, "version"},
      {R"({"command":{"ping":{}},"id":"a","version":5)", BridgeDecodingError::DataCorrupted{}, ""},
  };
  for (const Row& row : rows) {
    BridgeDecodingError error = decodeFailure<BridgeRequest>(row.text);
    EXPECT_EQ(error.value(), row.errorCase) << row.text << ": " << error.description();
    EXPECT_EQ(error.codingPath(), row.path) << row.text;
  }
}

TEST(BridgeDecodingTests, VariantNeedsExactlyOneCaseKey) {
  for (std::string_view text : {R"({"ping":{},"shutdown":{}})", "{}", R"({"unknown":{}})"}) {
    BridgeDecodingError error = decodeFailure<BridgeCommand>(text);
    EXPECT_TRUE(std::holds_alternative<BridgeDecodingError::TypeMismatch>(error.value()));
    EXPECT_EQ(error.message(), "Invalid number of keys found, expected one.");
  }
  EXPECT_EQ(decodeText<BridgeCommand>(R"({"ping":{"id":1},"extra":1})"), BridgeCommand::ping());
  EXPECT_TRUE(std::holds_alternative<BridgeDecodingError::TypeMismatch>(
      decodeFailure<BridgeCommand>(R"({"ping":true})").value()));
}

// A guest that nests elements thousands deep in one frame must get a decoding error, not a crash.
TEST(BridgeDecodingTests, RefusesNestingBeyondTheLimitWithoutExhaustingTheStack) {
  auto nested = [](std::size_t levels) {
    std::string text;
    for (std::size_t i = 0; i < levels; ++i) text += R"({"VnExplainedBy":)";
    text += "{}";
    text += std::string(levels, '}');
    return text;
  };
  EXPECT_NO_THROW(decodeText<BridgeAXNode>(nested(bridgeMaximumDecodingDepth)));
  EXPECT_TRUE(std::holds_alternative<BridgeDecodingError::DataCorrupted>(
      decodeFailure<BridgeAXNode>(nested(bridgeMaximumDecodingDepth + 1)).value()));
  EXPECT_TRUE(
      std::holds_alternative<BridgeDecodingError::DataCorrupted>(decodeFailure<BridgeAXNode>(nested(200000)).value()));

  std::string children;
  for (int i = 0; i < 100000; ++i) children += R"({"XC_kAXXCAttributeChildren":[)";
  children += std::string(100000, ']');
  EXPECT_THROW(decodeText<BridgeAXNode>(children), BridgeDecodingError);
}

}  // namespace
