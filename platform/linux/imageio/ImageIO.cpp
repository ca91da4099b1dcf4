#include "vnp/imageio/ImageIO.h"

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Codecs.h"
#include "vnp/uti/UTType.h"

namespace vnp::imageio {
namespace {

std::atomic<std::uint64_t> destinationsMadeCount{0};

constexpr int kTIFFCompressionLZW = 5;
constexpr double kDefaultJPEGQuality = 0.75;

bool startsWith(const std::vector<std::uint8_t>& bytes, std::initializer_list<std::uint8_t> signature) {
  return bytes.size() >= signature.size() && std::equal(signature.begin(), signature.end(), bytes.begin());
}

std::optional<std::string> sniff(const std::vector<std::uint8_t>& bytes) {
  if (startsWith(bytes, {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return std::string(uti::kUTTypePNG);
  if (startsWith(bytes, {0xFF, 0xD8, 0xFF})) return std::string(uti::kUTTypeJPEG);
  if (startsWith(bytes, {'I', 'I', 42, 0}) || startsWith(bytes, {'M', 'M', 0, 42})) {
    return std::string(uti::kUTTypeTIFF);
  }
  return std::nullopt;
}

std::uint32_t bigEndian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint16_t bigEndian16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

ImageProperties sized(std::uint64_t width, std::uint64_t height) {
  ImageProperties properties;
  if (width > 0 && width <= INT32_MAX) properties.pixelWidth = static_cast<std::int64_t>(width);
  if (height > 0 && height <= INT32_MAX) properties.pixelHeight = static_cast<std::int64_t>(height);
  return properties;
}

ImageProperties pngProperties(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < 24 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) return {};
  return sized(bigEndian32(bytes.data() + 16), bigEndian32(bytes.data() + 20));
}

// The first frame header's sizes, walking the markers before the scan.
ImageProperties jpegProperties(const std::vector<std::uint8_t>& bytes) {
  std::size_t at = 2;
  while (at + 1 < bytes.size()) {
    if (bytes[at] != 0xFF) return {};
    std::uint8_t marker = bytes[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    at += 2;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;
    if (marker == 0xD9 || marker == 0xDA || at + 2 > bytes.size()) return {};
    const std::size_t length = bigEndian16(bytes.data() + at);
    if (length < 2) return {};
    const bool frameHeader = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frameHeader) {
      if (length < 7 || at + 7 > bytes.size()) return {};
      return sized(bigEndian16(bytes.data() + at + 5), bigEndian16(bytes.data() + at + 3));
    }
    at += length;
  }
  return {};
}

ImageProperties tiffProperties(const std::vector<std::uint8_t>& bytes) {
  const bool little = bytes[0] == 'I';
  auto read16 = [&](std::size_t at) -> std::uint32_t {
    return little ? (bytes[at] | (bytes[at + 1] << 8)) : bigEndian16(bytes.data() + at);
  };
  auto read32 = [&](std::size_t at) -> std::uint32_t {
    return little ? (std::uint32_t{bytes[at]} | (std::uint32_t{bytes[at + 1]} << 8) |
                     (std::uint32_t{bytes[at + 2]} << 16) | (std::uint32_t{bytes[at + 3]} << 24))
                  : bigEndian32(bytes.data() + at);
  };
  if (bytes.size() < 8) return {};
  const std::uint64_t directory = read32(4);
  if (directory + 2 > bytes.size()) return {};
  const std::uint32_t entries = read16(directory);
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  for (std::uint32_t i = 0; i < entries; ++i) {
    const std::uint64_t entry = directory + 2 + std::uint64_t{i} * 12;
    if (entry + 12 > bytes.size()) break;
    const std::uint32_t tag = read16(entry);
    const std::uint32_t type = read16(entry + 2);
    std::uint64_t value = 0;
    if (type == 3) value = read16(entry + 8);
    if (type == 4) value = read32(entry + 8);
    if (tag == 256) width = value;
    if (tag == 257) height = value;
  }
  return sized(width, height);
}

}  // namespace

std::shared_ptr<ImageSource> ImageSource::createWithData(std::vector<std::uint8_t> bytes) {
  auto source = std::shared_ptr<ImageSource>(new ImageSource());
  source->type_ = sniff(bytes);
  source->bytes_ = std::move(bytes);
  return source;
}

std::optional<ImageProperties> ImageSource::copyPropertiesAtIndex(std::size_t index) const {
  if (index >= count()) return std::nullopt;
  if (*type_ == uti::kUTTypePNG) return pngProperties(bytes_);
  if (*type_ == uti::kUTTypeJPEG) return jpegProperties(bytes_);
  return tiffProperties(bytes_);
}

cg::ImageRef ImageSource::createImageAtIndex(std::size_t index) const {
  if (index >= count()) return nullptr;
  codecs::Decoded decoded;
  int status = -1;
  if (*type_ == uti::kUTTypePNG) status = codecs::decodePNG(bytes_.data(), bytes_.size(), &decoded);
  if (*type_ == uti::kUTTypeJPEG) status = codecs::decodeJPEG(bytes_.data(), bytes_.size(), &decoded);
  if (*type_ == uti::kUTTypeTIFF) status = codecs::decodeTIFF(bytes_.data(), bytes_.size(), &decoded);
  if (status != 0) return nullptr;
  const std::size_t length = static_cast<std::size_t>(decoded.width) * decoded.height * 4;
  std::vector<std::uint8_t> pixels(decoded.pixels, decoded.pixels + length);
  std::free(decoded.pixels);
  return cg::Image::make(decoded.width, decoded.height, std::size_t{decoded.width} * 4, std::move(pixels),
                         cg::ColorSpaceCreateWithName(cg::kCGColorSpaceSRGB));
}

std::shared_ptr<ImageDestination> ImageDestination::createWithData(std::string_view type, std::size_t count) {
  if (count != 1) return nullptr;
  if (type != uti::kUTTypePNG && type != uti::kUTTypeJPEG && type != uti::kUTTypeTIFF) return nullptr;
  auto destination = std::shared_ptr<ImageDestination>(new ImageDestination());
  destination->type_ = std::string(type);
  destinationsMadeCount.fetch_add(1);
  return destination;
}

void ImageDestination::addImage(cg::ImageRef image, DestinationProperties properties) {
  image_ = std::move(image);
  properties_ = properties;
}

bool ImageDestination::finalize() {
  if (!image_) return false;
  codecs::ByteBuffer buffer;
  int status = -1;
  const cg::Image& image = *image_;
  if (type_ == uti::kUTTypePNG) {
    status = codecs::encodePNG(image.pixels(), image.width(), image.height(), image.bytesPerRow(), &buffer);
  } else if (type_ == uti::kUTTypeJPEG) {
    const double quality = properties_.lossyCompressionQuality.value_or(kDefaultJPEGQuality);
    const double scaled = std::isnan(quality) ? 0 : std::round(quality * 100);
    const int clamped = scaled < 1 ? 1 : (scaled > 100 ? 100 : static_cast<int>(scaled));
    status = codecs::encodeJPEG(image.pixels(), image.width(), image.height(), image.bytesPerRow(), clamped, &buffer);
  } else {
    status = codecs::encodeTIFF(image.pixels(), image.width(), image.height(), image.bytesPerRow(),
                                properties_.tiffCompression.value_or(kTIFFCompressionLZW), &buffer);
  }
  if (status == 0) data_.assign(buffer.data, buffer.data + buffer.size);
  codecs::release(&buffer);
  return status == 0;
}

namespace testing {
std::uint64_t destinationsMade() { return destinationsMadeCount.load(); }
}  // namespace testing

}  // namespace vnp::imageio
