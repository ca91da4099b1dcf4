// Images of many kinds written by ImageMagick read through the image I/O: each one decodes to its
// size and colours, or is refused cleanly; none crashes or costs more than its limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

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

  // ImageMagick writes its JPEGs Huffman-coded whatever it is asked, so cjpeg writes the
  // arithmetic-coded one from a copy of the base.
  const std::string basePPM = directory / "base.ppm";
  made = vn::testing::runCommand({convert, base, basePPM});
  ASSERT_EQ(made.status, 0) << made.errorOutput;
  enum class Writer { imageMagick, cjpeg };
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* file;
    bool decodes;
    Writer writer = Writer::imageMagick;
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
      {"jpeg arithmetic", {"-arithmetic"}, "arithmetic.jpg", true, Writer::cjpeg},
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
    std::vector<std::string> argv;
    if (c.writer == Writer::imageMagick) {
      argv = {convert, base};
      argv.insert(argv.end(), c.options.begin(), c.options.end());
      argv.push_back(directory / c.file);
    } else {
      argv = {"/usr/bin/cjpeg"};
      argv.insert(argv.end(), c.options.begin(), c.options.end());
      argv.insert(argv.end(), {"-outfile", directory / c.file, basePPM});
    }
    auto written = vn::testing::runCommand(argv);
    ASSERT_EQ(written.status, 0) << written.errorOutput;
    const auto bytes = slurp(directory / c.file);
    if (c.writer == Writer::cjpeg) {
      // A frame header of arithmetic coding (SOF9), so that the case is what it says.
      const std::vector<std::uint8_t> frame{0xFF, 0xC9};
      EXPECT_NE(std::search(bytes.begin(), bytes.end(), frame.begin(), frame.end()), bytes.end());
    }
    auto source = imageio::ImageSource::createWithData(bytes);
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

// A white page of one bit a pixel, as ImageMagick reads it without thresholding anything.
std::string whitePage(const vn::testing::ScratchDirectory& directory, int width, int height) {
  const std::string path = directory / (std::to_string(width) + "x" + std::to_string(height) + ".pbm");
  std::ofstream out(path, std::ios::binary);
  out << "P4\n"
      << width << " " << height << "\n"
      << std::string(static_cast<std::size_t>(width + 7) / 8 * height, '\0');
  return path;
}

// Each coding's most compressed images, written by ImageMagick, still decode: what a source's bytes
// can make is bounded by its coding's own limits, and these come close to them (a one-bit white
// page: PackBits at 509 bits a byte of file against 512, deflate at 7,400 against 8,256). Codings
// without such a limit are held to the most any coding makes, which a blank fax page of 3.8 M
// pixels in 448 bytes passes and one of 16 M pixels in 430 bytes does not.
TEST(ImageFormatsTests, TheMostCompressedImagesOfEachCodingDecode) {
  vn::testing::ScratchDirectory directory("compressed");
  const std::string convert = "/usr/bin/convert-im6.q16";
  const std::string page = whitePage(directory, 8192, 2048);
  const std::string fax = whitePage(directory, 1728, 2200);
  struct Case {
    const char* file;
    std::string source;
    std::vector<std::string> options;
    const char* size;
    bool decodes;
  };
  const std::vector<Case> cases = {
      {"white.png", page, {}, "8192x2048", true},
      {"stored.tiff", page, {"-compress", "None"}, "8192x2048", true},
      {"packbits.tiff", page, {"-compress", "RLE"}, "8192x2048", true},
      {"deflate.tiff", page, {"-compress", "Zip"}, "8192x2048", true},
      {"lzw.tiff", page, {"-compress", "LZW"}, "8192x2048", true},
      {"fax-page.tiff", fax, {"-compress", "Group4"}, "1728x2200", true},
      {"fax-wide.tiff", page, {"-compress", "Group4"}, "8192x2048", false},
      {"white.jpg", "xc:white", {"-size", "4000x3000", "-quality", "90"}, "4000x3000", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::vector<std::string> argv{convert};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.insert(argv.end(), {c.source, directory / c.file});
    auto written = vn::testing::runCommand(argv);
    ASSERT_EQ(written.status, 0) << written.errorOutput;
    const auto bytes = slurp(directory / c.file);
    auto image = imageio::ImageSource::createWithData(bytes)->createImageAtIndex(0);
    ASSERT_EQ(image != nullptr, c.decodes) << bytes.size() << " bytes";
    if (!image) continue;
    EXPECT_EQ(std::to_string(image->width()) + "x" + std::to_string(image->height()), c.size);
    const std::uint8_t* last = image->row(image->height() - 1) + (image->width() - 1) * 4;
    EXPECT_EQ((std::vector<int>{last[0], last[1], last[2], last[3]}), (std::vector<int>{255, 255, 255, 255}));
  }
}

// A tile decodes whole, however far it reaches past the image, and the file stores it whole: a
// 100 x 60 page in one deflated tile of 4096 x 4096, as tiffcp writes it, makes 7,700 bits of
// samples a byte of file against deflate's 8,256, and decodes.
TEST(ImageFormatsTests, ATileReachingFarPastItsImageDecodes) {
  vn::testing::ScratchDirectory directory("tiles");
  const std::string page = directory / "page.tiff";
  const std::string tiled = directory / "tiled.tiff";
  auto made = vn::testing::runCommand(
      {"/usr/bin/convert-im6.q16", "-size", "100x60", "xc:white", "-depth", "8", "-compress", "None", page});
  ASSERT_EQ(made.status, 0) << made.errorOutput;
  auto copied =
      vn::testing::runCommand({"/usr/bin/tiffcp", "-c", "zip", "-t", "-w", "4096", "-l", "4096", page, tiled});
  ASSERT_EQ(copied.status, 0) << copied.errorOutput;
  const auto bytes = slurp(tiled);
  auto image = imageio::ImageSource::createWithData(bytes)->createImageAtIndex(0);
  ASSERT_TRUE(image) << bytes.size() << " bytes";
  EXPECT_EQ(image->width(), 100u);
  const std::uint8_t* last = image->row(59) + 99 * 4;
  EXPECT_EQ((std::vector<int>{last[0], last[1], last[2], last[3]}), (std::vector<int>{255, 255, 255, 255}));
}

}  // namespace

// The bytes of `path` with its last scan (its last SOS marker up to the end of image) written again
// until the file holds `scans` scans. The library reads each copy as a new pass over the same blocks,
// with nothing to warn about.
std::vector<std::uint8_t> withLastScanRepeated(const std::string& path, std::size_t scans) {
  const auto bytes = slurp(path);
  const std::vector<std::uint8_t> sos{0xFF, 0xDA};
  const auto last = std::find_end(bytes.begin(), bytes.end(), sos.begin(), sos.end());
  const auto end = bytes.end() - 2;
  std::vector<std::uint8_t> repeated(bytes.begin(), end);
  for (std::size_t scan = 2; scan < scans; ++scan) repeated.insert(repeated.end(), last, end);
  repeated.insert(repeated.end(), end, bytes.end());
  return repeated;
}

// Each scan of a progressive JPEG passes over all its blocks, so its scans are bounded, and priced
// against the file's bytes. What cjpeg and ImageMagick write progressively decodes, at its most
// compressed too (a blank 4000 x 3000 page); a file built of the same scan many times is refused
// with the reason, whether it has more scans than any encoder writes or its scans pass over more
// blocks than its bytes pay for.
TEST(ImageFormatsTests, ProgressiveJPEGsDecodeUnlessTheirScansOutweighTheirBytes) {
  vn::testing::ScratchDirectory directory("scans");
  const std::string convert = "/usr/bin/convert-im6.q16";
  const std::string colour = directory / "colour.ppm";
  const std::string grey = directory / "grey.pgm";
  const std::string small = directory / "small.pgm";
  const std::string tiny = directory / "tiny.pgm";
  for (const auto& [made, size, space] :
       {std::tuple{colour, "4000x3000", "sRGB"}, std::tuple{grey, "4000x3000", "Gray"},
        std::tuple{small, "2048x2048", "Gray"}, std::tuple{tiny, "8x8", "Gray"}}) {
    auto written = vn::testing::runCommand({convert, "-size", size, "xc:white", "-colorspace", space, made});
    ASSERT_EQ(written.status, 0) << written.errorOutput;
  }
  // The DC coefficients, then every AC coefficient at once: a progression whose last scan a
  // decoder takes again as often as it comes.
  const std::string script = directory / "two.scans";
  std::ofstream(script) << "0: 0 0 0 0;\n0: 1 63 0 0;\n";

  struct Case {
    const char* name;
    std::vector<std::string> argv;
    const char* file;
    std::size_t scans;    // 0: as written
    const char* refusal;  // null: decodes
  };
  const std::string cjpeg = "/usr/bin/cjpeg";
  const std::vector<Case> cases = {
      {"cjpeg colour", {cjpeg, "-progressive", colour}, "1.jpg", 0, nullptr},
      {"cjpeg grey", {cjpeg, "-progressive", grey}, "2.jpg", 0, nullptr},
      {"cjpeg arithmetic", {cjpeg, "-progressive", "-arithmetic", colour}, "3.jpg", 0, nullptr},
      {"cjpeg 4:4:4", {cjpeg, "-progressive", "-sample", "1x1", colour}, "4.jpg", 0, nullptr},
      {"ImageMagick", {convert, colour, "-interlace", "JPEG"}, "5.jpg", 0, nullptr},
      {"ImageMagick 4:4:4",
       {convert, "-size", "1000x750", "plasma:", "-sampling-factor", "1x1", "-interlace", "JPEG"},
       "6.jpg",
       0,
       nullptr},
      {"501 scans", {cjpeg, "-scans", script, tiny}, "7.jpg", 501, "The JPEG has more than 500 scans"},
      {"300 scans of 65,536 blocks",
       {cjpeg, "-scans", script, small},
       "8.jpg",
       300,
       "The JPEG's scans pass over more blocks than its bytes allow"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv = c.argv;
    const std::string file = directory / c.file;
    // cjpeg names its output before its input; ImageMagick after.
    if (argv[0] == cjpeg)
      argv.insert(argv.end() - 1, {"-outfile", file});
    else
      argv.push_back(file);
    auto written = vn::testing::runCommand(argv);
    ASSERT_EQ(written.status, 0) << written.errorOutput;
    const auto bytes = c.scans ? withLastScanRepeated(file, c.scans) : slurp(file);
    std::string error;
    auto image = imageio::ImageSource::createWithData(bytes)->createImageAtIndex(0, &error);
    if (!c.refusal) {
      EXPECT_TRUE(image) << bytes.size() << " bytes: " << error;
      continue;
    }
    EXPECT_FALSE(image) << bytes.size() << " bytes";
    EXPECT_EQ(error, c.refusal);
  }
}

// A grey 1024 x 1024 TIFF of 64 x 64 JPEG tiles, every tile naming the same stream.
std::vector<std::uint8_t> tiffOfJPEGTiles(const std::vector<std::uint8_t>& stream) {
  const std::uint32_t tiles = 16 * 16;
  std::vector<std::uint8_t> bytes = {'I', 'I', 42, 0, 0, 0, 0, 0};
  auto put = [&](std::uint32_t value, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  };
  bytes.insert(bytes.end(), stream.begin(), stream.end());
  bytes.resize((bytes.size() + 1) / 2 * 2);
  const auto offsets = static_cast<std::uint32_t>(bytes.size());
  for (std::uint32_t tile = 0; tile < tiles; ++tile) put(8, 4);
  const auto counts = static_cast<std::uint32_t>(bytes.size());
  for (std::uint32_t tile = 0; tile < tiles; ++tile) put(static_cast<std::uint32_t>(stream.size()), 4);
  const auto directory = static_cast<std::uint32_t>(bytes.size());
  for (std::size_t i = 0; i < 4; ++i) bytes[4 + i] = static_cast<std::uint8_t>(directory >> (8 * i));
  const std::uint32_t tags[][4] = {{256, 4, 1, 1024},        {257, 4, 1, 1024},      {258, 3, 1, 8},  {259, 3, 1, 7},
                                   {262, 3, 1, 1},           {277, 3, 1, 1},         {322, 4, 1, 64}, {323, 4, 1, 64},
                                   {324, 4, tiles, offsets}, {325, 4, tiles, counts}};
  put(std::size(tags), 2);
  for (const auto& tag : tags) put(tag[0], 2), put(tag[1], 2), put(tag[2], 4), put(tag[3], 4);
  put(0, 4);
  return bytes;
}

// libtiff decodes a TIFF's JPEG tiles with a decoder of its own, allowing each tile 100 scans, so
// a TIFF of many tiles naming one short stream of many scans is priced as a JPEG is. The same
// tiles of an encoder's progression decode.
TEST(ImageFormatsTests, JPEGTilesAreRefusedWhenTheirScansOutweighTheirBytes) {
  vn::testing::ScratchDirectory directory("tiles");
  const std::string page = directory / "page.pgm";
  auto made = vn::testing::runCommand({"/usr/bin/convert-im6.q16", "-size", "64x64", "xc:gray50", page});
  ASSERT_EQ(made.status, 0) << made.errorOutput;
  const std::string script = directory / "two.scans";
  std::ofstream(script) << "0: 0 0 0 0;\n0: 1 63 0 0;\n";
  for (const std::size_t scans : {std::size_t{0}, std::size_t{99}}) {
    SCOPED_TRACE(scans);
    const std::string tile = directory / ("tile" + std::to_string(scans) + ".jpg");
    made = scans ? vn::testing::runCommand({"/usr/bin/cjpeg", "-scans", script, "-outfile", tile, page})
                 : vn::testing::runCommand({"/usr/bin/cjpeg", "-progressive", "-outfile", tile, page});
    ASSERT_EQ(made.status, 0) << made.errorOutput;
    const auto bytes = tiffOfJPEGTiles(scans ? withLastScanRepeated(tile, scans) : slurp(tile));
    std::string error;
    auto image = imageio::ImageSource::createWithData(bytes)->createImageAtIndex(0, &error);
    if (!scans) {
      EXPECT_TRUE(image) << error;
      continue;
    }
    EXPECT_FALSE(image) << bytes.size() << " bytes";
    EXPECT_EQ(error, "The TIFF's JPEG scans pass over more blocks than its bytes allow");
  }
}
