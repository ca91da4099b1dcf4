#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "VnControlCore/Text/JSONAsWritten.h"
#include "VnControlCore/Text/JSONCodingError.h"
#include "tests/support/Thrown.h"

namespace vn {
namespace {

// The value with the kind of each number: 7 an integer, 7u unsigned, 7.5 or inf a double.
std::string described(const JSONValue& value) {
  std::string out;
  if (value.is_array() || value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      out += out.empty() ? "" : ",";
      out += (value.is_object() ? JSONValue(key).dump() + ":" : "") + described(item);
    }
    return value.is_array() ? "[" + out + "]" : "{" + out + "}";
  }
  if (value.is_number_unsigned()) return value.dump() + "u";
  if (value.is_number_float() && std::isinf(value.get<double>())) return value.get<double>() > 0 ? "inf" : "-inf";
  return value.dump();
}

TEST(JSONAsWrittenTests, NumbersReadAsWrittenWhereverTheyStand) {
  const struct {
    std::string text;
    std::string value;
  } cases[] = {
      {R"({"id":7.0,"c":"zoom"})", R"({"c":"zoom","id":7})"},
      {R"([7,-7,7.5,1e2,1E-2,-0.0,18446744073709551616])", "[7u,-7,7.5,100,0.01,0,1.8446744073709552e+19]"},
      {"1e999", "inf"},
      {" -1e999\n", "-inf"},
      {"[1,1e999,2,-1e999,3.0,2E+400,-1" + std::string(400, '0') + "]", "[1u,inf,2u,-inf,3,inf,-inf]"},
      {R"({"a":[[1e999],{"k":-1e999}],"b":[[[{"c":[1e999]}]]],"d":1})",
       R"({"a":[[inf],{"k":-inf}],"b":[[[{"c":[inf]}]]],"d":1u})"},
      // Numbers in strings are text; a string's escaped quote or backslash does not end it early.
      {R"(["1e999","a\"1e999","\\",1e999,"\u0031e999"])", R"(["1e999","a\"1e999","\\",inf,"1e999"])"},
      // The last of a repeated key holds, whichever number it is.
      {R"({"a":1e999,"a":2})", R"({"a":2u})"},
      {R"({"a":{"b":1e999},"a":-1e999})", R"({"a":-inf})"},
      {"[0." + std::string(999'990, '0') + "1e1000005]", "[100000000000000]"},
  };
  for (const auto& c : cases) {
    const auto value = jsonAsWritten(c.text);
    ASSERT_TRUE(value) << c.text.substr(0, 80);
    EXPECT_EQ(described(*value), c.value) << c.text.substr(0, 80);
  }
}

// A number beyond a double's range stands for one number and joins nothing around it.
TEST(JSONAsWrittenTests, TextThatIsNotJSONStaysSo) {
  const std::string cases[] = {
      "",          "1-1e999",  "[1.-1e999]", "[--1e999]", "2E+40001.5",  "1e999.5",        "1e999e",
      "[1e999e5]", "01e999",   "tru1e999",   "[1e999]x",  "1e999 1e999", "[1e999",         "{\"a\":1e999,}",
      "\"1e999",   "[1e999,]", "{1e999:1}",  "[1e999 2]", "-",           "[1e999,\"\\\"]",
  };
  for (const auto& text : cases) EXPECT_FALSE(jsonAsWritten(text)) << text;
}

TEST(JSONAsWrittenTests, TheErrorOfTextThatIsNotJSONNamesItsFirstFault) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"junk":[1e999.5]})", "number overflow parsing '1e999'"},
      {R"({"junk":[1e999]}})", "number overflow parsing '1e999'"},
      {R"({"junk":[2,]})", "syntax error while parsing value"},
  };
  for (const auto& c : cases) {
    const auto error = testing::thrown<JSONDecodingError>([&] { parseJSONAsWritten(c.text); });
    EXPECT_NE(error.description().find(c.error), std::string::npos) << error.description();
  }
  EXPECT_EQ(described(parseJSONAsWritten(R"({"x":-1e999,"i":1.0})")), R"({"i":1,"x":-inf})");
}

}  // namespace
}  // namespace vn
