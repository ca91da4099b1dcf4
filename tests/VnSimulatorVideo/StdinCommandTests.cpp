/*
 * Checks how one line of JSON becomes a StdinCommand value or a JSONDecodingError. Table-driven
 * tests pass each line to StdinCommand::decode and compare the result with an expected command, or
 * look for a fragment in the description of the thrown error. The tables separate two kinds of
 * failure: a command that lacks a field it needs, such as a bar without a position, still decodes,
 * to a Missing value, while broken JSON, an absent method or a field of the wrong type throws. The
 * tests share no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "VnControlCore/Text/JSONCodingError.h"
#include "VnSimulatorVideo/Recorder/StdinCommand.h"
#include "tests/support/Thrown.h"

namespace {

using vn::BarContent;
using vn::StdinCommand;
using Requested = StdinCommand::RequestedBarContent;

// Absent parameters have a meaning that depends on the method: a screenshot gets index 0, an
// overlay gets an empty list, and a chapter becomes Missing. Method names match by exact case, so
// "Shutdown" is kept as Unrecognized with its spelling. Unknown keys and null params do no harm to
// a command that needs no parameters.
TEST(StdinCommandTests, DecodesEveryMethodByItsRules) {
  // These values repeat the first case's JSON. The rgba list holds a single component, which
  // decoding passes on as it is, without filling it up to four.
  vn::OverlayCircle circle;
  circle.x = 1;
  circle.y = 2;
  circle.radius = 3;
  circle.rgba = {255};
  struct Case {
    const char* line;
    StdinCommand expected;
  };
  // For a bar, content decides what happens to text: without content the bar resolves to hidden,
  // "text" shows the given text, and "stats" drops it. The word "hidden" is not itself a content
  // name, so it comes back unrecognized. The position is not checked against known bars, which is
  // why "side" passes, and fit stays nullopt unless the line gives it.
  const Case cases[] = {
      {R"({"method":"overlay","params":{"overlays":[{"circle":{"x":1,"y":2,"radius":3,"rgba":[255]}}]}})",
       StdinCommand(StdinCommand::Overlay{{vn::OverlayShape::circle(circle)}})},
      {R"({"method":"overlay"})", StdinCommand(StdinCommand::Overlay{})},
      {R"({"method":"screenshot"})", StdinCommand(StdinCommand::Screenshot{0})},
      {R"({"method":"screenshot","params":{"index":-7}})", StdinCommand(StdinCommand::Screenshot{-7})},
      {R"({"method":"chapter","params":{"text":"One"}})", StdinCommand(StdinCommand::Chapter{"One"})},
      {R"({"method":"chapter","params":{"text":""}})",
       StdinCommand(StdinCommand::Missing{StdinCommand::Incomplete::chapterMissingText})},
      {R"({"method":"chapter"})", StdinCommand(StdinCommand::Missing{StdinCommand::Incomplete::chapterMissingText})},
      {R"({"method":"bar","params":{"content":"stats"}})",
       StdinCommand(StdinCommand::Missing{StdinCommand::Incomplete::barMissingPosition})},
      {R"({"method":"bar","params":{"position":"top"}})",
       StdinCommand(StdinCommand::Bar{"top", Requested::resolved(BarContent::hidden()), std::nullopt})},
      {R"({"method":"bar","params":{"position":"top","content":""}})",
       StdinCommand(StdinCommand::Bar{"top", Requested::resolved(BarContent::hidden()), std::nullopt})},
      {R"({"method":"bar","params":{"position":"top","content":"hidden"}})",
       StdinCommand(StdinCommand::Bar{"top", Requested::unrecognized("hidden"), std::nullopt})},
      {R"({"method":"bar","params":{"position":"side","content":"text","fit":true}})",
       StdinCommand(StdinCommand::Bar{"side", Requested::resolved(BarContent::showing("")), true})},
      {R"({"method":"bar","params":{"position":"bottom","content":"text","text":"hi","fit":false}})",
       StdinCommand(StdinCommand::Bar{"bottom", Requested::resolved(BarContent::showing("hi")), false})},
      {R"({"method":"bar","params":{"position":"bottom","content":"stats","text":"ignored"}})",
       StdinCommand(StdinCommand::Bar{"bottom", Requested::resolved(BarContent::stats()), std::nullopt})},
      {R"({"method":"topStatus","params":{"text":"up"}})",
       StdinCommand(StdinCommand::DeprecatedStatus{"top", BarContent::showing("up")})},
      {R"({"method":"bottomStatus"})", StdinCommand(StdinCommand::DeprecatedStatus{"bottom", BarContent::hidden()})},
      {R"({"method":"force_keyframe","params":{"unknown":[1,2]}})", StdinCommand(StdinCommand::ForceKeyframe{})},
      {R"({"method":"shutdown","params":null})", StdinCommand(StdinCommand::Shutdown{})},
      {R"({"method":"Shutdown"})", StdinCommand(StdinCommand::Unrecognized{"Shutdown"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(StdinCommand::decode(c.line), c.expected);
  }
}

TEST(StdinCommandTests, RefusesLinesThatAreNoCommand) {
  struct Case {
    std::string line;
    std::string error;
  };
  // Each bracket is closed, so this is well-formed JSON nested 5000 arrays deep. Decoding it must
  // still end in an ordinary JSONDecodingError and not exhaust the stack.
  std::string deep =
      R"({"method":"overlay","params":{"overlays":)" + std::string(5000, '[') + std::string(5000, ']') + "}}";
  // A quoted "1" is not converted to a number, and 9223372036854775808 is one more than a signed
  // 64-bit integer can hold, so both fail at params.index. The shutdown case shows that a known
  // parameter is checked for its type even when the method has no use for it.
  const Case cases[] = {
      {"not json", "The given data was not valid JSON"},
      {"[1]", "Expected"},
      {R"({"params":{}})", "No value associated with key \"method\". (at \"method\")"},
      {R"({"method":"screenshot","params":{"index":"1"}})", "(at \"params.index\")"},
      {R"({"method":"screenshot","params":{"index":1e999}})", ""},
      {R"({"method":"screenshot","params":{"index":9223372036854775808}})", "(at \"params.index\")"},
      {R"({"method":"shutdown","params":{"fit":"yes"}})", "(at \"params.fit\")"},
      {R"({"method":"overlay","params":{"overlays":[{"square":{}}]}})", "Unknown shape type"},
      {deep, ""},
  };
  for (const Case& c : cases) {
    // The nested case is over 10,000 characters long, so the trace shows only the start of a line.
    SCOPED_TRACE(c.line.substr(0, 80));
    const auto error = vn::testing::thrown<vn::JSONDecodingError>([&] { StdinCommand::decode(c.line); });
    EXPECT_NE(error.description().find(c.error), std::string::npos) << error.description();
  }
}

// The recorder reads its lines' numbers as the tool reads its own.
TEST(StdinCommandTests, ReadsNumbersAsWritten) {
  // The largest finite double is about 1.8e308, so the circle's 1e999 and -1e999 must arrive as
  // these infinities, while the finite radius beside them stays 3.
  vn::OverlayCircle circle;
  circle.x = INFINITY;
  circle.y = -INFINITY;
  circle.radius = 3;
  circle.rgba = {255};
  struct Case {
    std::string line;
    StdinCommand expected;
  };
  // An index is judged by its value and not by its spelling: 700E-2 is 700 / 100 = 7, and a
  // fraction of .0 is accepted even at the lowest 64-bit integer.
  const Case cases[] = {
      {R"({"method":"screenshot","params":{"index":7.0}})", StdinCommand(StdinCommand::Screenshot{7})},
      {R"({"method":"screenshot","params":{"index":700E-2}})", StdinCommand(StdinCommand::Screenshot{7})},
      {R"({"method":"screenshot","params":{"index":-9223372036854775808.0}})",
       StdinCommand(StdinCommand::Screenshot{INT64_MIN})},
      // A number beyond a double's range is an infinity, wherever it stands among the containers.
      {R"({"method":"overlay","params":{"junk":[[1e999],{"k":-1e999}],)"
       R"("overlays":[{"circle":{"x":1e999,"y":-1e999,"radius":3,"rgba":[255]}}]}})",
       StdinCommand(StdinCommand::Overlay{{vn::OverlayShape::circle(circle)}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(StdinCommand::decode(c.line), c.expected);
  }

  struct Refused {
    std::string line;
    std::string error;
  };
  // The first index is one below INT64_MIN. The other lines combine an overflowing number with a
  // syntax fault that comes after it: a fraction behind the exponent, one closing brace too many,
  // and an array closed by a brace. The number is reported because it stands first.
  const Refused refused[] = {
      {R"({"method":"screenshot","params":{"index":-9223372036854775809}})", "(at \"params.index\")"},
      // Text that is not JSON stays so, and the error names its first fault.
      {R"({"method":"chapter","params":{"text":"t","junk":[1e999.5]}})", "number overflow parsing '1e999'"},
      {R"({"method":"chapter","params":{"junk":[1e999]}}})", "number overflow parsing '1e999'"},
      {R"({"method":"chapter","params":{"junk":[1e999}}})", "number overflow parsing '1e999'"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.line);
    const auto error = vn::testing::thrown<vn::JSONDecodingError>([&] { StdinCommand::decode(r.line); });
    EXPECT_NE(error.description().find(r.error), std::string::npos) << error.description();
  }
}

}  // namespace
