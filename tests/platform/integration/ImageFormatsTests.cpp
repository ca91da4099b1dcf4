// Images of many kinds written by ImageMagick read through the image I/O: each one decodes to its
// size and colours, or is refused cleanly; none crashes or costs more than its limits.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "tests/support/Command.h"
#include "tests/support/ScratchDirectory.h"
#include "vnp/imageio/ImageIO.h"

namespace {

using namespace vnp;

std::vector<std::uint8_t> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ImageFormatsTests, WhatImageMagickWritesDecodesOrIsRefused) {
  vn::testing::ScratchDirectory directory("formats");
  const std::string convert = "/usr/bin/convert-im6.q16";
  const std::string base = directory / "base.png";
  // Left half one colour, right half another.
  auto made = vn::testing::runCommand(
      {convert, "-size", "12x16", "xc:#C83C14", "-size", "12x16", "xc:#1450C8", "+append", base});
  ASSERT_EQ(made.status, 0) << made.errorOutput;

  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* file;
    bool decodes;
  };
  const std::vector<Case> cases = {
      {"png as is", {}, "plain.png", true},
      {"png 16-bit", {"-depth", "16"}, "deep.png", true},
      {"png palette", {"-type", "Palette"}, "palette.png", true},
      {"png grey", {"-colorspace", "Gray"}, "grey.png", true},
      {"png interlaced", {"-interlace", "PNG"}, "interlaced.png", true},
      {"png with alpha", {"-alpha", "set", "-channel", "A", "-evaluate", "set", "50%"}, "alpha.png", true},
      {"jpeg baseline", {}, "plain.jpg", true},
      {"jpeg progressive", {"-interlace", "JPEG"}, "progressive.jpg", true},
      {"jpeg arithmetic", {"-define", "jpeg:arithmetic-coding=true"}, "arithmetic.jpg", true},
      {"jpeg cmyk", {"-colorspace", "CMYK"}, "cmyk.jpg", false},
      {"tiff tiles", {"-type", "TrueColor", "-define", "tiff:tile-geometry=16x16"}, "tiles.tiff", true},
      {"tiff 16-bit", {"-depth", "16"}, "deep.tiff", true},
      {"tiff palette", {"-type", "Palette"}, "palette.tiff", true},
      {"tiff planar", {"-interlace", "Plane"}, "planar.tiff", true},
      {"tiff cmyk", {"-colorspace", "CMYK"}, "cmyk.tiff", true},
      {"tiff zip", {"-compress", "Zip"}, "zip.tiff", true},
      {"tiff jpeg", {"-compress", "JPEG"}, "jpeg.tiff", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{convert, base};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back(directory / c.file);
    auto written = vn::testing::runCommand(argv);
    ASSERT_EQ(written.status, 0) << written.errorOutput;
    auto source = imageio::ImageSource::createWithData(slurp(directory / c.file));
    ASSERT_EQ(source->count(), 1u);
    auto properties = source->copyPropertiesAtIndex(0);
    EXPECT_EQ(properties->pixelWidth, 24);
    EXPECT_EQ(properties->pixelHeight, 16);
    auto image = source->createImageAtIndex(0);
    EXPECT_EQ(image != nullptr, c.decodes);
    if (!image) continue;
    ASSERT_EQ(image->width(), 24u);
    ASSERT_EQ(image->height(), 16u);
    const std::uint8_t* left = image->row(8) + 2 * 4;
    const std::uint8_t* right = image->row(8) + 21 * 4;
    const bool grey = std::string(c.name) == "png grey";
    const bool translucent = std::string(c.name) == "png with alpha";
    if (grey || translucent) {
      EXPECT_NE(left[0], right[0]);
      continue;
    }
    // B, G, R of #C83C14 and #1450C8, within what lossy coding moves.
    for (auto [pixel, b, g, r] : {std::tuple{left, 0x14, 0x3C, 0xC8}, std::tuple{right, 0xC8, 0x50, 0x14}}) {
      EXPECT_NEAR(pixel[0], b, 24);
      EXPECT_NEAR(pixel[1], g, 24);
      EXPECT_NEAR(pixel[2], r, 24);
      EXPECT_EQ(pixel[3], 255);
    }
  }
}

}  // namespace
