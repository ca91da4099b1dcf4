/*
 * Turns the argument words into options in two steps. The reader looks up each option's text, then
 * passes numeric text to parsers that accept the whole text or nothing. Bad text therefore falls
 * back to a default, while a number that parses but is out of range is clamped or leaves its
 * option absent. The empty-frame test runs later, once the display's pixel size is known.
 */
#include "frontend/FrontEndOptions.h"

#include <locale.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace vn::frontend {

std::optional<std::string> arg(std::span<const std::string> arguments, std::string_view name) {
  std::string word = "--" + std::string(name);
  // Values are not skipped: "--set --udid X" gives "--udid" for set and "X" for udid. Adding to
  // index, not subtracting from size(), keeps an empty span from wrapping around.
  for (std::size_t index = 0; index + 1 < arguments.size(); ++index) {
    if (arguments[index] == word) return arguments[index + 1];
  }
  return std::nullopt;
}

std::optional<std::int64_t> parseWholeNumber(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // Read the magnitude as unsigned so that the most negative value parses too.
  std::uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // Only digits are left, so this fails only when the magnitude exceeds 64 unsigned bits.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t largest = static_cast<std::uint64_t>(INT64_MAX);
  if (negative) {
    if (magnitude > largest + 1) return std::nullopt;
    // The magnitude 9223372036854775808 has no positive signed form to negate, so INT64_MIN is
    // returned directly.
    return magnitude == largest + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > largest) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

std::optional<double> parseFloatingPoint(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned char first = static_cast<unsigned char>(text.front());
  // strtod_l would skip this white space and accept the number after it.
  if (first == ' ' || (first >= '\t' && first <= '\r')) return std::nullopt;
  // A NUL inside the argument cannot come from a command line, but a caller's text may hold one.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::string copy(text);
  // Created once and kept, so "0.5" parses alike under a process locale with a decimal comma.
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  char* end = nullptr;
  double value = strtod_l(copy.c_str(), &end, cLocale);
  // "0.5x" stops early and is absent; "1e999" is consumed whole and yields infinity.
  if (end == copy.c_str() || end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

bool FrontEndOptions::makesEmptyFrame(std::uint64_t width, std::uint64_t height) const {
  // The stream scales only by factors strictly between 0 and 1, each side rounded down.
  if (!scaleFactor || !(*scaleFactor > 0 && *scaleFactor < 1)) return false;
  // For a width of 1170, 0.001 leaves 1 pixel, but 0.0005 gives 0.585, rounded down to none.
  return std::floor(*scaleFactor * static_cast<double>(width)) < 1 ||
         std::floor(*scaleFactor * static_cast<double>(height)) < 1;
}

std::optional<FrontEndOptions> FrontEndOptions::read(std::span<const std::string> arguments) {
  auto setPath = arg(arguments, "set");
  auto udid = arg(arguments, "udid");
  if (!setPath || !udid) return std::nullopt;

  FrontEndOptions options;
  options.setPath = *setPath;
  options.udid = *udid;

  std::int64_t framesPerSecond = 30;
  if (auto text = arg(arguments, "fps")) framesPerSecond = parseWholeNumber(*text).value_or(30);
  // "0" or "-5" leaves the rate absent, unparsable text gives 30, and 5000 becomes 1000.
  if (framesPerSecond >= 1) options.framesPerSecond = std::min(framesPerSecond, kMaximumFramesPerSecond);

  double scale = 1.0;
  if (auto text = arg(arguments, "scale")) scale = parseFloatingPoint(*text).value_or(1.0);
  // NaN compares false, so it stays absent like any value of 1 or more.
  if (scale < 1) options.scaleFactor = scale;

  double quality = 0.6;
  if (auto text = arg(arguments, "quality")) quality = parseFloatingPoint(*text).value_or(0.6);
  // clamp would pass NaN through, so it is replaced first.
  options.quality = std::isnan(quality) ? 0.6 : std::clamp(quality, 0.0, 1.0);
  return options;
}

}  // namespace vn::frontend
