/*
 * Checks how command line words become FrontEndOptions, together with two number parsers and the
 * check for an empty frame. The local read helper puts a program name in front and gives nothing
 * when the set or the device is missing. In the cases here a bad optional value does not make
 * reading fail: it falls back to a default or is moved into range, so the tables compare values,
 * not errors.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "frontend/FrontEndOptions.h"

namespace {

using vn::frontend::FrontEndOptions;

std::optional<FrontEndOptions> read(std::vector<std::string> arguments) {
  // The program's name takes the place argv[0] has in main, ahead of the arguments a test lists.
  arguments.insert(arguments.begin(), "vnsim-stream");
  return FrontEndOptions::read(arguments);
}

TEST(FrontEndOptionsTests, SetAndUdidAreRequiredAndTheFirstOccurrenceWins) {
  EXPECT_FALSE(read({}));
  EXPECT_FALSE(read({"--set", "/s"}));
  // An option word at the very end has no value and counts as missing.
  EXPECT_FALSE(read({"--set", "/s", "--udid"}));
  // Each word is looked for on its own: "--udid" is both the value of "--set" and an option word.
  auto options = read({"--set", "--udid", "X"});
  ASSERT_TRUE(options);
  EXPECT_EQ(options->setPath, "--udid");
  EXPECT_EQ(options->udid, "X");

  options = read({"--set", "/a", "--udid", "U", "--set", "/b"});
  ASSERT_TRUE(options);
  EXPECT_EQ(options->setPath, "/a");
  EXPECT_EQ(options->udid, "U");
  // A value is used unchanged even when it begins with "--".
  options = read({"--udid", "--set", "/x"});
  ASSERT_TRUE(options);
  EXPECT_EQ(options->udid, "--set");
  EXPECT_EQ(options->setPath, "/x");
}

TEST(FrontEndOptionsTests, WholeNumbers) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  };
  // The whole text must be one number: a space, a fraction or a hex prefix spoils it, while a
  // leading plus is fine. One step past either end of the signed 64-bit range gives nothing, not
  // the nearest limit.
  for (const Case& c : std::vector<Case>{{"30", 30},
                                         {"+7", 7},
                                         {"-0", 0},
                                         {"-5", -5},
                                         {"9223372036854775807", INT64_MAX},
                                         {"-9223372036854775808", INT64_MIN},
                                         {"9223372036854775808", std::nullopt},
                                         {"-9223372036854775809", std::nullopt},
                                         {"", std::nullopt},
                                         {"+", std::nullopt},
                                         {"12.5", std::nullopt},
                                         {" 1", std::nullopt},
                                         {"1 ", std::nullopt},
                                         {"0x10", std::nullopt},
                                         {"abc", std::nullopt}}) {
    EXPECT_EQ(vn::frontend::parseWholeNumber(c.text), c.value) << c.text;
  }
}

TEST(FrontEndOptionsTests, FloatingPointNumbers) {
  struct Case {
    // A std::string, not a const char*, so that the case with a zero byte keeps all four
    // characters; as a C string it would read as a valid 0.5.
    std::string text;
    std::optional<double> value;
  };
  for (const Case& c : std::vector<Case>{{"0.5", 0.5},
                                         {"1e-1", 0.1},
                                         {"0x1p-1", 0.5},
                                         {"-0", -0.0},
                                         {"inf", INFINITY},
                                         {"-inf", -INFINITY},
                                         {" 0.5", std::nullopt},
                                         {"\t0.5", std::nullopt},
                                         {"0.5 ", std::nullopt},
                                         {"0.5x", std::nullopt},
                                         {std::string("0.5\0", 4), std::nullopt},
                                         {"", std::nullopt},
                                         {"abc", std::nullopt}}) {
    EXPECT_EQ(vn::frontend::parseFloatingPoint(c.text), c.value) << c.text;
  }
  // NaN is unequal even to itself, so it cannot stand in the table, which compares with EXPECT_EQ.
  auto nan = vn::frontend::parseFloatingPoint("nan");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
}

TEST(FrontEndOptionsTests, FrameRateScaleAndQualityFallBackAndStayRepresentable) {
  struct Case {
    std::vector<std::string> extra;
    // Empty for a rate of zero or less, whereas text that is no whole number gives the default 30.
    std::optional<std::int64_t> framesPerSecond;
    // Set only for a value below 1: 1, 2 and NaN leave it empty, while 0 and -infinity come
    // through unchanged.
    std::optional<double> scale;
    // Held between 0 and 1, so 7 becomes 1.0 and -infinity 0.0; NaN gives the default 0.6.
    double quality;
  };
  std::vector<Case> cases = {
      {{}, 30, std::nullopt, 0.6},
      {{"--fps", "0"}, std::nullopt, std::nullopt, 0.6},
      {{"--fps", "-5"}, std::nullopt, std::nullopt, 0.6},
      {{"--fps", "abc"}, 30, std::nullopt, 0.6},
      {{"--fps", "12.5"}, 30, std::nullopt, 0.6},
      {{"--fps", "60"}, 60, std::nullopt, 0.6},
      // The frame timer's interval must not round to nothing.
      {{"--fps", "9223372036854775807"}, FrontEndOptions::kMaximumFramesPerSecond, std::nullopt, 0.6},
      {{"--scale", "1"}, 30, std::nullopt, 0.6},
      {{"--scale", "2"}, 30, std::nullopt, 0.6},
      {{"--scale", "abc"}, 30, std::nullopt, 0.6},
      {{"--scale", "nan"}, 30, std::nullopt, 0.6},
      {{"--scale", " 0.5"}, 30, std::nullopt, 0.6},
      {{"--scale", "0.5"}, 30, 0.5, 0.6},
      {{"--scale", "0"}, 30, 0.0, 0.6},
      {{"--scale", "-inf"}, 30, -INFINITY, 0.6},
      {{"--quality", "x"}, 30, std::nullopt, 0.6},
      {{"--quality", "nan"}, 30, std::nullopt, 0.6},
      {{"--quality", "0.9"}, 30, std::nullopt, 0.9},
      {{"--quality", "7"}, 30, std::nullopt, 1.0},
      {{"--quality", "-inf"}, 30, std::nullopt, 0.0},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"--set", "/s", "--udid", "U"};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    auto options = read(arguments);
    ASSERT_TRUE(options);
    // Relies on each extra list being empty or exactly an option and its value.
    std::string label = c.extra.empty() ? "defaults" : c.extra[0] + " " + c.extra[1];
    EXPECT_EQ(options->framesPerSecond, c.framesPerSecond) << label;
    EXPECT_EQ(options->scaleFactor, c.scale) << label;
    EXPECT_EQ(options->quality, c.quality) << label;
  }
}

TEST(FrontEndOptionsTests, AScaleThatLeavesNoPixelInARowOrColumnMakesAnEmptyFrame) {
  struct Case {
    // With a width of 640, 1/640 leaves exactly one column, but 0.0015 gives 0.96, rounded down to
    // none, even though the height still has 1136 x 0.0015 = 1.7, one row. No scale, 0 and -2 do
    // not count as emptying the frame; the smallest positive double does.
    std::optional<double> scale;
    bool empty;
  };
  // A 640 x 1136 display: the narrow side decides, each side rounded down as the stream does.
  std::vector<Case> cases = {
      {std::nullopt, false}, {0.5, false}, {1.0 / 640, false}, {0.0015, true},
      {0.001, true},         {0.0, false}, {-2.0, false},      {0x1p-1074, true},
  };
  for (const Case& c : cases) {
    FrontEndOptions options;
    options.scaleFactor = c.scale;
    EXPECT_EQ(options.makesEmptyFrame(640, 1136), c.empty) << c.scale.value_or(1);
  }
}

}  // namespace
