#include <gtest/gtest.h>

#include "VnControlCore/Management/OSVersion.h"

namespace {

using namespace vn;

TEST(OSVersionTests, VersionTextComesFromTheFirstNumericWord) {
  EXPECT_EQ(OSVersion::generic("iOS 17.2").description(), "OS 'iOS 17.2'");
  const std::pair<const char*, const char*> cases[] = {
      {"iOS 17.2", "17.2"},
      {"watchOS\t10.1 (21S71)", "10.1"},
      {"  tvOS\n\n 17.0  ", "17.0"},
      {"iOS", ""},
      {"", ""},
      {"iOS \u0661\u0667.2", "\u0661\u0667.2"},  // Arabic-Indic digits are numeric too
      {"iOS\u3000\u00b2x", "\u00b2x"},           // ideographic space separates; superscript two is numeric
      {"iOS -17.2", ""},
      {"iOS \xff 17", "17"},  // an ill-formed byte is neither white space nor numeric
  };
  for (const auto& [name, version] : cases) EXPECT_EQ(OSVersion::generic(name).versionString, version) << name;
  EXPECT_EQ(OSVersion(OSVersionName{"iOS 17.2"}, "16.0").versionString, "16.0");
}

TEST(OSVersionTests, VersionTriplesFromPunctuatedText) {
  // The hyphen is punctuation too, so no piece is ever negative.
  // clang-format off
  const std::pair<const char*, OperatingSystemVersion> cases[] = {
      {"17.2.1", {17, 2, 1}},
      {"17", {17, 0, 0}},
      {"17.2.1.9", {17, 2, 1}},
      {"17..3", {17, 0, 3}},
      {"17-beta.2", {17, 0, 2}},
      {"+4.-2.x", {4, 0, 2}},
      {"+-4", {0, 4, 0}},
      {"-9223372036854775808", {0, 0, 0}},  // the piece after the hyphen overflows
      {"9223372036854775807.9223372036854775808", {9223372036854775807, 0, 0}},
      {"1\u30fb2", {1, 2, 0}},  // katakana middle dot
      {"", {0, 0, 0}},
  };
  // clang-format on
  for (const auto& [text, version] : cases) EXPECT_EQ(OSVersion::operatingSystemVersion(text), version) << text;
}

TEST(OSVersionTests, VersionsCompareNumerically) {
  auto version = [](const char* text) { return OSVersion(OSVersionName{"OS"}, text); };
  EXPECT_EQ(version("17.2").compare(version("17.10")), std::strong_ordering::less);
  EXPECT_EQ(version("17.10").compare(version("17.2")), std::strong_ordering::greater);
  EXPECT_EQ(version("17.0").compare(version("17")), std::strong_ordering::equal);
  EXPECT_EQ(version("16.4").compare(version("17.0")), std::strong_ordering::less);
  EXPECT_EQ(OSVersion::generic("iOS").compare(version("0.0.0")), std::strong_ordering::equal);
}

}  // namespace
