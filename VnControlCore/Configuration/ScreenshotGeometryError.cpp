/*
 * Words each reason a screenshot cannot be planned as one sentence, picking the lambda that
 * matches the case held in the variant. Rectangles, sizes and fractional numbers go through shared
 * formatters.
 */
#include "VnControlCore/Configuration/ScreenshotGeometryError.h"

#include "VnControlCore/Configuration/ScreenshotConfiguration.h"
#include "VnControlCore/Errors/Overloaded.h"
#include "VnControlCore/Text/DoubleDescription.h"

namespace vn {
std::string ScreenshotGeometryErrorCases::describe(const Case& value) {
  // There is no catch-all lambda, so a case added to the variant does not compile until it has a
  // sentence here.
  return std::visit(
      Overloaded{
          [](const ScreenshotGeometryError::ScaleFactorOutOfRange& c) {
            return "Scale factor " + doubleDescription(c.factor) +
                   " is not in the range (0, 1]; a screenshot can be shrunk but not enlarged";
          },
          [](const ScreenshotGeometryError::FitBoundNotPositive& c) {
            return "Fit bound " + std::to_string(c.bound) + " is not positive";
          },
          [](const ScreenshotGeometryError::CropExtentNotPositive& c) {
            return "Crop rect " + rectDescription(c.cropRect) + " has a non-positive width or height";
          },
          [](const ScreenshotGeometryError::CropOutsideBounds& c) {
            // The crop is printed in the request's unit but the screen in pixels. At a screen
            // scale of 3, a crop starting at x 400 points begins at pixel 1200, outside a screen
            // 1170 wide, although 400 looks smaller.
            return "Crop rect " + rectDescription(c.cropRect) + " lies entirely outside a screen of " +
                   integerFormDescription(c.sourceSize.width) + "x" + integerFormDescription(c.sourceSize.height) +
                   " pixels";
          },
          [](const ScreenshotGeometryError::SourceSizeNotPositive& c) {
            return "Captured image of " + sizeDescription(c.size) + " has a non-positive width or height";
          },
          [](const ScreenshotGeometryError::FitBoundsEmpty&) {
            // Wrapped in std::string because std::visit needs the same return type from each
            // lambda; a bare literal would give a pointer.
            return std::string("A fit needs at least one of a maximum width or a maximum height");
          },
          [](const ScreenshotGeometryError::ScreenScaleUnknown&) {
            return std::string(
                "This target does not report a screen scale, so a screenshot region cannot be given in points; use "
                "pixels");
          },
      },
      value);
}

}  // namespace vn
