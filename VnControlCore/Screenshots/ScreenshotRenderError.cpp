#include "VnControlCore/Screenshots/ScreenshotRenderError.h"

#include "VnControlCore/Errors/Overloaded.h"
#include "VnControlCore/Text/DoubleDescription.h"

namespace vn {
namespace {

using E = ScreenshotRenderError;

std::string pixelSize(const vnp::cg::CGSize& size) {
  return integerFormDescription(size.width) + "x" + integerFormDescription(size.height);
}

}  // namespace

std::string ScreenshotRenderErrorCases::describe(const Case& value) {
  return std::visit(
      Overloaded{
          [](const E::CroppingFailed& c) {
            return "Failed to crop an image of " + pixelSize(c.sourceSize) + " pixels to " +
                   rectDescription(c.cropRect);
          },
          [](const E::ContextCreationFailed& c) {
            return "Failed to create a drawing context of " + pixelSize(c.size) + " pixels";
          },
          [](const E::ScalingFailed& c) { return "Failed to scale an image to " + pixelSize(c.size) + " pixels"; },
          [](const E::DestinationCreationFailed& c) {
            return "Failed to create an image destination for " + std::string(rawValue(c.format));
          },
          [](const E::EncodingFailed& c) { return "Failed to encode an image as " + std::string(rawValue(c.format)); },
          [](const E::CompressionQualityOutOfRange& c) {
            return "JPEG compression quality " + doubleDescription(c.quality) + " is not in the range (0, 1]";
          },
          [](const E::ColorSpaceCreationFailed&) {
            return std::string("Failed to create the sRGB screenshot color space");
          },
          [](const E::UnreadableImageData&) { return std::string("Captured bytes are not a readable image"); },
          [](const E::UnknownImageDimensions&) { return std::string("Captured image does not report its dimensions"); },
          [](const E::DecodingFailed&) { return std::string("Failed to decode the captured image"); },
      },
      value);
}

}  // namespace vn
