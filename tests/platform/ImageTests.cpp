// The image subset: bitmaps and drawing, images over surfaces with their orientation, crop, moves
// and Lanczos scaling, and PNG, JPEG and TIFF through the image I/O.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "vnp/cg/Image.h"
#include "vnp/ci/Context.h"
#include "vnp/ci/Image.h"
#include "vnp/cv/PixelBuffer.h"
#include "vnp/imageio/ImageIO.h"
#include "vnp/iosurface/Surface.h"
#include "vnp/uti/UTType.h"

namespace {

using namespace vnp;
using Pixel = std::array<std::uint8_t, 4>;  // B, G, R, A

// An opaque image whose pixel (x, y) has blue x, green y and red 7.
cg::ImageRef numbered(std::size_t width, std::size_t height) {
  std::vector<std::uint8_t> pixels(width * height * 4);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      std::uint8_t* p = &pixels[(y * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(y), p[2] = 7, p[3] = 255;
    }
  }
  return cg::Image::make(width, height, width * 4, std::move(pixels), cg::ColorSpaceCreateDeviceRGB());
}

Pixel at(const cg::ImageRef& image, std::size_t x, std::size_t y) {
  Pixel pixel;
  std::memcpy(pixel.data(), image->row(y) + x * 4, 4);
  return pixel;
}

// A surface whose pixel (x, y) is numbered as above.
std::shared_ptr<iosurface::Surface> numberedSurface(std::uint32_t width, std::uint32_t height) {
  std::string error;
  auto surface = iosurface::Surface::create(1, width, height, &error);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = surface->writableBaseAddress() + y * surface->bytesPerRow() + x * 4;
      p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(y), p[2] = 7, p[3] = 255;
    }
  }
  return surface;
}

Pixel numberedPixel(std::size_t x, std::size_t y) {
  return {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7, 255};
}

TEST(ImageTests, CroppingMakesTheRectangleIntegralAndCutsIt) {
  auto image = numbered(10, 8);
  auto cut = cg::ImageCreateWithImageInRect(image, cg::CGRectMake(2.5, 1, 3, 2.2));
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->width(), 4u);
  EXPECT_EQ(cut->height(), 3u);
  EXPECT_EQ(at(cut, 0, 0), numberedPixel(2, 1));
  auto clipped = cg::ImageCreateWithImageInRect(image, cg::CGRectMake(8, 6, 100, 100));
  ASSERT_TRUE(clipped);
  EXPECT_EQ(clipped->width(), 2u);
  EXPECT_EQ(clipped->height(), 2u);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (auto rect : {cg::CGRectMake(10, 0, 5, 5), cg::CGRectMake(nan, 0, 5, 5), cg::CGRectMake(0, 0, INFINITY, nan),
                    cg::CGRectMake(-INFINITY, 0, 5, 5)}) {
    EXPECT_FALSE(cg::ImageCreateWithImageInRect(image, rect));
  }
}

TEST(ImageTests, BitmapContextsAcceptOneLayoutAndStretchWhatTheyDraw) {
  const auto before = cg::testing::bitmapContextsMade();
  auto rgb = cg::ColorSpaceCreateDeviceRGB();
  EXPECT_FALSE(cg::BitmapContext::create(4, 4, 16, 0, rgb, cg::kBitmapInfoPremultipliedFirst32Little));
  EXPECT_FALSE(cg::BitmapContext::create(4, 4, 8, 0, rgb, 0x2001));
  EXPECT_FALSE(cg::BitmapContext::create(4, 4, 8, 0, nullptr, cg::kBitmapInfoPremultipliedFirst32Little));
  EXPECT_FALSE(cg::BitmapContext::create(0, 4, 8, 0, rgb, cg::kBitmapInfoPremultipliedFirst32Little));
  EXPECT_EQ(cg::testing::bitmapContextsMade(), before);

  auto context = cg::BitmapContext::create(4, 2, 8, 0, rgb, cg::kBitmapInfoPremultipliedFirst32Little);
  ASSERT_TRUE(context);
  EXPECT_EQ(cg::testing::bitmapContextsMade(), before + 1);
  context->setInterpolationQuality(cg::InterpolationQuality::none);
  context->drawImage(cg::CGRectMake(0, 0, 4, 2), numbered(2, 1));
  auto drawn = context->createImage();
  ASSERT_TRUE(drawn);
  EXPECT_EQ(drawn->width(), 4u);
  EXPECT_EQ(drawn->bitmapInfo(), 0x2002u);
  EXPECT_EQ(at(drawn, 0, 1), numberedPixel(0, 0));
  EXPECT_EQ(at(drawn, 3, 0), numberedPixel(1, 0));
}

TEST(ImageTests, ColourSpacesByNameAndTheFailureSeam) {
  EXPECT_TRUE(cg::ColorSpaceCreateWithName(cg::kCGColorSpaceSRGB));
  EXPECT_FALSE(cg::ColorSpaceCreateWithName("kCGColorSpaceGenericCMYK"));
  cg::testing::setSRGBCreationFails(true);
  EXPECT_FALSE(cg::ColorSpaceCreateWithName(cg::kCGColorSpaceSRGB));
  EXPECT_TRUE(cg::ColorSpaceCreateDeviceRGB());
  cg::testing::setSRGBCreationFails(false);
}

// Rendering keeps the bottom-left origin: the surface's first row is the top of the extent.
TEST(ImageTests, SurfaceImagesRenderWithTheirFirstRowOnTop) {
  auto surface = numberedSurface(6, 4);
  auto image = ci::Image::withIOSurface(surface, cg::ColorSpaceCreateDeviceRGB());
  EXPECT_EQ(image->extent(), cg::CGRectMake(0, 0, 6, 4));
  auto context = ci::Context::create();
  // The lower-left 2 × 1 pixels in y-up terms are the last row's first two.
  auto corner = context->createCGImage(image, cg::CGRectMake(0, 0, 2, 1));
  ASSERT_TRUE(corner);
  EXPECT_EQ(at(corner, 0, 0), numberedPixel(0, 3));
  EXPECT_EQ(at(corner, 1, 0), numberedPixel(1, 3));
  // Outside the extent is transparent.
  auto wider = context->createCGImage(image, cg::CGRectMake(-1, 0, 2, 1));
  EXPECT_EQ(at(wider, 0, 0), (Pixel{0, 0, 0, 0}));
  EXPECT_EQ(at(wider, 1, 0), numberedPixel(0, 3));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (auto rect : {cg::CGRectMake(0, 0, 0, 4), cg::CGRectMake(nan, 0, 2, 2), cg::CGRectMake(0, 0, INFINITY, 2),
                    cg::CGRectMake(0, 0, 1e6, 1e6)}) {
    EXPECT_FALSE(context->createCGImage(image, rect));
  }
  // A crop given in y-up terms, moved to the origin, reads the rows it names.
  auto cropped = image->byCroppingToRect(cg::CGRectMake(1, 2, 3, 2));
  EXPECT_EQ(cropped->extent(), cg::CGRectMake(1, 2, 3, 2));
  auto moved = cropped->byApplyingTransform(ci::AffineTransform::translation(-1, -2));
  auto rendered = context->createCGImage(moved, cg::CGRectMake(0, 0, 3, 2));
  ASSERT_TRUE(rendered);
  EXPECT_EQ(at(rendered, 0, 0), numberedPixel(1, 0));
  EXPECT_EQ(at(rendered, 2, 1), numberedPixel(3, 1));
}

// Which stored pixel shows at the upright top-left and top-right corners, for a 3 × 2 image.
TEST(ImageTests, OrientationsTurnAndMirrorAsExifSays) {
  struct Case {
    int orientation;
    cg::CGSize size;
    std::array<int, 2> topLeft;
    std::array<int, 2> topRight;
  };
  const std::vector<Case> cases = {
      {1, {3, 2}, {0, 0}, {2, 0}}, {2, {3, 2}, {2, 0}, {0, 0}}, {3, {3, 2}, {2, 1}, {0, 1}},
      {4, {3, 2}, {0, 1}, {2, 1}}, {5, {2, 3}, {0, 0}, {0, 1}}, {6, {2, 3}, {0, 1}, {0, 0}},
      {7, {2, 3}, {2, 1}, {2, 0}}, {8, {2, 3}, {2, 0}, {2, 1}},
  };
  auto image = ci::Image::withIOSurface(numberedSurface(3, 2), cg::ColorSpaceCreateDeviceRGB());
  auto context = ci::Context::create();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    auto oriented = image->byApplyingOrientation(c.orientation);
    EXPECT_EQ(oriented->extent().size, c.size);
    auto rendered = context->createCGImage(oriented, oriented->extent());
    ASSERT_TRUE(rendered);
    const auto width = static_cast<std::size_t>(c.size.width);
    EXPECT_EQ(at(rendered, 0, 0), numberedPixel(c.topLeft[0], c.topLeft[1]));
    EXPECT_EQ(at(rendered, width - 1, 0), numberedPixel(c.topRight[0], c.topRight[1]));
  }
}

// Every pixel of an odd-sized frame in each turn against the plain formula: a small frame whose
// sides leave pixels outside whole tiles and whole 4 × 4 blocks, and a phone screen with its
// surface's padded rows. The frame lands three pixels in, so rows start off the 16-byte grid.
TEST(ImageTests, RenderingTurnsEveryPixelOfAFrameUpright) {
  for (const auto& [width, height] : {std::pair<std::uint32_t, std::uint32_t>{71, 133}, {1179, 2556}}) {
    // Each pixel holds its own coordinates.
    std::string error;
    auto surface = iosurface::Surface::create(1, width, height, &error);
    for (std::uint32_t y = 0; y < height; ++y) {
      for (std::uint32_t x = 0; x < width; ++x) {
        const Pixel marked{static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(x >> 8),
                           static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(y >> 8)};
        std::memcpy(surface->writableBaseAddress() + y * surface->bytesPerRow() + x * 4, marked.data(), 4);
      }
    }
    std::shared_ptr<cv::PixelBuffer> frame;
    ASSERT_EQ(cv::PixelBuffer::createWithIOSurface(surface, &frame), cv::kReturnSuccess);
    auto context = ci::Context::create();
    // Quarter turns again and again: the context shares each among threads of its own.
    for (const int orientation : {1, 6, 3, 8, 6, 8, 6}) {
      SCOPED_TRACE(::testing::Message() << width << " x " << height << ", orientation " << orientation);
      const bool quarter = orientation == 6 || orientation == 8;
      const std::size_t uprightWidth = quarter ? height : width;
      const std::size_t uprightHeight = quarter ? width : height;
      std::shared_ptr<cv::PixelBuffer> canvas;
      ASSERT_EQ(
          cv::PixelBuffer::create(uprightWidth + 3, uprightHeight + 1, cv::kPixelFormatType_32BGRA, nullptr, &canvas),
          cv::kReturnSuccess);
      ci::Picture picture;
      picture.frame = frame.get();
      picture.exifOrientation = orientation;
      picture.frameRect = {3, 1, static_cast<double>(uprightWidth), static_cast<double>(uprightHeight)};
      ASSERT_EQ(context->render(picture, *canvas), cv::kReturnSuccess);
      canvas->lockBaseAddress(cv::kPixelBufferLock_ReadOnly);
      auto shown = [&](std::size_t x, std::size_t y) {
        Pixel value;
        std::memcpy(value.data(), canvas->baseAddress() + y * canvas->bytesPerRow() + x * 4, 4);
        return value;
      };
      std::size_t misplaced = 0;
      for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
          std::size_t toX = x, toY = y;
          if (orientation == 6) toX = height - 1 - y, toY = x;
          if (orientation == 3) toX = width - 1 - x, toY = height - 1 - y;
          if (orientation == 8) toX = y, toY = width - 1 - x;
          const Pixel value = shown(toX + 3, toY + 1);
          if (static_cast<std::size_t>(value[0] | value[1] << 8) != x ||
              static_cast<std::size_t>(value[2] | value[3] << 8) != y) {
            ++misplaced;
          }
        }
      }
      EXPECT_EQ(misplaced, 0u);
      // Outside the frame: transparent.
      EXPECT_EQ(shown(0, 0), (Pixel{0, 0, 0, 0}));
      EXPECT_EQ(shown(2, uprightHeight), (Pixel{0, 0, 0, 0}));
      EXPECT_EQ(shown(uprightWidth + 2, 0), (Pixel{0, 0, 0, 0}));
      canvas->unlockBaseAddress(cv::kPixelBufferLock_ReadOnly);
    }
  }
}

TEST(ImageTests, LanczosScalingOnlyByItsName) {
  EXPECT_FALSE(ci::Filter::withName("CIBicubicScaleTransform"));
  const auto before = ci::testing::filtersMade();
  auto filter = ci::Filter::withName("CILanczosScaleTransform");
  ASSERT_TRUE(filter);
  EXPECT_EQ(ci::testing::filtersMade(), before + 1);
  EXPECT_FALSE(filter->outputImage());

  std::string error;
  auto surface = iosurface::Surface::create(2, 40, 20, &error);
  for (std::uint32_t y = 0; y < 20; ++y) {
    for (std::uint32_t x = 0; x < 40; ++x) {
      std::uint8_t* p = surface->writableBaseAddress() + y * surface->bytesPerRow() + x * 4;
      // Red left half, blue right half.
      p[0] = x < 20 ? 0 : 255, p[1] = 0, p[2] = x < 20 ? 255 : 0, p[3] = 255;
    }
  }
  filter->setImage(ci::kCIInputImageKey, ci::Image::withIOSurface(surface, cg::ColorSpaceCreateDeviceRGB()));
  filter->setNumber("inputScale", 0.5);
  filter->setNumber("inputAspectRatio", 0.5);  // 10 × 10
  auto scaled = filter->outputImage();
  ASSERT_TRUE(scaled);
  EXPECT_EQ(scaled->extent(), cg::CGRectMake(0, 0, 10, 10));
  auto rendered = ci::Context::create()->createCGImage(scaled, scaled->extent());
  ASSERT_TRUE(rendered);
  EXPECT_EQ(at(rendered, 0, 5), (Pixel{0, 0, 255, 255}));
  EXPECT_EQ(at(rendered, 9, 5), (Pixel{255, 0, 0, 255}));
  filter->setNumber("inputScale", std::numeric_limits<double>::quiet_NaN());
  EXPECT_FALSE(filter->outputImage());
}

std::vector<std::uint8_t> encoded(const cg::ImageRef& image, std::string_view type,
                                  imageio::DestinationProperties properties = {}) {
  auto destination = imageio::ImageDestination::createWithData(type, 1);
  destination->addImage(image, properties);
  EXPECT_TRUE(destination->finalize());
  return destination->data();
}

TEST(ImageTests, EncodedImagesReadBack) {
  auto image = numbered(33, 17);
  for (auto type : {uti::kUTTypePNG, uti::kUTTypeTIFF, uti::kUTTypeJPEG}) {
    SCOPED_TRACE(type);
    auto source = imageio::ImageSource::createWithData(encoded(image, type, {0.9, 1}));
    EXPECT_EQ(source->type(), std::string(type));
    EXPECT_EQ(source->count(), 1u);
    auto properties = source->copyPropertiesAtIndex(0);
    ASSERT_TRUE(properties);
    EXPECT_EQ(properties->pixelWidth, 33);
    EXPECT_EQ(properties->pixelHeight, 17);
    EXPECT_FALSE(source->copyPropertiesAtIndex(1));
    auto decoded = source->createImageAtIndex(0);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->width(), 33u);
    if (type == uti::kUTTypeJPEG) continue;
    for (std::size_t y = 0; y < 17; ++y) {
      ASSERT_EQ(std::memcmp(decoded->row(y), image->row(y), 33 * 4), 0) << "row " << y;
    }
  }
  EXPECT_FALSE(imageio::ImageDestination::createWithData("public.heic", 1));
  EXPECT_FALSE(imageio::ImageDestination::createWithData(uti::kUTTypePNG, 2));
}

// A JPEG decodes to no more than its bytes can make: a screen of one colour, large and cheap, reads
// back, and a short stream whose header claims a larger size is refused before its pixels exist
// (the fuzz corpus keeps such a stream, whose pixels the reader held before).
TEST(ImageTests, AJPEGDecodesToNoMoreThanItsBytesCanMake) {
  constexpr std::size_t kWidth = 2000, kHeight = 1500;
  auto plain = cg::Image::make(kWidth, kHeight, kWidth * 4, std::vector<std::uint8_t>(kWidth * kHeight * 4, 0xff),
                               cg::ColorSpaceCreateDeviceRGB());
  auto cheap = encoded(plain, uti::kUTTypeJPEG, {0.9, 1});
  auto decoded = imageio::ImageSource::createWithData(cheap)->createImageAtIndex(0);
  ASSERT_TRUE(decoded) << cheap.size() << " bytes";
  EXPECT_EQ(decoded->height(), kHeight);

  auto claiming = encoded(numbered(33, 17), uti::kUTTypeJPEG, {0.9, 1});
  for (std::size_t at = 0; at + 9 < claiming.size(); ++at) {
    if (claiming[at] != 0xFF || claiming[at + 1] != 0xC0) continue;
    for (std::size_t side : {at + 5, at + 7}) claiming[side] = 4000 >> 8, claiming[side + 1] = 4000 & 0xff;
    break;
  }
  auto source = imageio::ImageSource::createWithData(claiming);
  EXPECT_EQ(source->copyPropertiesAtIndex(0)->pixelWidth, 4000);
  std::string error;
  EXPECT_FALSE(source->createImageAtIndex(0, &error));
  EXPECT_EQ(error, "The image is larger than its bytes can make");
}

// A little-endian TIFF of one strip and the tags given (SHORT or LONG values); the strip's offset and
// byte count are added unless the tags name tiles. The strip lies at offset 8.
struct TIFFTag {
  std::uint16_t id;
  std::uint16_t type;
  std::vector<std::uint32_t> values;
};
std::vector<std::uint8_t> tiffOf(std::vector<TIFFTag> tags, const std::vector<std::uint8_t>& strip) {
  std::vector<std::uint8_t> bytes = {'I', 'I', 42, 0};
  auto put = [&](std::uint32_t value, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  const std::size_t directory = 8 + (strip.size() + 1) / 2 * 2;
  put(static_cast<std::uint32_t>(directory), 4);
  bytes.insert(bytes.end(), strip.begin(), strip.end());
  bytes.resize(directory);
  if (std::none_of(tags.begin(), tags.end(), [](const TIFFTag& tag) { return tag.id == 324; })) {
    tags.push_back({273, 4, {8}});
    tags.push_back({279, 4, {static_cast<std::uint32_t>(strip.size())}});
  }
  std::sort(tags.begin(), tags.end(), [](const TIFFTag& a, const TIFFTag& b) { return a.id < b.id; });
  std::vector<std::uint8_t> outside;
  std::size_t outsideAt = directory + 2 + 12 * tags.size() + 4;
  put(static_cast<std::uint32_t>(tags.size()), 2);
  for (const auto& tag : tags) {
    const std::size_t size = tag.type == 3 ? 2 : 4;
    put(tag.id, 2), put(tag.type, 2), put(static_cast<std::uint32_t>(tag.values.size()), 4);
    std::vector<std::uint8_t> values;
    for (std::uint32_t value : tag.values) {
      for (std::size_t i = 0; i < size; ++i) values.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
    if (values.size() <= 4) {
      values.resize(4);
      bytes.insert(bytes.end(), values.begin(), values.end());
      continue;
    }
    put(static_cast<std::uint32_t>(outsideAt + outside.size()), 4);
    outside.insert(outside.end(), values.begin(), values.end());
  }
  put(0, 4);
  bytes.insert(bytes.end(), outside.begin(), outside.end());
  return bytes;
}

// A stored TIFF decodes however few bits a pixel it keeps: YCbCr keeps its chroma once for each
// block of 2 × 2 pixels, 12 bits a pixel for 24 of samples.
TEST(ImageTests, ASubsampledYCbCrTIFFDecodes) {
  constexpr std::uint32_t kSide = 256;
  std::vector<std::uint8_t> strip;
  for (std::size_t block = 0; block < kSide / 2 * kSide / 2; ++block)
    strip.insert(strip.end(), {255, 255, 255, 255, 128, 128});
  const auto tiff = tiffOf({{256, 4, {kSide}},
                            {257, 4, {kSide}},
                            {258, 3, {8, 8, 8}},
                            {259, 3, {1}},
                            {262, 3, {6}},
                            {277, 3, {3}},
                            {278, 4, {kSide}},
                            {530, 3, {2, 2}}},
                           strip);
  auto decoded = imageio::ImageSource::createWithData(tiff)->createImageAtIndex(0);
  ASSERT_TRUE(decoded) << tiff.size() << " bytes";
  EXPECT_EQ(at(decoded, kSide - 1, kSide - 1), (Pixel{255, 255, 255, 255}));
}

// PNG keeps straight alpha: the encoder un-premultiplies and the decoder premultiplies again.
// Tiles may share bytes (a writer keeps one blank tile for many), but each tile's bytes are read
// whole before it is decoded: tiles that all name one long run cost the run once a tile.
TEST(ImageTests, TilesThatNameOneLongRunOfBytesAreRefused) {
  // 256 zero bytes in deflate: one 16 x 16 grey tile.
  const std::vector<std::uint8_t> blank = {0x78, 0xDA, 0x63, 0x60, 0x18, 0xD9, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01};
  const std::uint32_t tiles = 64 * 64;
  for (const std::uint32_t run : {std::uint32_t{12}, std::uint32_t{64 * 1024}}) {
    SCOPED_TRACE(run);
    std::vector<std::uint8_t> strip = blank;
    strip.resize(run);
    auto bytes = tiffOf({{256, 4, {1024}},
                         {257, 4, {1024}},
                         {258, 3, {8}},
                         {259, 3, {8}},
                         {262, 3, {1}},
                         {277, 3, {1}},
                         {322, 4, {16}},
                         {323, 4, {16}},
                         {324, 4, std::vector<std::uint32_t>(tiles, 8)},
                         {325, 4, std::vector<std::uint32_t>(tiles, run)}},
                        strip);
    std::string error;
    auto image = imageio::ImageSource::createWithData(bytes)->createImageAtIndex(0, &error);
    if (run == blank.size()) {
      EXPECT_TRUE(image) << error;
      continue;
    }
    EXPECT_FALSE(image);
    EXPECT_EQ(error, "The TIFF's strips name more bytes than it holds");
  }
}

TEST(ImageTests, TranslucentPixelsSurviveAPNGRoundTrip) {
  std::vector<std::uint8_t> pixels = {64, 32, 16, 128, 0, 0, 0, 0};
  auto image = cg::Image::make(2, 1, 8, pixels, cg::ColorSpaceCreateDeviceRGB());
  auto png = encoded(image, uti::kUTTypePNG);
  auto decoded = imageio::ImageSource::createWithData(png)->createImageAtIndex(0);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(at(decoded, 0, 0), (Pixel{64, 32, 16, 128}));
  EXPECT_EQ(at(decoded, 1, 0), (Pixel{0, 0, 0, 0}));
}

std::vector<std::uint8_t> pngHeader(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> bytes = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (std::uint32_t value : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  bytes.insert(bytes.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
  return bytes;
}

TEST(ImageTests, BadBytesGiveNoImageAndCostNothing) {
  auto garbage = imageio::ImageSource::createWithData({1, 2, 3, 4, 5});
  EXPECT_EQ(garbage->count(), 0u);
  EXPECT_FALSE(garbage->createImageAtIndex(0));
  EXPECT_EQ(imageio::ImageSource::createWithData({})->count(), 0u);

  auto cut = pngHeader(10, 10);
  cut.resize(20);
  auto cutSource = imageio::ImageSource::createWithData(cut);
  EXPECT_EQ(cutSource->count(), 1u);
  EXPECT_FALSE(cutSource->copyPropertiesAtIndex(0)->pixelWidth);
  EXPECT_FALSE(cutSource->createImageAtIndex(0));

  // Headers that lie: the sizes are reported, the pixels never allocated.
  for (auto [width, height] : {std::pair{0x7fffffffu, 0x7fffffffu}, std::pair{10000u, 10000u}, std::pair{20000u, 1u}}) {
    auto source = imageio::ImageSource::createWithData(pngHeader(width, height));
    EXPECT_EQ(source->copyPropertiesAtIndex(0)->pixelWidth, static_cast<std::int64_t>(width));
    std::string error;
    EXPECT_FALSE(source->createImageAtIndex(0, &error));
    EXPECT_FALSE(error.empty());
  }
  // A JPEG frame header that claims 65535 × 65535 before any scan.
  std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xC0, 0, 11, 8, 0xFF, 0xFF, 0xFF, 0xFF, 1, 1, 0x11, 0};
  auto jpegSource = imageio::ImageSource::createWithData(jpeg);
  EXPECT_EQ(jpegSource->copyPropertiesAtIndex(0)->pixelHeight, 65535);
  EXPECT_FALSE(jpegSource->createImageAtIndex(0));
  // A TIFF whose first directory lies past the end, and one that points back at itself.
  auto past = imageio::ImageSource::createWithData({'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0});
  EXPECT_FALSE(past->copyPropertiesAtIndex(0)->pixelWidth);
  EXPECT_FALSE(past->createImageAtIndex(0));
  std::vector<std::uint8_t> loop = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0, 1, 3, 0, 1, 0, 0, 0, 4, 0, 0, 0, 8, 0, 0, 0};
  EXPECT_FALSE(imageio::ImageSource::createWithData(loop)->createImageAtIndex(0));
}

}  // namespace
