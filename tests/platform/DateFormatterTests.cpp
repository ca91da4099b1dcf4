/*
 * Checks a date formatter both ways, from a moment to text and back, against fixed moments and
 * fixed zones. The zone comes from TZ through LocalZone, from an offset set on the formatter, or
 * from the text being read. Expected values are written out, so the tests do not depend on the
 * machine's own zone.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "tests/support/ScopedEnvironment.h"
#include "vnp/fnd/DateFormatter.h"

namespace {

using vnp::fnd::DateFormatter;

// 2024-03-05 07:08:09.123456 UTC
constexpr double kMoment = 1709622489.123456;

class LocalZone {
 public:
  // The member is set up before the body runs, so tzset already sees the new TZ.
  explicit LocalZone(const char* zone) : zone_("TZ", zone) { tzset(); }
  ~LocalZone() { tzset(); }

 private:
  vn::testing::ScopedEnvironment zone_;
};

TEST(DateFormatter, FormatsTheLoggerPatternInLocalTime) {
  DateFormatter formatter("yyyy-MM-dd HH:mm:ss.SSSZZZ");
  {
    LocalZone zone("XST-2");  // two hours east of UTC
    EXPECT_EQ(formatter.stringFromDate(vnp::cf::Date{kMoment}), "2024-03-05 09:08:09.123+0200");
  }
  {
    // POSIX counts offsets west of UTC as positive, so +3:30 prints as -0330 and 07:08 becomes
    // 03:38.
    LocalZone zone("YST+3:30");
    EXPECT_EQ(formatter.stringFromDate(vnp::cf::Date{kMoment}), "2024-03-05 03:38:09.123-0330");
  }
  LocalZone zone("UTC0");
  // Fractions are cut, never rounded into the next second.
  EXPECT_EQ(formatter.stringFromDate(vnp::cf::Date{1709622489.9999}), "2024-03-05 07:08:09.999+0000");
  // Half a second before 1970 belongs to the second before it: rounding toward zero would give
  // 00:00:00.
  EXPECT_EQ(formatter.stringFromDate(vnp::cf::Date{-0.5}), "1969-12-31 23:59:59.500+0000");
}

TEST(DateFormatter, OtherFieldsAndLiterals) {
  // Quoted text is copied as it is, and a doubled quote gives one quote mark. Five Z's print a
  // bare Z at offset zero and -05:00 otherwise.
  DateFormatter formatter("yy/M/d 'at' H'h' ''ZZZZZ''");
  formatter.setSecondsFromGMT(0);
  EXPECT_EQ(formatter.stringFromDate(vnp::cf::Date{kMoment}), "24/3/5 at 7h 'Z'");
  formatter.setSecondsFromGMT(-5 * 3600);
  EXPECT_EQ(formatter.stringFromDate(vnp::cf::Date{kMoment}), "24/3/5 at 2h '-05:00'");
}

// Reading is looser than writing: one to four fraction digits, numbers without padding and extra
// spaces around the offset are accepted.
TEST(DateFormatter, ReadsDatesWithTheirOffset) {
  DateFormatter parser("yyyy-MM-dd HH:mm:ss.SSS Z");
  struct Case {
    const char* text;
    double expected;
  } cases[] = {
      {"2024-03-05 09:08:09.123 +0200", 1709622489.123}, {"2024-03-05 07:08:09.1234 +0000", 1709622489.1234},
      {"2024-03-05 02:08:09.5 -0500", 1709622489.5},     {"2024-03-05 07:08:09.000 Z", 1709622489.0},
      {"2024-3-5 7:08:09.000  +00:00 ", 1709622489.0},
  };
  for (const auto& c : cases) {
    auto date = parser.dateFromString(c.text);
    ASSERT_TRUE(date) << c.text;
    EXPECT_NEAR(date->secondsSince1970, c.expected, 1e-6) << c.text;
  }
  // Refused are an empty text, month 13, a missing fraction, text left over, an offset without its
  // sign, a T for the space and hour 24.
  for (const char* text :
       {"", "2024-13-05 07:08:09.000 +0000", "2024-03-05 07:08:09 +0000", "2024-03-05 07:08:09.000 +0000 trailing",
        "2024-03-05 07:08:09.000 0000", "2024-03-05T07:08:09.000 +0000", "2024-03-05 24:00:00.000 +0000"}) {
    EXPECT_FALSE(parser.dateFromString(text)) << text;
  }
}

TEST(DateFormatter, ReadsWhatItWrites) {
  LocalZone zone("XST-2");
  // With no separators, the number of letters has to tell where each field ends. With no offset in
  // the pattern, the text is read in the local zone.
  DateFormatter formatter("yyyyMMddHHmmssSSS");
  const auto text = formatter.stringFromDate(vnp::cf::Date{kMoment});
  EXPECT_EQ(text, "20240305090809123");
  auto date = formatter.dateFromString(text);
  ASSERT_TRUE(date);
  // The text keeps milliseconds only, so .123456 comes back as .123.
  EXPECT_NEAR(date->secondsSince1970, 1709622489.123, 1e-6);
}

}  // namespace
