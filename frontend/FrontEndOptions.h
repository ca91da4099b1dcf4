// The streaming tool's command line: `--set`, `--udid`, `--fps`, `--scale` and `--quality`, each
// written as the option word followed by its value.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vn::frontend {

// The value that directly follows the first argument equal to "--<name>", unchanged even when it
// begins with "--". The scan starts at the program's own name; an option word that is the last
// argument counts as absent.
std::optional<std::string> arg(std::span<const std::string> arguments, std::string_view name);

// An optional "+" or "-" and one or more decimal digits, nothing else, within the signed 64-bit range.
std::optional<std::int64_t> parseWholeNumber(std::string_view text);

// The whole text as a C-locale floating-point literal (decimal or hexadecimal, an optional
// exponent, or inf and nan). Leading white space, a NUL or anything after the number: absent.
std::optional<double> parseFloatingPoint(std::string_view text);

struct FrontEndOptions {
  // The fastest frame rate asked of the frame timer; higher rates would make its interval round
  // to nothing.
  static constexpr std::int64_t kMaximumFramesPerSecond = 1000;

  std::string setPath;
  std::string udid;
  // A fixed frame rate; absent: a frame follows each update of the display.
  std::optional<std::int64_t> framesPerSecond;
  // The output size as a fraction of the display, only below 1 (0 and negative values included).
  std::optional<double> scaleFactor;
  // The JPEG quality, within 0 and 1.
  double quality = 0.6;

  // Whether the scale leaves no pixel in a row or a column of a display of that many pixels.
  bool makesEmptyFrame(std::uint64_t width, std::uint64_t height) const;

  // Absent when `--set` or `--udid` is missing. Values that do not parse take their defaults
  // (30 frames per second, scale 1, quality 0.6).
  static std::optional<FrontEndOptions> read(std::span<const std::string> arguments);
};

}  // namespace vn::frontend
