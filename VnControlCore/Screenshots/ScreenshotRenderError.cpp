/*
 * Turns each screenshot rendering failure into one English sentence, filled with the sizes, format
 * or quality that the case carries. The cropping, context and scaling messages share a helper that
 * writes a pixel size as width, "x" and height, while cases without data return fixed text.
 */
#include "VnControlCore/Screenshots/ScreenshotRenderError.h"

#include "VnControlCore/Errors/Overloaded.h"
#include "VnControlCore/Text/DoubleDescription.h"

namespace vn {
namespace {

// The sides are doubles, so they go through the integer formatter; std::to_string would
// traditionally print 1920 as 1920.000000.
std::string pixelSizeText(const vnp::cg::CGSize& size) {
  return integerFormDescription(size.width) + "x" + integerFormDescription(size.height);
}

}  // namespace

// The visitor must accept every alternative of Case, so a case added to the variant without a
// sentence here stops the build.
std::string ScreenshotRenderErrorCases::describe(const Case& value) {
  return std::visit(Overloaded{
                        [](const ScreenshotRenderError::CroppingFailed& c) {
                          return "Failed to crop an image of " + pixelSizeText(c.sourceSize) + " pixels to " +
                                 rectDescription(c.cropRect);
                        },
                        [](const ScreenshotRenderError::ContextCreationFailed& c) {
                          return "Failed to create a drawing context of " + pixelSizeText(c.size) + " pixels";
                        },
                        [](const ScreenshotRenderError::ScalingFailed& c) {
                          return "Failed to scale an image to " + pixelSizeText(c.size) + " pixels";
                        },
                        [](const ScreenshotRenderError::DestinationCreationFailed& c) {
                          return "Failed to create an image destination for " + std::string(rawValue(c.format));
                        },
                        [](const ScreenshotRenderError::EncodingFailed& c) {
                          return "Failed to encode an image as " + std::string(rawValue(c.format));
                        },
                        [](const ScreenshotRenderError::CompressionQualityOutOfRange& c) {
                          // The bounds in the text repeat the check in ScreenshotRenderer::encode,
                          // where 0 is refused and 1 accepted; change both together.
                          return "JPEG compression quality " + doubleDescription(c.quality) +
                                 " is not in the range (0, 1]";
                        },
                        [](const ScreenshotRenderError::ColorSpaceCreationFailed&) {
                          // Spelled as std::string because std::visit needs the same return type
                          // from every handler, and a bare literal would give a const char*.
                          return std::string("Failed to create the sRGB screenshot color space");
                        },
                        [](const ScreenshotRenderError::UnreadableImageData&) {
                          return std::string("Captured bytes are not a readable image");
                        },
                        [](const ScreenshotRenderError::UnknownImageDimensions&) {
                          return std::string("Captured image does not report its dimensions");
                        },
                        [](const ScreenshotRenderError::DecodingFailed&) {
                          return std::string("Failed to decode the captured image");
                        },
                    },
                    value);
}

}  // namespace vn
