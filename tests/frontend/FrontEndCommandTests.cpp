/*
 * Feeds single lines to decodeCommandLine and compares the whole result: the id, the command's
 * name and the action with its values. The first test is a table that pins the defaults for
 * missing or mistyped fields, the exact limits of an id and the lines that are ignored. The second
 * gives input nested very deeply and a number too large for a double, and checks that neither
 * yields something to act on.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "frontend/FrontEndCommand.h"

namespace {

using namespace vn::frontend;

TEST(FrontEndCommandTests, LinesToCommands) {
  struct Case {
    std::string line;
    // Empty means the line is no command at all. That differs from UnknownCommand, which stands
    // for a well-formed line with an unfamiliar name and keeps the id, so that an error reply can
    // carry it.
    std::optional<FrontEndCommand> command;
  };
  // Letters count up from a = 4, so h is 4 + 7 = 11 and i is 12; "!" is the key of 1 with shift.
  KeyUsage shiftedH{11, true}, i{12, false}, bang{30, true};
  // A field of the wrong type counts as missing: "x":"1" gives 0, and "down":0 still means down.
  // Words must match exactly, so "UP" is not up and "Side" is not the side button. Characters
  // without a key drop out of a text; "e" with a combining accent is one such character, so only
  // the "i" after it is left. The id with 999,990 zeros has its 1 in decimal place 999,991, and
  // 1,000,005 - 999,991 = 14 makes it 10^14.
  std::vector<Case> cases = {
      {R"({"id":7,"c":"touch","x":100,"y":200})", FrontEndCommand{7, "touch", TouchCommand{100, 200, false}}},
      {R"({"id":7,"c":"touch","x":100.5,"y":-2,"p":"up"})", FrontEndCommand{7, "touch", TouchCommand{100.5, -2, true}}},
      {R"({"c":"touch","p":"UP"})", FrontEndCommand{0, "touch", TouchCommand{0, 0, false}}},
      {R"({"c":"touch","x":"1","y":true})", FrontEndCommand{0, "touch", TouchCommand{0, 0, false}}},
      {R"({"c":"text","t":"Hi!"})", FrontEndCommand{0, "text", TextCommand{{shiftedH, i, bang}}}},
      {"{\"c\":\"text\",\"t\":\"\xC3\xA9\xC3\xBC\\r\\n\"}", FrontEndCommand{0, "text", TextCommand{}}},
      {"{\"c\":\"text\",\"t\":\"e\xCC\x81i\"}", FrontEndCommand{0, "text", TextCommand{{i}}}},
      {R"({"c":"text","t":5})", FrontEndCommand{0, "text", TextCommand{}}},
      {R"({"id":"7","c":"key","k":"Enter"})", FrontEndCommand{0, "key", KeyCommand{40, true}}},
      {R"({"id":3,"c":"key","k":"Enter","down":false})", FrontEndCommand{3, "key", KeyCommand{40, false}}},
      {R"({"c":"key","k":"Enter","down":0})", FrontEndCommand{0, "key", KeyCommand{40, true}}},
      {R"({"id":4,"c":"key","k":"F1"})", FrontEndCommand{4, "key", KeyCommand{std::nullopt, true}}},
      {R"({"c":"button","b":"side"})", FrontEndCommand{0, "button", ButtonCommand{true}}},
      {R"({"c":"button","b":"Side"})", FrontEndCommand{0, "button", ButtonCommand{false}}},
      {R"({"c":"button"})", FrontEndCommand{0, "button", ButtonCommand{false}}},
      {R"({"c":"orientation","o":"sideways"})", FrontEndCommand{0, "orientation", OrientationCommand{"sideways"}}},
      {R"({"c":"orientation"})", FrontEndCommand{0, "orientation", OrientationCommand{}}},
      {R"({"c":"appearance"})", FrontEndCommand{0, "appearance", AppearanceCommand{false}}},
      {R"({"c":"appearance","dark":true})", FrontEndCommand{0, "appearance", AppearanceCommand{true}}},
      {R"({"c":"appearance","dark":"true"})", FrontEndCommand{0, "appearance", AppearanceCommand{false}}},
      {R"({"c":"reduceMotion","on":true})", FrontEndCommand{0, "reduceMotion", ReduceMotionCommand{true}}},
      {R"({"id":6,"c":"zoom"})", FrontEndCommand{6, "zoom", UnknownCommand{}}},
      // Ids: integral numbers within the signed 64-bit range, else 0.
      {R"({"id":7.0,"c":"zoom"})", FrontEndCommand{7, "zoom", UnknownCommand{}}},
      {R"({"id":7.5,"c":"zoom"})", FrontEndCommand{0, "zoom", UnknownCommand{}}},
      {R"({"id":-9223372036854775808,"c":"zoom"})", FrontEndCommand{INT64_MIN, "zoom", UnknownCommand{}}},
      {R"({"id":9223372036854775807,"c":"zoom"})", FrontEndCommand{INT64_MAX, "zoom", UnknownCommand{}}},
      {R"({"id":9223372036854775808,"c":"zoom"})", FrontEndCommand{0, "zoom", UnknownCommand{}}},
      {R"({"id":18446744073709551615,"c":"zoom"})", FrontEndCommand{0, "zoom", UnknownCommand{}}},
      {R"({"id":1e300,"c":"zoom"})", FrontEndCommand{0, "zoom", UnknownCommand{}}},
      {R"({"id":-1e19,"c":"zoom"})", FrontEndCommand{0, "zoom", UnknownCommand{}}},
      // Decided on the number as written, never on the double it rounds to.
      {R"({"id":-9223372036854775809,"c":"zoom"})", FrontEndCommand{0, "zoom", UnknownCommand{}}},
      {R"({"id":-9223372036854775808.0,"c":"zoom"})", FrontEndCommand{INT64_MIN, "zoom", UnknownCommand{}}},
      {R"({"id":9223372036854775807.0,"c":"zoom"})", FrontEndCommand{INT64_MAX, "zoom", UnknownCommand{}}},
      {R"({"id":1.0000000000000000001,"c":"zoom"})", FrontEndCommand{0, "zoom", UnknownCommand{}}},
      {R"({"id":700E-2,"c":"zoom"})", FrontEndCommand{7, "zoom", UnknownCommand{}}},
      {R"({"id":-0.0e5,"c":"zoom"})", FrontEndCommand{0, "zoom", UnknownCommand{}}},
      {R"({"id":1e999,"c":"zoom"})", FrontEndCommand{0, "zoom", UnknownCommand{}}},
      {"{\"id\":0." + std::string(999'990, '0') + "1e1000005,\"c\":\"zoom\"}",
       FrontEndCommand{100'000'000'000'000, "zoom", UnknownCommand{}}},
      // A number beyond a double's range is an infinity, wherever it stands; the line keeps its id.
      {R"({"id":3,"c":"touch","x":1e999,"y":-1e999})",
       FrontEndCommand{3, "touch", TouchCommand{INFINITY, -INFINITY, false}}},
      {R"({"id":4,"c":"zoom","junk":[1e999,{"k":2E+400}]})", FrontEndCommand{4, "zoom", UnknownCommand{}}},
      {R"({"id":5,"c":"text","t":"1e999"})",
       FrontEndCommand{5, "text", TextCommand{{{30, false}, {8, false}, {38, false}, {38, false}, {38, false}}}}},
      // Lines to ignore.
      {"plain words", std::nullopt},
      {"", std::nullopt},
      {R"(["c","touch"])", std::nullopt},
      {R"("touch")", std::nullopt},
      {R"({"id":1})", std::nullopt},
      {R"({"c":5})", std::nullopt},
      {R"({"c":"touch"} trailing)", std::nullopt},
      {"{\"c\":\"touch\",\"x\":\xFF}", std::nullopt},
      {R"({"c":"touch","x":1e999e})", std::nullopt},
      {R"({"c":"touch","x":01e999})", std::nullopt},
      {R"({"c":"touch","x":2E+40001.5})", std::nullopt},
      {std::string("{\"c\":\"touch\"}\0", 14), std::nullopt},
  };
  // The message shows at most 80 characters, since one of the lines is about a million long.
  for (const Case& c : cases) EXPECT_EQ(decodeCommandLine(c.line), c.command) << c.line.substr(0, 80);
}

TEST(FrontEndCommandTests, HostileLinesAreIgnoredWithoutHarm) {
  // A decoder that calls itself once per level could run out of stack at 100,000 levels, which
  // would end the whole test program rather than fail one check.
  std::string deep(100000, '[');
  deep += std::string(100000, ']');
  EXPECT_FALSE(decodeCommandLine(deep));
  std::string deepObject;
  // These objects are never closed, so the line is incomplete JSON as well as deep.
  for (int level = 0; level < 100000; ++level) deepObject += R"({"c":)";
  EXPECT_FALSE(decodeCommandLine(deepObject));
  // A number too large for a double is not a coordinate to send.
  auto command = decodeCommandLine(R"({"c":"touch","x":1e999})");
  // Either outcome passes here, no command or an x that is not finite; the table above is stricter
  // and asks for the infinity. std::get throws if the action is not a touch.
  if (command) {
    auto touch = std::get<TouchCommand>(command->action);
    EXPECT_FALSE(std::isfinite(touch.x));
  }
}

}  // namespace
