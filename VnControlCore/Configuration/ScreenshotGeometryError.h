// Why a screenshot request cannot be planned for the captured image. The errors' shape is the
// library's one (see Utility/Error.h).
#pragma once

#include <cstdint>
#include <variant>

#include "VnControlCore/Errors/Error.h"
#include "vnp/cg/Geometry.h"

namespace vn {

struct ScreenshotGeometryErrorCases {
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

  static std::string describe(const Case& value);
};

class ScreenshotGeometryError : public CaseError<ScreenshotGeometryErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
