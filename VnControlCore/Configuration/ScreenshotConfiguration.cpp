/*
 * Converts screenshot settings into other forms: a format name into an encoding, an encoding into
 * its image format and quality, an image format into its uniform type identifier, and the settings
 * into readable text. Encoding and scale are variants handled case by case, and the
 * configuration's description is joined from the descriptions of its parts.
 */
#include "VnControlCore/Configuration/ScreenshotConfiguration.h"

#include <cmath>
#include <cstdio>

#include "VnControlCore/Errors/Overloaded.h"
#include "VnControlCore/Text/DoubleDescription.h"
#include "vnp/uti/UTType.h"

namespace vn {
namespace {

// The format must hold exactly one conversion, and that for a double, since snprintf reads its
// argument by it.
std::string formatted(const char* format, double value) {
  // The largest double has 309 digits before the point; with a sign, four decimals and the
  // terminator it takes 316 characters, which still fits.
  char text[512];  // room for any double in "%.0f"
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

// std::get expects this one case to be held; with any other it would throw
// std::bad_variant_access, so a new case needs a visit here.
std::string ScreenshotFormatErrorCases::describe(const Case& value) {
  return std::get<ScreenshotFormatError::UnrecognizedFormat>(value).format + " is not a recognized screenshot format";
}

std::string_view ScreenshotImageFormats::contentType(ScreenshotImageFormat format) {
  // There is no default label, which lets the compiler warn when a new image format is not
  // handled.
  switch (format) {
    case ScreenshotImageFormat::png:
      return vnp::uti::kUTTypePNG;
    case ScreenshotImageFormat::jpeg:
      return vnp::uti::kUTTypeJPEG;
    case ScreenshotImageFormat::tiff:
      return vnp::uti::kUTTypeTIFF;
  }
  // Reached just by a value cast from outside the enumeration, which is treated as PNG.
  return vnp::uti::kUTTypePNG;
}

ScreenshotEncoding ScreenshotEncoding::fromFormat(const ScreenshotFormat& format) {
  if (format == ScreenshotFormat::png()) return png();
  if (format == ScreenshotFormat::jpeg()) return jpeg(defaultJPEGQuality);
  // TIFF has no branch above, so a format of that name ends here like any unknown one. The error
  // carries the name as given, for its message.
  throw ScreenshotFormatError(ScreenshotFormatError::UnrecognizedFormat{format.rawValue});
}

ScreenshotImageFormat ScreenshotEncoding::format() const {
  return std::visit(Overloaded{
                        [](const JPEG&) { return ScreenshotImageFormat::jpeg; },
                        [](const PNG&) { return ScreenshotImageFormat::png; },
                        [](const TIFF&) { return ScreenshotImageFormat::tiff; },
                    },
                    value_);
}

// PNG and TIFF give nullopt, not 0, so that a caller can tell "no quality setting" from the lowest
// quality.
std::optional<double> ScreenshotEncoding::compressionQuality() const {
  if (auto* jpeg = std::get_if<JPEG>(&value_)) return jpeg->quality;
  return std::nullopt;
}

std::string ScreenshotEncoding::description() const {
  // A JPEG quality of 0.8 reads "JPEG (quality 0.80)".
  return std::visit(Overloaded{
                        [](const JPEG& c) { return formatted("JPEG (quality %.2f)", c.quality); },
                        [](const PNG&) { return std::string("PNG"); },
                        [](const TIFF&) { return std::string("TIFF"); },
                    },
                    value_);
}

std::string ScreenshotScale::description() const {
  // Each side of a fit may be left open: a width of 1024 without a height reads "Fit
  // 1024xunbounded".
  auto bound = [](const std::optional<std::int64_t>& value) {
    return value ? std::to_string(*value) : std::string("unbounded");
  };
  return std::visit(Overloaded{
                        [](const Factor& c) { return formatted("Factor %.4f", c.factor); },
                        [&](const Fit& c) { return "Fit " + bound(c.maxWidth) + "x" + bound(c.maxHeight); },
                        [](const Native&) { return std::string("Native"); },
                    },
                    value_);
}

// A missing crop rectangle means the full screen and is written so.
std::string ScreenshotConfiguration::description() const {
  return "Encoding " + encoding.description() + " | Crop " + (cropRect ? rectDescription(*cropRect) : "full screen") +
         " | Scale " + scale.description() + " | Unit " + std::string(rawValue(unit)) + " | Display " +
         display.description();
}

// The order is x, y, width, height, so the last two numbers are a size and not the opposite
// corner.
std::string rectDescription(const vnp::cg::CGRect& rect) {
  return "(" + doubleDescription(rect.origin.x) + ", " + doubleDescription(rect.origin.y) + ", " +
         doubleDescription(rect.size.width) + ", " + doubleDescription(rect.size.height) + ")";
}

std::string sizeDescription(const vnp::cg::CGSize& size) {
  return "(" + doubleDescription(size.width) + ", " + doubleDescription(size.height) + ")";
}

// Adding 0.0 turns negative zero into plain zero: -0.5 truncates to -0.0 and would otherwise print
// as "-0". A value of -2.7 gives "-2", and one too large for 64 bits is still written out in full.
std::string integerFormDescription(double value) {
  // Truncated in floating point: no double is ever converted to an integer type.
  return formatted("%.0f", std::trunc(value) + 0.0);
}

}  // namespace vn
