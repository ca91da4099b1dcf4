// Dates to text and back with a fixed pattern in the notation of Unicode date patterns, in the
// Gregorian calendar and with English digits. Fields: yyyy / yy (year), M / MM (month), d / dd,
// H / HH (0-23), m / mm, s / ss, S... (fraction of a second, as many digits as letters),
// Z / ZZ / ZZZ ("+0100"), ZZZZZ ("+01:00", "Z" for UTC). Text in single quotes and every other
// character stand for themselves. Safe to use from several threads once configured.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vnp/cf/Value.h"

namespace vnp::fnd {

class DateFormatter {
 public:
  explicit DateFormatter(std::string_view dateFormat = "");

  void setDateFormat(std::string_view dateFormat);
  const std::string& dateFormat() const { return dateFormat_; }
  // The time zone as a fixed offset from UTC; nullopt (the default) is the process's local zone.
  void setSecondsFromGMT(std::optional<int> seconds) { secondsFromGMT_ = seconds; }

  std::string stringFromDate(cf::Date date) const;
  std::string stringFromDate(std::chrono::system_clock::time_point time) const;
  // Reads a date written in the pattern. Numbers may have fewer digits than the pattern's letters
  // (or more, for years and fractions) and a space matches any run of spaces; an offset in the
  // text wins over the formatter's zone. No value when the text does not fit the pattern.
  std::optional<cf::Date> dateFromString(std::string_view text) const;

  static cf::Date now();

 private:
  struct Token {
    char field = 0;  // 0 for literal text
    int count = 0;
    std::string literal;
  };

  std::string dateFormat_;
  std::vector<Token> tokens_;
  std::optional<int> secondsFromGMT_;
};

}  // namespace vnp::fnd
