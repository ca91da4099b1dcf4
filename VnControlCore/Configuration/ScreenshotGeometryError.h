// Why a screenshot request cannot be planned for the captured image. The errors' shape is the
// library's one (see Utility/Error.h).
#pragma once

#include <cstdint>
#include <variant>

#include "VnControlCore/Errors/Error.h"
#include "vnp/cg/Geometry.h"

namespace vn {

class ScreenshotGeometryError : public Error {
 public:
  struct ScaleFactorOutOfRange {
    double factor = 0;
  };
  struct FitBoundNotPositive {
    std::int64_t bound = 0;
  };
  struct CropExtentNotPositive {
    vnp::cg::CGRect cropRect;
  };
  // The crop rectangle as given, in its own unit.
  struct CropOutsideBounds {
    vnp::cg::CGRect cropRect;
    vnp::cg::CGSize sourceSize;
  };
  struct SourceSizeNotPositive {
    vnp::cg::CGSize size;
  };
  struct FitBoundsEmpty {};
  struct ScreenScaleUnknown {};
  using Case = std::variant<ScaleFactorOutOfRange, FitBoundNotPositive, CropExtentNotPositive, CropOutsideBounds,
                            SourceSizeNotPositive, FitBoundsEmpty, ScreenScaleUnknown>;

  explicit ScreenshotGeometryError(Case errorCase);

  static ScreenshotGeometryError scaleFactorOutOfRange(double factor);
  static ScreenshotGeometryError fitBoundNotPositive(std::int64_t bound);
  static ScreenshotGeometryError cropExtentNotPositive(vnp::cg::CGRect cropRect);
  static ScreenshotGeometryError cropOutsideBounds(vnp::cg::CGRect cropRect, vnp::cg::CGSize sourceSize);
  static ScreenshotGeometryError sourceSizeNotPositive(vnp::cg::CGSize size);
  static ScreenshotGeometryError fitBoundsEmpty();
  static ScreenshotGeometryError screenScaleUnknown();

  const Case& value() const { return case_; }

 private:
  Case case_;
};

}  // namespace vn
