// What a screenshot request asks for (encoding, crop, scale rule, unit, display), the plan that
// geometry makes of it, and what comes back. Rectangles are (x, y, width, height) with the origin
// at the image's top left.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "VnControlCore/Configuration/DisplaySelection.h"
#include "VnControlCore/Errors/Error.h"
#include "VnControlCore/Text/TextSet.h"
#include "vnp/cg/Geometry.h"

namespace vn {

// A format asked for by name; any text can be held.
struct ScreenshotFormat {
  std::string rawValue;

  static ScreenshotFormat png() { return {"png"}; }
  static ScreenshotFormat jpeg() { return {"jpeg"}; }
  bool operator==(const ScreenshotFormat&) const = default;
};

struct ScreenshotFormatErrorCases {
  struct UnrecognizedFormat {
    std::string format;
  };
  using Case = std::variant<UnrecognizedFormat>;

  static std::string describe(const Case& value);
};

class ScreenshotFormatError : public CaseError<ScreenshotFormatErrorCases> {
 public:
  using CaseError::CaseError;
};

enum class ScreenshotImageFormat { png, jpeg, tiff };

template <>
struct TextSet<ScreenshotImageFormat> {
  static constexpr std::array<std::string_view, 3> texts{"png", "jpeg", "tiff"};
};

struct ScreenshotImageFormats {
  // The uniform type of the format's image data.
  static std::string_view contentType(ScreenshotImageFormat format);
};

class ScreenshotEncoding {
 public:
  static constexpr double defaultJPEGQuality = 0.8;

  struct JPEG {
    double quality = defaultJPEGQuality;
    bool operator==(const JPEG&) const = default;
  };
  struct PNG {
    bool operator==(const PNG&) const = default;
  };
  struct TIFF {
    bool operator==(const TIFF&) const = default;
  };
  using Case = std::variant<JPEG, PNG, TIFF>;

  static ScreenshotEncoding jpeg(double quality) { return ScreenshotEncoding(JPEG{quality}); }
  static ScreenshotEncoding png() { return ScreenshotEncoding(PNG{}); }
  static ScreenshotEncoding tiff() { return ScreenshotEncoding(TIFF{}); }
  // "png" or "jpeg" (at the default quality), exactly; anything else throws
  // ScreenshotFormatError::unrecognizedFormat.
  static ScreenshotEncoding fromFormat(const ScreenshotFormat& format);

  const Case& value() const { return value_; }
  ScreenshotImageFormat format() const;
  // The quality of a JPEG encoding; none otherwise.
  std::optional<double> compressionQuality() const;
  // "PNG", "TIFF" or "JPEG (quality 0.80)".
  std::string description() const;
  bool operator==(const ScreenshotEncoding&) const = default;

 private:
  explicit ScreenshotEncoding(Case value) : value_(value) {}
  Case value_;
};

enum class ScreenshotUnit { pixels, points };

template <>
struct TextSet<ScreenshotUnit> {
  static constexpr std::array<std::string_view, 2> texts{"pixels", "points"};
};

class ScreenshotScale {
 public:
  struct Factor {
    double factor = 1;
    bool operator==(const Factor&) const = default;
  };
  // Absent bounds are unbounded.
  struct Fit {
    std::optional<std::int64_t> maxWidth;
    std::optional<std::int64_t> maxHeight;
    bool operator==(const Fit&) const = default;
  };
  struct Native {
    bool operator==(const Native&) const = default;
  };
  using Case = std::variant<Factor, Fit, Native>;

  static ScreenshotScale factor(double factor) { return ScreenshotScale(Factor{factor}); }
  static ScreenshotScale fit(std::optional<std::int64_t> maxWidth, std::optional<std::int64_t> maxHeight) {
    return ScreenshotScale(Fit{maxWidth, maxHeight});
  }
  static ScreenshotScale native() { return ScreenshotScale(Native{}); }

  const Case& value() const { return value_; }
  // "Factor 0.5000", "Fit 390xunbounded", "Native".
  std::string description() const;
  bool operator==(const ScreenshotScale&) const = default;

 private:
  explicit ScreenshotScale(Case value) : value_(value) {}
  Case value_;
};

struct ScreenshotConfiguration {
  ScreenshotEncoding encoding = ScreenshotEncoding::png();
  // In `unit`; absent for the whole image.
  std::optional<vnp::cg::CGRect> cropRect;
  ScreenshotScale scale = ScreenshotScale::native();
  ScreenshotUnit unit = ScreenshotUnit::pixels;
  DisplaySelection display = DisplaySelection::active();

  // "Encoding PNG | Crop full screen | Scale Native | Unit pixels | Display active"
  std::string description() const;
};

struct ScreenshotResult {
  std::vector<std::uint8_t> imageData;
  ScreenshotImageFormat format = ScreenshotImageFormat::png;
  // Of the encoded image, in pixels.
  vnp::cg::CGSize size;
  // Of the captured image, in pixels.
  vnp::cg::CGSize sourceSize;
  // Pixels per point of the screen, when the target reports one.
  std::optional<double> screenScale;
};

struct ScreenshotPlan {
  // In source pixels, integral; absent for the whole image.
  std::optional<vnp::cg::CGRect> cropRect;
  double scaleFactor = 1;
  // Whole pixels, at least 1 each.
  vnp::cg::CGSize outputSize;
};

// "(0.0, 0.0, 100.0, 200.0)" and "(100.0, 200.0)".
std::string rectDescription(const vnp::cg::CGRect& rect);
std::string sizeDescription(const vnp::cg::CGSize& size);
// A number truncated toward zero, in decimal, for any double ("1170", "nan", "inf").
std::string integerFormDescription(double value);

}  // namespace vn
