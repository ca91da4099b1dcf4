// The image source's decoders: images whose headers claim far more pixels than their bytes hold.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/outside_bytes/OutsideBytes.h"
#include "vnp/cg/Image.h"
#include "vnp/imageio/ImageIO.h"
#include "vnp/uti/UTType.h"

namespace vn::bench::outside {

namespace {

std::string encoded(std::string_view type, std::size_t width, std::size_t height,
                    vnp::imageio::DestinationProperties properties) {
  std::vector<std::uint8_t> pixels(width * height * 4);
  for (std::size_t at = 0; at < pixels.size(); at += 4) {
    pixels[at] = static_cast<std::uint8_t>(at / 4), pixels[at + 1] = static_cast<std::uint8_t>(at / 4 / width);
    pixels[at + 2] = 7, pixels[at + 3] = 255;
  }
  auto destination = vnp::imageio::ImageDestination::createWithData(type, 1);
  destination->addImage(
      vnp::cg::Image::make(width, height, width * 4, std::move(pixels), vnp::cg::ColorSpaceCreateDeviceRGB()),
      properties);
  if (!destination->finalize()) std::abort();
  const std::vector<std::uint8_t> bytes = destination->data();
  return {bytes.begin(), bytes.end()};
}

std::string jpegOf(std::size_t width, std::size_t height) {
  return encoded(vnp::uti::kUTTypeJPEG, width, height, {0.9, {}});
}

std::string pngOf(std::size_t width, std::size_t height) { return encoded(vnp::uti::kUTTypePNG, width, height, {}); }

std::string storedTIFFOf(std::size_t width, std::size_t height) {
  return encoded(vnp::uti::kUTTypeTIFF, width, height, {{}, vnp::imageio::kTIFFCompressionNone});
}

void putBigEndian(std::string& bytes, std::size_t at, std::uint64_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) bytes[at + i] = static_cast<char>(value >> (8 * (size - 1 - i)));
}

void putLittleEndian(std::string& bytes, std::size_t at, std::uint64_t value, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
}

std::uint64_t littleEndianAt(const std::string& bytes, std::size_t at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = size; i-- > 0;) value = value << 8 | static_cast<std::uint8_t>(bytes[at + i]);
  return value;
}

// A small JPEG whose frame header claims a width of n and a height of 1000.
std::string jpegClaimingWidth(std::size_t n) {
  std::string bytes = jpegOf(33, 17);
  const std::size_t frame = bytes.find("\xFF\xC0");
  if (frame == std::string::npos) std::abort();
  putBigEndian(bytes, frame + 5, 1000, 2);
  putBigEndian(bytes, frame + 7, n, 2);
  return bytes;
}

std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFF;
  for (const char byte : bytes) {
    crc ^= static_cast<std::uint8_t>(byte);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

// A small PNG whose header claims a width of n and a height of 1000, its checksum mended.
std::string pngClaimingWidth(std::size_t n) {
  std::string bytes = pngOf(33, 17);
  putBigEndian(bytes, 16, n, 4);
  putBigEndian(bytes, 20, 1000, 4);
  putBigEndian(bytes, 29, crc32(std::string_view(bytes).substr(12, 17)), 4);
  return bytes;
}

// A small stored TIFF whose directory claims a width of n and a height of 1000.
std::string tiffClaimingWidth(std::size_t n) {
  std::string bytes = storedTIFFOf(33, 17);
  if (bytes.compare(0, 2, "II") != 0) std::abort();
  const std::size_t directory = littleEndianAt(bytes, 4, 4);
  const std::size_t entries = littleEndianAt(bytes, directory, 2);
  for (std::size_t entry = directory + 2; entry < directory + 2 + entries * 12; entry += 12) {
    const std::uint64_t tag = littleEndianAt(bytes, entry, 2);
    const std::size_t size = littleEndianAt(bytes, entry + 2, 2) == 3 ? 2 : 4;
    if (tag == 256) putLittleEndian(bytes, entry + 8, n, size);
    if (tag == 257) putLittleEndian(bytes, entry + 8, 1000, size);
  }
  return bytes;
}

// A PNG of 64 x n pixels whose compressed data is cut into IDAT chunks of one byte each.
std::string pngInOneByteChunks(std::size_t n) {
  const std::string png = pngOf(64, n);
  std::string head, data, tail;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < 4; ++i) length = length << 8 | static_cast<std::uint8_t>(png[at + i]);
    const std::string chunk = png.substr(at, length + 12);
    if (chunk.compare(4, 4, "IDAT") == 0)
      data += chunk.substr(8, length);
    else
      (data.empty() ? head : tail) += chunk;
    at += length + 12;
  }
  std::string bytes = png.substr(0, 8) + head;
  for (const char byte : data) {
    std::string chunk = {0, 0, 0, 1, 'I', 'D', 'A', 'T', byte, 0, 0, 0, 0};
    putBigEndian(chunk, 9, crc32(std::string_view(chunk).substr(4, 5)), 4);
    bytes += chunk;
  }
  return bytes + tail;
}

// A TIFF of one column and n rows, a strip a row, every strip naming the same LZW strip (a clear
// code, one byte, the end code): each strip costs eight bytes of table and a decode of its own.
std::string tiffOfOneRowStrips(std::size_t n) {
  std::string bytes = {'I', 'I', 42, 0, 0, 0, 0, 0, '\x80', '\x3F', '\xF0', '\x10'};
  const std::size_t offsets = bytes.size(), counts = offsets + 4 * n, directory = counts + 4 * n;
  for (std::size_t strip = 0; strip < n; ++strip) littleEndian(bytes, 8, 4);
  for (std::size_t strip = 0; strip < n; ++strip) littleEndian(bytes, 4, 4);
  putLittleEndian(bytes, 4, directory, 4);
  const std::uint64_t tags[][4] = {{256, 4, 1, 1}, {257, 4, 1, n}, {258, 3, 1, 8},
                                   {259, 3, 1, 5}, {262, 3, 1, 1}, {273, 4, n, offsets},
                                   {277, 3, 1, 1}, {278, 4, 1, 1}, {279, 4, n, counts}};
  littleEndian(bytes, std::size(tags), 2);
  for (const auto& tag : tags) {
    littleEndian(bytes, tag[0], 2), littleEndian(bytes, tag[1], 2), littleEndian(bytes, tag[2], 4);
    littleEndian(bytes, tag[3], 4);
  }
  littleEndian(bytes, 0, 4);
  return bytes;
}

// Bits written most significant first, a 0xFF byte followed by a stuffed zero, the last byte
// padded with ones: JPEG's entropy-coded data.
struct EntropyBits {
  std::string bytes;
  unsigned current = 0;
  int used = 0;
  void put(unsigned value, int count) {
    for (int bit = count - 1; bit >= 0; --bit) {
      current = current << 1 | ((value >> bit) & 1);
      if (++used < 8) continue;
      bytes += static_cast<char>(current);
      if (current == 0xFF) bytes += '\0';
      current = 0, used = 0;
    }
  }
  std::string flushed() {
    if (used > 0) put(0x7F, 8 - used);
    return bytes;
  }
};

std::string segment(std::uint8_t marker, const std::string& body) {
  std::string bytes = {'\xFF', static_cast<char>(marker), 0, 0};
  putBigEndian(bytes, 2, body.size() + 2, 2);
  return bytes.append(body);
}

// A grey progressive JPEG of 2048 x 2048 pixels, all blocks empty: its DC scan, then its AC scan
// written again until the file holds `scans` scans. Each AC scan is a few bytes (runs of 32,767
// empty blocks) and passes over all 65,536 blocks.
std::string progressiveJPEGOfScans(std::size_t scans) {
  constexpr std::size_t kSide = 2048, kBlocks = kSide / 8 * kSide / 8;
  std::string bytes = "\xFF\xD8";
  bytes += segment(0xDB, std::string(1, '\0') + std::string(64, '\1'));
  std::string frame = {8, 0, 0, 0, 0, 1, 1, 0x11, 0};
  putBigEndian(frame, 1, kSide, 2);
  putBigEndian(frame, 3, kSide, 2);
  bytes += segment(0xC2, frame);
  // DC: one code of one bit, "no difference". AC: fifteen codes of four bits, run r of empty blocks
  // (2^r and r more bits of length).
  std::string dc = {0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::string ac = {0x10, 0, 0, 0, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  for (int run = 0; run < 15; ++run) ac += static_cast<char>(run << 4);
  bytes += segment(0xC4, dc + ac);
  EntropyBits dcBits;
  for (std::size_t block = 0; block < kBlocks; ++block) dcBits.put(0, 1);
  bytes += segment(0xDA, std::string{1, 1, 0x00, 0, 0, 0}) + dcBits.flushed();
  EntropyBits acBits;
  for (std::size_t left = kBlocks; left > 0;) {
    const std::size_t run = std::min<std::size_t>(left, 32767);
    const int r = std::bit_width(run) - 1;
    acBits.put(static_cast<unsigned>(r), 4);
    acBits.put(static_cast<unsigned>(run - (std::size_t{1} << r)), r);
    left -= run;
  }
  const std::string acScan = segment(0xDA, std::string{1, 1, 0x00, 1, 63, 0}) + acBits.flushed();
  for (std::size_t scan = 1; scan < scans; ++scan) bytes += acScan;
  return bytes + "\xFF\xD9";
}

void decodeImage(const std::string& bytes) {
  const auto source = vnp::imageio::ImageSource::createWithData({bytes.begin(), bytes.end()});
  if (source) benchmark::DoNotOptimize(source->createImageAtIndex(0));
}

}  // namespace

std::vector<Shape> imageSourceShapes() {
  return {
      {"JPEG", kPlain, 400, [](std::size_t n) { return jpegOf(64, n); }, decodeImage},
      {"JPEG", "a 33x17 image claiming n x 1000", 1'000, jpegClaimingWidth, decodeImage},
      {"JPEG", "a progressive 2048x2048 image of n scans", 100, progressiveJPEGOfScans, decodeImage},
      {"PNG", kPlain, 400, [](std::size_t n) { return pngOf(64, n); }, decodeImage},
      {"PNG", "a 33x17 image claiming n x 1000", 1'000, pngClaimingWidth, decodeImage},
      {"PNG", "64 x n in IDAT chunks of one byte", 400, pngInOneByteChunks, decodeImage},
      {"TIFF", kPlain, 400, [](std::size_t n) { return storedTIFFOf(64, n); }, decodeImage},
      {"TIFF", "a stored 33x17 image claiming n x 1000", 1'000, tiffClaimingWidth, decodeImage},
      {"TIFF", "1 x n in one-row LZW strips of one strip's bytes", 1'000, tiffOfOneRowStrips, decodeImage},
  };
}

}  // namespace vn::bench::outside
