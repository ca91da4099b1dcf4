// Why a captured image could not be cropped, scaled, encoded or decoded. The errors' shape is
// the library's one (see Utility/Error.h).
#pragma once

#include <variant>

#include "VnControlCore/Configuration/ScreenshotConfiguration.h"
#include "VnControlCore/Errors/Error.h"
#include "vnp/cg/Geometry.h"

namespace vn {

class ScreenshotRenderError : public Error {
 public:
  struct CroppingFailed {
    vnp::cg::CGRect cropRect;
    vnp::cg::CGSize sourceSize;
  };
  struct ContextCreationFailed {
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
    double quality = 0;
  };
  struct ColorSpaceCreationFailed {};
  struct UnreadableImageData {};
  struct UnknownImageDimensions {};
  struct DecodingFailed {};
  using Case = std::variant<CroppingFailed, ContextCreationFailed, ScalingFailed, DestinationCreationFailed,
                            EncodingFailed, CompressionQualityOutOfRange, ColorSpaceCreationFailed, UnreadableImageData,
                            UnknownImageDimensions, DecodingFailed>;

  explicit ScreenshotRenderError(Case errorCase);

  static ScreenshotRenderError croppingFailed(vnp::cg::CGRect cropRect, vnp::cg::CGSize sourceSize);
  static ScreenshotRenderError contextCreationFailed(vnp::cg::CGSize size);
  static ScreenshotRenderError scalingFailed(vnp::cg::CGSize size);
  static ScreenshotRenderError destinationCreationFailed(ScreenshotImageFormat format);
  static ScreenshotRenderError encodingFailed(ScreenshotImageFormat format);
  static ScreenshotRenderError compressionQualityOutOfRange(double quality);
  static ScreenshotRenderError colorSpaceCreationFailed();
  static ScreenshotRenderError unreadableImageData();
  static ScreenshotRenderError unknownImageDimensions();
  static ScreenshotRenderError decodingFailed();

  const Case& value() const { return case_; }

 private:
  Case case_;
};

}  // namespace vn
