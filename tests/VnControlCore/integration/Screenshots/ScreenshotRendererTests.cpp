// The renderer's output judged by outside readers (pngcheck, jpeginfo, tiffinfo, ImageMagick),
// and encoded input of every kind through render-encoded.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "VnControlCore/Configuration/ScreenshotGeometry.h"
#include "VnControlCore/Screenshots/ScreenshotRenderer.h"
#include "tests/support/Command.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/Thrown.h"
#include "vnp/imageio/ImageIO.h"

namespace vn {
namespace {

using testing::runCommand;
using vnp::cg::CGRectMake;
using Bytes = std::vector<std::uint8_t>;

// Width and height differ, so swapped axes show up in the sizes, and both divide evenly by the
// scales used below.
constexpr std::size_t kWidth = 64;
constexpr std::size_t kHeight = 48;

// Opaque: four coloured quadrants with a gradient over them, so a turned or shifted image differs.
vnp::cg::ImageRef pattern() {
  std::vector<std::uint8_t> pixels(kWidth * kHeight * 4);
  for (std::size_t y = 0; y < kHeight; ++y) {
    for (std::size_t x = 0; x < kWidth; ++x) {
      std::uint8_t* p = &pixels[(y * kWidth + x) * 4];
      const bool right = x >= kWidth / 2;
      const bool bottom = y >= kHeight / 2;
      // Bytes are in the order blue, green, red, alpha. Blue rises from 20 to 51 across the left
      // half and green from 30 to 53 down the upper half; red is 220 in the top right and bottom
      // left quadrants and 40 in the others. All values fit a byte, so the casts lose nothing.
      p[0] = static_cast<std::uint8_t>(right ? 200 : 20 + x);
      p[1] = static_cast<std::uint8_t>(bottom ? 180 : 30 + y);
      p[2] = static_cast<std::uint8_t>(right != bottom ? 220 : 40);
      p[3] = 255;
    }
  }
  return vnp::cg::Image::make(kWidth, kHeight, kWidth * 4, std::move(pixels), vnp::cg::ColorSpaceCreateDeviceRGB());
}

// Gives the pixels as red, green, blue without alpha, the layout that decodedByImageMagick
// returns, so the two can be compared directly. Rows are fetched through row(), which stays right
// if an image pads its rows.
Bytes rgbOf(const vnp::cg::ImageRef& image) {
  Bytes rgb;
  for (std::size_t y = 0; y < image->height(); ++y) {
    for (std::size_t x = 0; x < image->width(); ++x) {
      const std::uint8_t* p = image->row(y) + x * 4;
      rgb.insert(rgb.end(), {p[2], p[1], p[0]});
    }
  }
  return rgb;
}

std::string save(const testing::ScratchDirectory& directory, const std::string& name, const Bytes& bytes) {
  const std::string path = directory / name;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // The stream is closed on return, so the file is complete before an outside tool opens it.
  return path;
}

Bytes decodedByImageMagick(const std::string& path) {
  // Writes raw samples to standard output, three bytes per pixel and no header: 64 * 48 * 3 = 9216
  // bytes for the whole pattern.
  auto result = runCommand({"/usr/bin/stream", "-map", "rgb", "-storage-type", "char", path, "-"});
  EXPECT_EQ(result.status, 0) << result.errorOutput;
  return Bytes(result.output.begin(), result.output.end());
}

// With the defaults nothing but the encoding is asked for: no crop, and the scale left native.
ScreenshotConfiguration request(ScreenshotEncoding encoding, std::optional<vnp::cg::CGRect> crop = std::nullopt,
                                ScreenshotScale scale = ScreenshotScale::native()) {
  ScreenshotConfiguration configuration;
  configuration.encoding = encoding;
  configuration.cropRect = crop;
  configuration.scale = scale;
  return configuration;
}

TEST(ScreenshotRendererTests, OutsideReadersAcceptWhatWeWrite) {
  testing::ScratchDirectory directory("shots");
  const auto image = pattern();
  // No crop, scale 1 and an output as large as the image, so rendering with this plan changes only
  // the encoding.
  const ScreenshotPlan whole{std::nullopt, 1, {kWidth, kHeight}};

  auto png = ScreenshotRenderer::render(image, whole, ScreenshotEncoding::png(), 2.0);
  EXPECT_EQ(png.format, ScreenshotImageFormat::png);
  EXPECT_EQ(png.size, (vnp::cg::CGSize{kWidth, kHeight}));
  // The screen scale is handed through as information; it does not enlarge the 64 by 48 pixels.
  EXPECT_EQ(png.screenScale, 2.0);
  const std::string pngPath = save(directory, "shot.png", png.imageData);
  auto check = runCommand({"/usr/bin/pngcheck", pngPath});
  EXPECT_EQ(check.status, 0) << check.output;
  // PNG loses nothing, so every pixel has to match. JPEG does lose, so below only its integrity,
  // size and quality are checked.
  EXPECT_EQ(decodedByImageMagick(pngPath), rgbOf(image));

  auto jpeg = ScreenshotRenderer::render(image, whole, ScreenshotEncoding::jpeg(0.8), std::nullopt);
  const std::string jpegPath = save(directory, "shot.jpg", jpeg.imageData);
  auto info = runCommand({"/usr/bin/jpeginfo", "-c", jpegPath});
  EXPECT_EQ(info.status, 0) << info.output;
  EXPECT_NE(info.output.find(" OK"), std::string::npos) << info.output;
  auto identified = runCommand({"/usr/bin/identify", "-format", "%w %h %Q", jpegPath});
  // ImageMagick works the quality out from the file: 0.8 has to arrive as 80.
  EXPECT_EQ(identified.output, "64 48 80");

  auto tiff = ScreenshotRenderer::render(image, whole, ScreenshotEncoding::tiff(), std::nullopt);
  const std::string tiffPath = save(directory, "shot.tiff", tiff.imageData);
  auto tiffInfo = runCommand({"/usr/bin/tiffinfo", tiffPath});
  EXPECT_EQ(tiffInfo.status, 0) << tiffInfo.errorOutput;
  EXPECT_NE(tiffInfo.output.find("Compression Scheme: None"), std::string::npos) << tiffInfo.output;
  EXPECT_EQ(decodedByImageMagick(tiffPath), rgbOf(image));

  // Cropped and scaled by a plan: the sizes say so, and ImageMagick agrees.
  const ScreenshotConfiguration cropped =
      request(ScreenshotEncoding::png(), CGRectMake(8, 4, 40, 30), ScreenshotScale::factor(0.5));
  // The crop of 40 by 30 lies within the image and is then halved to 20 by 15. The source size
  // stays that of the uncropped image.
  const auto plan = ScreenshotGeometry::plan(cropped, {kWidth, kHeight}, std::nullopt);
  auto small = ScreenshotRenderer::render(image, plan, ScreenshotEncoding::png(), std::nullopt);
  EXPECT_EQ(small.size, (vnp::cg::CGSize{20, 15}));
  EXPECT_EQ(small.sourceSize, (vnp::cg::CGSize{kWidth, kHeight}));
  auto smallSize = runCommand({"/usr/bin/identify", "-format", "%w %h", save(directory, "small.png", small.imageData)});
  EXPECT_EQ(smallSize.output, "20 15");
}

TEST(ScreenshotRendererTests, RenderingEncodedBytes) {
  const auto image = pattern();
  const ScreenshotPlan whole{std::nullopt, 1, {kWidth, kHeight}};
  const Bytes png = ScreenshotRenderer::render(image, whole, ScreenshotEncoding::png(), std::nullopt).imageData;

  // Nothing to change: the same bytes.
  auto same = ScreenshotRenderer::renderEncoded(png, request(ScreenshotEncoding::png()), 3.0);
  EXPECT_EQ(same.imageData, png);
  EXPECT_EQ(same.size, (vnp::cg::CGSize{kWidth, kHeight}));
  EXPECT_EQ(same.screenScale, 3.0);

  auto jpeg = ScreenshotRenderer::renderEncoded(png, request(ScreenshotEncoding::jpeg(0.8)), std::nullopt);
  EXPECT_EQ(jpeg.format, ScreenshotImageFormat::jpeg);
  // Stops here if there are fewer than two bytes, so the lines below do not read past the end. FF
  // D8 is the marker every JPEG starts with.
  ASSERT_GE(jpeg.imageData.size(), 2u);
  EXPECT_EQ(jpeg.imageData[0], 0xFF);
  EXPECT_EQ(jpeg.imageData[1], 0xD8);

  // A crop that needs no scaling is cut, not redrawn; its pixels are the source's.
  const auto contexts = vnp::cg::testing::bitmapContextsMade();
  auto cropped =
      ScreenshotRenderer::renderEncoded(png, request(ScreenshotEncoding::png(), CGRectMake(10, 5, 7, 3)), std::nullopt);
  // The counter is compared with its value from just before the call, because contexts made
  // earlier in the program are counted too.
  EXPECT_EQ(vnp::cg::testing::bitmapContextsMade(), contexts);
  EXPECT_EQ(cropped.size, (vnp::cg::CGSize{7, 3}));
  auto decodedCrop = vnp::imageio::ImageSource::createWithData(cropped.imageData)->createImageAtIndex(0);
  ASSERT_TRUE(decodedCrop);
  // The crop's first row has to equal the source's row 5 from column 10: 10 * 4 = 40 bytes in, and
  // 7 * 4 = 28 bytes long.
  EXPECT_EQ(std::memcmp(decodedCrop->row(0), image->row(5) + 10 * 4, 7 * 4), 0);

  // Scaling draws into one new context; TIFF and JPEG input decode too.
  auto scaled = ScreenshotRenderer::renderEncoded(
      ScreenshotRenderer::render(image, whole, ScreenshotEncoding::tiff(), std::nullopt).imageData,
      request(ScreenshotEncoding::png(), std::nullopt, ScreenshotScale::fit(16, std::nullopt)), std::nullopt);
  // One more than before the crop, although a TIFF was rendered in between as well: at full size
  // and scale 1 that needs no context, so the one counted comes from the scaling.
  EXPECT_EQ(vnp::cg::testing::bitmapContextsMade(), contexts + 1);
  // Fitting a width of 16 gives the scale 16 / 64 = 0.25, and the height follows as 48 * 0.25 =
  // 12.
  EXPECT_EQ(scaled.size, (vnp::cg::CGSize{16, 12}));
  auto fromJpeg = ScreenshotRenderer::renderEncoded(jpeg.imageData, request(ScreenshotEncoding::tiff()), std::nullopt);
  EXPECT_EQ(fromJpeg.size, (vnp::cg::CGSize{kWidth, kHeight}));

  // A bad quality fails before any destination is made.
  const auto destinations = vnp::imageio::testing::destinationsMade();
  // Zero is excluded from the range, and 1.5 lies above it. NaN makes every ordered comparison
  // false, so a check that only asked whether the value is too low or too high would let it
  // through.
  for (double quality : {0.0, 1.5, std::numeric_limits<double>::quiet_NaN()}) {
    auto error = testing::thrown<ScreenshotRenderError>(
        [&] { ScreenshotRenderer::renderEncoded(png, request(ScreenshotEncoding::jpeg(quality)), std::nullopt); });
    EXPECT_TRUE(std::holds_alternative<ScreenshotRenderError::CompressionQualityOutOfRange>(error.value()));
  }
  EXPECT_EQ(vnp::imageio::testing::destinationsMade(), destinations);

  // Geometry failures pass through.
  testing::thrown<ScreenshotGeometryError>([&] {
    // The crop starts at 500, far to the right of an image 64 wide. The type asked of thrown is
    // the geometry's own error, so the renderer must not wrap it in one of its own.
    ScreenshotRenderer::renderEncoded(png, request(ScreenshotEncoding::png(), CGRectMake(500, 0, 5, 5)), std::nullopt);
  });
}

TEST(ScreenshotRendererTests, BadEncodedBytesFailWithTheirCase) {
  const auto image = pattern();
  const ScreenshotPlan whole{std::nullopt, 1, {kWidth, kHeight}};
  const Bytes png = ScreenshotRenderer::render(image, whole, ScreenshotEncoding::png(), std::nullopt).imageData;
  // A PNG has 8 bytes of signature, then 4 of length, 4 of type and 4 of width, which makes 20.
  // The format can still be recognised, but the height is cut off, so the dimensions cannot be
  // reported.
  Bytes cutHeader(png.begin(), png.begin() + 20);
  // The signature and the header chunk take 8 + 25 = 33 bytes. Damage from byte 45 on leaves them
  // whole, so the dimensions can be read and the failure comes only with decoding.
  Bytes brokenData = png;
  // Past the header: the first data chunk's bytes, so its checksum no longer matches.
  for (std::size_t i = 45; i < 60; ++i) brokenData[i] ^= 0x5A;
  // Scaling forces the pixels to be decoded. A PNG requested as an unchanged PNG comes back as the
  // same bytes, and the damaged data could go unnoticed.
  const ScreenshotConfiguration halved = request(ScreenshotEncoding::png(), std::nullopt, ScreenshotScale::factor(0.5));

  struct Case {
    const char* name;
    Bytes bytes;
    // Position of the expected alternative in the error's variant, counted from 0. Reordering the
    // alternatives means changing these numbers.
    std::size_t errorCase;
  };
  // Empty input has to end in the same error as bytes of no known format. The other two get
  // further, and each fails with a case of its own.
  const std::vector<Case> cases = {
      {"garbage", Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}, 7},
      {"nothing", Bytes{}, 7},
      {"cut header", cutHeader, 8},
      {"broken data", brokenData, 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto error = testing::thrown<ScreenshotRenderError>(
        [&] { ScreenshotRenderer::renderEncoded(c.bytes, halved, std::nullopt); });
    EXPECT_EQ(error.value().index(), c.errorCase) << error.description();
  }
}

TEST(ScreenshotRendererTests, ErrorTexts) {
  using E = ScreenshotRenderError;
  // Sizes are written as whole pixels with the fraction dropped, not rounded: 1170.9 becomes 1170.
  // Rectangles keep a decimal, so 1 is written as 1.0.
  const std::vector<std::pair<E, std::string>> cases = {
      {E(E::CroppingFailed{CGRectMake(1, 2, 3, 4), {1170.9, 2532}}),
       "Failed to crop an image of 1170x2532 pixels to (1.0, 2.0, 3.0, 4.0)"},
      {E(E::ContextCreationFailed{{390, 844}}), "Failed to create a drawing context of 390x844 pixels"},
      {E(E::ScalingFailed{{390, 844}}), "Failed to scale an image to 390x844 pixels"},
      {E(E::DestinationCreationFailed{ScreenshotImageFormat::tiff}), "Failed to create an image destination for tiff"},
      {E(E::EncodingFailed{ScreenshotImageFormat::jpeg}), "Failed to encode an image as jpeg"},
      {E(E::CompressionQualityOutOfRange{1.5}), "JPEG compression quality 1.5 is not in the range (0, 1]"},
      {E(E::ColorSpaceCreationFailed{}), "Failed to create the sRGB screenshot color space"},
      {E(E::UnreadableImageData{}), "Captured bytes are not a readable image"},
      {E(E::UnknownImageDimensions{}), "Captured image does not report its dimensions"},
      {E(E::DecodingFailed{}), "Failed to decode the captured image"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.description(), text);
}

}  // namespace
}  // namespace vn
