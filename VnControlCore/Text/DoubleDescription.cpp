/*
 * Turns a floating-point number into text in two steps: std::to_chars yields the shortest digits
 * that read back exactly, then the point or exponent is placed by hand. Both public functions
 * share that path and differ in type and in the limit where exponent form begins.
 */
#include "VnControlCore/Text/DoubleDescription.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace vn {

namespace {

// Shortest round-trip digits without sign or point, and the exponent of the first digit.
struct Digits {
  std::string digits;
  int exponent = 0;
};

template <typename Float>
Digits shortestDigits(Float magnitude) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  std::size_t e = text.find('e');
  Digits out;
  for (char c : text.substr(0, e)) {
    if (c != '.') out.digits.push_back(c);
  }
  out.exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  return out;
}

// Whole numbers beyond the float's exact integer range, and magnitudes below 1e-4, use exponent form.
template <typename Float>
std::string describe(Float value, Float exponentFormLimit) {
  if (std::isnan(value)) return "nan";
  // Taken from the sign bit rather than a comparison with zero, so negative zero gives "-0.0".
  std::string sign = std::signbit(value) ? "-" : "";
  if (std::isinf(value)) return sign + "inf";
  Float magnitude = std::fabs(value);
  Digits d = shortestDigits(magnitude);
  const int count = static_cast<int>(d.digits.size());

  // The limit itself still prints in full: 2^53 gives "9007199254740992.0", while 1e16 gives
  // "1e+16".
  if (magnitude != 0 && (d.exponent < -4 || magnitude > exponentFormLimit)) {
    std::string text = sign + d.digits.substr(0, 1);
    if (count > 1) text += "." + d.digits.substr(1);
    int exponent = d.exponent;
    text += exponent < 0 ? "e-" : "e+";
    std::string exponentDigits = std::to_string(std::abs(exponent));
    if (exponentDigits.size() < 2) exponentDigits.insert(0, "0");
    return text + exponentDigits;
  }

  // Digits before the point: the first digit sits at 10^exponent.
  const int integerDigits = d.exponent + 1;
  // For 0.00012 the digits are "12" and the exponent -4, so integerDigits is -3 and three zeros
  // follow the point.
  if (integerDigits <= 0) return sign + "0." + std::string(static_cast<std::size_t>(-integerDigits), '0') + d.digits;
  // 1500 has digits "15" and exponent 3: four integer places less two digits leave two zeros to
  // add, giving "1500.0".
  if (integerDigits >= count) {
    return sign + d.digits + std::string(static_cast<std::size_t>(integerDigits - count), '0') + ".0";
  }
  return sign + d.digits.substr(0, static_cast<std::size_t>(integerDigits)) + "." +
         d.digits.substr(static_cast<std::size_t>(integerDigits));
}

}  // namespace

std::string doubleDescription(double value) { return describe(value, 0x1.0p53); }

std::string floatDescription(float value) { return describe(value, 0x1.0p24f); }

}  // namespace vn
