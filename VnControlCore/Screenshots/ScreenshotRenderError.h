// Why a captured image could not be cropped, scaled, encoded or decoded. The errors' shape is
// the library's one (see Utility/Error.h).
#pragma once

#include <variant>

#include "VnControlCore/Configuration/ScreenshotConfiguration.h"
#include "VnControlCore/Errors/Error.h"
#include "vnp/cg/Geometry.h"

namespace vn {

struct ScreenshotRenderErrorCases {
  struct CroppingFailed {
    vnp::cg::CGRect cropRect;
    // Size before the crop, so the message can set the rectangle against the image it was to be
    // cut from.
    vnp::cg::CGSize sourceSize;
  };
  struct ContextCreationFailed {
    // The size as requested, fractions included; it may hold a side that was refused before any
    // context was tried, such as 0.5 or infinity.
    vnp::cg::CGSize size;
  };
  struct ScalingFailed {
    vnp::cg::CGSize size;
  };
  struct DestinationCreationFailed {
    ScreenshotImageFormat format;
  };
  struct EncodingFailed {
    ScreenshotImageFormat format;
  };
  struct CompressionQualityOutOfRange {
    // The refused value: 0 or less, above 1, or not a number.
    double quality = 0;
  };
  struct ColorSpaceCreationFailed {};
  struct UnreadableImageData {};
  struct UnknownImageDimensions {};
  // Unlike UnreadableImageData, the bytes did hold an image with usable dimensions, but creating
  // it failed.
  struct DecodingFailed {};
  using Case = std::variant<CroppingFailed, ContextCreationFailed, ScalingFailed, DestinationCreationFailed,
                            EncodingFailed, CompressionQualityOutOfRange, ColorSpaceCreationFailed, UnreadableImageData,
                            UnknownImageDimensions, DecodingFailed>;

  static std::string describe(const Case& value);
};

class ScreenshotRenderError : public CaseError<ScreenshotRenderErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
