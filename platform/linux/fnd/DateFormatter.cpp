/*
 * Converts between dates and text by a pattern that setDateFormat compiles once into a list of
 * tokens. Formatting and parsing both walk that list, so they agree on what each field letter
 * means. Times are held as seconds since 1970 in a double, split into whole seconds and a
 * fraction. Both directions use secondsFromGMT_ when it is set and the process's local zone
 * otherwise, except that an offset read from the text beats both.
 */
#include "vnp/fnd/DateFormatter.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace vnp::fnd {

namespace {

bool isField(char c) {
  return c == 'y' || c == 'M' || c == 'd' || c == 'H' || c == 'm' || c == 's' || c == 'S' || c == 'Z';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Pads to a minimum width and never cuts: 7 at width 2 gives "07", 2024 at width 1 gives "2024". A
// minus sign goes in front and does not count toward the width.
std::string padded(long value, int width) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  return value < 0 ? "-" + digits : digits;
}

// Works on the absolute value so the sign appears once: -12600 seconds is 210 minutes, giving
// "-0330", or "-03:30" with the colon. Seconds beyond a whole minute are dropped.
std::string offsetText(long seconds, bool colon) {
  const char sign = seconds < 0 ? '-' : '+';
  const long minutes = std::labs(seconds) / 60;
  return std::string(1, sign) + padded(minutes / 60, 2) + (colon ? ":" : "") + padded(minutes % 60, 2);
}

}  // namespace

DateFormatter::DateFormatter(std::string_view dateFormat) { setDateFormat(dateFormat); }

// Replaces the earlier token list completely. A run of one field letter becomes one token with its
// length, so "yyyy-MM" gives y4, the literal "-" and M2.
void DateFormatter::setDateFormat(std::string_view dateFormat) {
  dateFormat_ = std::string(dateFormat);
  tokens_.clear();
  // A token whose field is 0 carries literal text. Neighbouring literal characters join one token,
  // whether quoted or not.
  auto literal = [this](char c) {
    if (tokens_.empty() || tokens_.back().field != 0) tokens_.push_back(Token{});
    tokens_.back().literal += c;
  };
  for (std::size_t i = 0; i < dateFormat.size();) {
    const char c = dateFormat[i];
    if (c == '\'') {
      // '' is a quote; otherwise text up to the closing quote is literal.
      if (i + 1 < dateFormat.size() && dateFormat[i + 1] == '\'') {
        literal('\'');
        i += 2;
        continue;
      }
      // Inside quotes a doubled quote stands for one quote, so 'o''clock' yields o'clock. Without
      // a closing quote the rest of the pattern is literal.
      ++i;
      while (i < dateFormat.size()) {
        if (dateFormat[i] == '\'' && i + 1 < dateFormat.size() && dateFormat[i + 1] == '\'') {
          literal('\'');
          i += 2;
        } else if (dateFormat[i] == '\'') {
          ++i;
          break;
        } else {
          literal(dateFormat[i++]);
        }
      }
      continue;
    }
    if (isField(c)) {
      int count = 0;
      while (i < dateFormat.size() && dateFormat[i] == c) {
        ++count;
        ++i;
      }
      tokens_.push_back(Token{c, count, {}});
      continue;
    }
    // Letters that isField does not list are copied as they stand, so T needs no quotes, but d or
    // s in plain words does.
    literal(c);
    ++i;
  }
}

cf::Date DateFormatter::now() {
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  return cf::Date{std::chrono::duration<double>(sinceEpoch).count()};
}

std::string DateFormatter::stringFromDate(std::chrono::system_clock::time_point time) const {
  return stringFromDate(cf::Date{std::chrono::duration<double>(time.time_since_epoch()).count()});
}

std::string DateFormatter::stringFromDate(cf::Date date) const {
  // Flooring, not truncating, keeps the fraction in 0 to 1 before 1970 too: -0.25 becomes second
  // -1 and fraction 0.75, which prints as 23:59:59 and .75 in UTC.
  const double wholeSeconds = std::floor(date.secondsSince1970);
  const double fraction = date.secondsSince1970 - wholeSeconds;
  std::time_t seconds = static_cast<std::time_t>(wholeSeconds);
  std::tm fields{};
  long offset = 0;
  if (secondsFromGMT_) {
    offset = *secondsFromGMT_;
    // Shifting the instant and then reading it as UTC gives the wall clock at that offset: instant
    // 0 with offset 3600 shows 01:00.
    const std::time_t shifted = seconds + offset;
    gmtime_r(&shifted, &fields);
  } else {
    localtime_r(&seconds, &fields);
    // The local offset is the one in force at this date, daylight saving included, so a Z field
    // matches the printed hour.
    offset = fields.tm_gmtoff;
  }
  std::string text;
  for (const auto& token : tokens_) {
    switch (token.field) {
      case 0:
        text += token.literal;
        break;
      case 'y':
        // Exactly two letters give the last two digits of the year, 2024 as "24". Other counts
        // give the whole year, padded to the count.
        text +=
            token.count == 2 ? padded((fields.tm_year + 1900) % 100, 2) : padded(fields.tm_year + 1900, token.count);
        break;
      case 'M':
        text += padded(fields.tm_mon + 1, token.count);
        break;
      case 'd':
        text += padded(fields.tm_mday, token.count);
        break;
      case 'H':
        text += padded(fields.tm_hour, token.count);
        break;
      case 'm':
        text += padded(fields.tm_min, token.count);
        break;
      case 's':
        text += padded(fields.tm_sec, token.count);
        break;
      case 'S': {
        // Truncated, never rounded up into the next second.
        const auto scaled = static_cast<long>(std::floor(fraction * std::pow(10.0, token.count)));
        text += padded(scaled, token.count);
        break;
      }
      case 'Z':
        // Five letters give "Z" at offset zero and "+05:30" elsewhere, four give "GMT+05:30", and
        // other counts give "+0530".
        if (token.count == 5 && offset == 0) {
          text += "Z";
        } else if (token.count == 4) {
          text += "GMT" + offsetText(offset, true);
        } else {
          text += offsetText(offset, token.count == 5);
        }
        break;
    }
  }
  return text;
}

// Matches the text against the tokens from left to right and returns no value at the first
// mismatch. Fields that the pattern lacks keep their defaults, so "10:30" under HH:mm is that time
// on 1 January 1970.
std::optional<cf::Date> DateFormatter::dateFromString(std::string_view text) const {
  std::size_t position = 0;
  auto skipSpaces = [&] {
    while (position < text.size() && (text[position] == ' ' || text[position] == '\t')) ++position;
  };
  // At most `limit` digits (any number when limit is 0); no value when there is none.
  auto readNumber = [&](std::size_t limit, std::size_t* digits = nullptr) -> std::optional<long> {
    const std::size_t start = position;
    // Nine digits at most are taken even without a limit, so std::stol cannot overflow. Digits
    // left over must then match the next token or the parse fails.
    while (position < text.size() && isDigit(text[position]) && (limit == 0 || position - start < limit) &&
           position - start < 9) {
      ++position;
    }
    if (position == start) return std::nullopt;
    if (digits) *digits = position - start;
    return std::stol(std::string(text.substr(start, position - start)));
  };

  long year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  double fraction = 0;
  std::optional<long> offset;
  for (std::size_t index = 0; index < tokens_.size(); ++index) {
    const auto& token = tokens_[index];
    if (token.field == 0) {
      for (char c : token.literal) {
        if (c == ' ') {
          if (position >= text.size() || text[position] != ' ') return std::nullopt;
          // One space in the pattern accepts a run of spaces and tabs, provided that the run
          // starts with a space.
          skipSpaces();
        } else {
          if (position >= text.size() || text[position] != c) return std::nullopt;
          ++position;
        }
      }
      continue;
    }
    // Numbers next to another number field have their pattern width; otherwise any width.
    const bool adjacent =
        index + 1 < tokens_.size() && tokens_[index + 1].field != 0 && tokens_[index + 1].field != 'Z';
    // In yyyyMMdd the limits are 4, 2 and 0, so "20240305" splits into 2024, 03 and 05. In
    // yyyy-M-d no field touches another, so "3" and "12" both fit M.
    const std::size_t limit = adjacent ? static_cast<std::size_t>(token.count) : 0;
    std::optional<long> value;
    switch (token.field) {
      case 'y': {
        std::size_t digits = 0;
        value = readNumber(limit, &digits);
        // A two-letter year of one or two digits falls in the 2000s, "24" being 2024. A longer
        // number is taken as written.
        if (value && digits <= 2 && token.count == 2) *value += 2000;
        if (value) year = *value;
        break;
      }
      case 'M':
        if ((value = readNumber(limit))) month = *value;
        break;
      case 'd':
        if ((value = readNumber(limit))) day = *value;
        break;
      case 'H':
        if ((value = readNumber(limit))) hour = *value;
        break;
      case 'm':
        if ((value = readNumber(limit))) minute = *value;
        break;
      case 's':
        if ((value = readNumber(limit))) second = *value;
        break;
      case 'S': {
        const std::size_t start = position;
        while (position < text.size() && isDigit(text[position])) ++position;
        if (position == start) return std::nullopt;
        // The digits are read as a decimal fraction whatever their number, so "5" and "500" both
        // mean half a second.
        fraction = std::stod("0." + std::string(text.substr(start, position - start)));
        // Zero here only marks the field as matched; the check after the switch rejects a field
        // that left value empty.
        value = 0;
        break;
      }
      case 'Z': {
        if (position < text.size() && text[position] == 'Z') {
          ++position;
          offset = 0;
          value = 0;
          break;
        }
        if (text.substr(position).starts_with("GMT") || text.substr(position).starts_with("UTC")) {
          position += 3;
          offset = 0;
          value = 0;
          // "GMT" or "UTC" alone means offset zero; with a sign after it, the offset is read
          // below, as in "GMT+02:00".
          if (position >= text.size() || (text[position] != '+' && text[position] != '-')) break;
        }
        if (position >= text.size() || (text[position] != '+' && text[position] != '-')) return std::nullopt;
        const long sign = text[position++] == '-' ? -1 : 1;
        const auto hours = readNumber(2);
        if (!hours) return std::nullopt;
        if (position < text.size() && text[position] == ':') ++position;
        const long minutes = readNumber(2).value_or(0);
        if (*hours > 23 || minutes > 59) return std::nullopt;
        // The colon and the minutes are optional: "+0530" and "+05:30" give 19800, "-08" gives
        // -28800.
        offset = sign * (*hours * 3600 + minutes * 60);
        value = 0;
        break;
      }
    }
    if (!value) return std::nullopt;
  }
  skipSpaces();
  if (position != text.size()) return std::nullopt;
  // Second 60 is let through for leap seconds, and the time conversion below carries it into the
  // next minute.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;

  std::tm fields{};
  fields.tm_year = static_cast<int>(year - 1900);
  fields.tm_mon = static_cast<int>(month - 1);
  fields.tm_mday = static_cast<int>(day);
  fields.tm_hour = static_cast<int>(hour);
  fields.tm_min = static_cast<int>(minute);
  fields.tm_sec = static_cast<int>(second);
  std::time_t seconds;
  if (!offset && secondsFromGMT_) offset = *secondsFromGMT_;
  if (offset) {
    // timegm reads the fields as UTC, so the offset is taken off: 12:00 at +02:00 is 10:00 UTC.
    seconds = timegm(&fields) - *offset;
  } else {
    // -1 makes mktime work out whether daylight saving applies on that date.
    fields.tm_isdst = -1;
    seconds = std::mktime(&fields);
  }
  return cf::Date{static_cast<double>(seconds) + fraction};
}

}  // namespace vnp::fnd
