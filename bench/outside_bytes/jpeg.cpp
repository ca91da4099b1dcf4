// The JPEG decoder: an image whose header claims far more pixels than its bytes hold.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "bench/outside_bytes/OutsideBytes.h"
#include "vnp/cg/Image.h"
#include "vnp/imageio/ImageIO.h"
#include "vnp/uti/UTType.h"

namespace vn::bench::outside {

namespace {

// Encodes generated pixels as a JPEG in memory and hands the bytes to an image source, which is
// asked for its first image. One shape encodes a picture of 64 by n in full. The other encodes 33
// by 17 and overwrites the two dimensions in its header, so the compressed data keeps its size
// however large n is.
std::string jpegOf(std::size_t width, std::size_t height) {
  std::vector<std::uint8_t> pixels(width * height * 4);
  for (std::size_t at = 0; at < pixels.size(); at += 4) {
    pixels[at] = static_cast<std::uint8_t>(at / 4), pixels[at + 1] = static_cast<std::uint8_t>(at / 4 / width);
    pixels[at + 2] = 7, pixels[at + 3] = 255;
  }
  auto destination = vnp::imageio::ImageDestination::createWithData(vnp::uti::kUTTypeJPEG, 1);
  destination->addImage(
      vnp::cg::Image::make(width, height, width * 4, std::move(pixels), vnp::cg::ColorSpaceCreateDeviceRGB()),
      {0.9, 1});
  if (!destination->finalize()) std::abort();
  const std::vector<std::uint8_t> bytes = destination->data();
  return {bytes.begin(), bytes.end()};
}

// A small image whose frame header claims a width of n and a height of 1000.
std::string claimingWidth(std::size_t n) {
  std::string bytes = jpegOf(33, 17);
  const std::size_t frame = bytes.find("\xFF\xC0");
  if (frame == std::string::npos) std::abort();
  // The height sits five bytes past the start of the marker (two of marker, two of length, one of
  // precision), and the width follows it. Each takes two bytes, high byte first: 1000 is 0x3E8,
  // stored as 03 E8. An n above 65,535 would lose its upper bits.
  for (auto [at, side] : {std::pair{frame + 5, std::size_t{1000}}, std::pair{frame + 7, n}}) {
    bytes[at] = static_cast<char>(side >> 8), bytes[at + 1] = static_cast<char>(side);
  }
  return bytes;
}

void decodeImage(const std::string& bytes) {
  const auto source = vnp::imageio::ImageSource::createWithData({bytes.begin(), bytes.end()});
  if (source) benchmark::DoNotOptimize(source->createImageAtIndex(0));
}

}  // namespace

std::vector<Shape> jpegShapes() {
  return {
      {"JPEG", kPlain, 400, [](std::size_t n) { return jpegOf(64, n); }, decodeImage},
      {"JPEG", "a 33x17 image claiming n x 1000", 1'000, claimingWidth, decodeImage},
  };
}

}  // namespace vn::bench::outside
