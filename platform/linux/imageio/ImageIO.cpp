/*
 * Recognises PNG, JPEG and TIFF data by its leading bytes, reads the pixel size from the headers
 * alone, and hands full decoding and encoding to the codecs. A source fixes its type when it is
 * created, and that type picks both the header parser and the decoder. A destination takes its
 * type up front, then an image with its properties, and produces bytes when finalized; finalizing
 * without an image fails. Header parsers answer damaged input with absent sizes, while a failed
 * decode gives a null image and, if asked, a reason.
 */
#include "vnp/imageio/ImageIO.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "Codecs.h"
#include "vnbase/bytes/ByteReader.h"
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

// Each side is judged alone, so a zero or oversized width leaves pixelWidth unset while a good
// height is still reported.
ImageProperties sized(std::uint64_t width, std::uint64_t height) {
  ImageProperties properties;
  if (width > 0 && width <= INT32_MAX) properties.pixelWidth = static_cast<std::int64_t>(width);
  if (height > 0 && height <= INT32_MAX) properties.pixelHeight = static_cast<std::int64_t>(height);
  return properties;
}

ImageProperties pngProperties(const std::vector<std::uint8_t>& bytes) {
  // The signature takes 8 bytes and the chunk's length 4, so the chunk name sits at 12, the width
  // at 16 and the height at 20, ending at byte 24.
  if (bytes.size() < 24 || std::memcmp(bytes.data() + 12, "IHDR", 4) != 0) return {};
  vnbase::ByteReader header(bytes, 16);
  const std::uint32_t width = header.bigEndian32();
  const std::uint32_t height = header.bigEndian32();
  return sized(width, height);
}

// The first frame header's sizes, walking the markers before the scan.
ImageProperties jpegProperties(const std::vector<std::uint8_t>& bytes) {
  // Starts after the two-byte start-of-image marker that sniff() has already matched.
  vnbase::ByteReader reader(bytes, 2);
  while (reader.remaining() >= 2) {
    if (reader.u8() != 0xFF) return {};
    const std::uint8_t marker = reader.u8();
    if (marker == 0xFF) {
      // A fill byte: the second 0xFF may start the marker.
      reader.seek(reader.offset() - 1);
      continue;
    }
    // These markers stand alone with no length field, so reading one would misplace the walk.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;
    // Image end or scan start before a frame header means no size can be found; entropy-coded data
    // follows a scan header and cannot be walked as segments.
    if (marker == 0xD9 || marker == 0xDA || reader.remaining() < 2) return {};
    const std::size_t segment = reader.offset();
    const std::size_t length = reader.bigEndian16();
    if (length < 2) return {};
    // C4, C8 and CC lie in the frame header range but mark Huffman tables, a reserved code and
    // arithmetic conditioning.
    const bool frameHeader = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frameHeader) {
      // The length counts its own 2 bytes, then 1 of precision and 2 each of height and width,
      // which makes 7; 5 of them are still unread here.
      if (length < 7 || reader.remaining() < 5) return {};
      reader.skip(1);  // sample precision
      const std::uint16_t height = reader.bigEndian16();
      const std::uint16_t width = reader.bigEndian16();
      return sized(width, height);
    }
    // Measured from the length field, as the length includes itself. With a length of at least 2
    // the seek below moves forward, so the loop ends.
    if (length > bytes.size() - segment) return {};
    reader.seek(segment + length);
  }
  return {};
}

ImageProperties tiffProperties(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() < 8) return {};
  const bool little = bytes[0] == 'I';
  vnbase::ByteReader reader(bytes, 4);
  // The first signature byte chose the order: "II" is little-endian, "MM" big-endian.
  auto read = [&](int count) { return little ? reader.littleEndian(count) : reader.bigEndian(count); };
  const std::uint64_t directory = read(4);
  // The directory offset has at most 32 bits, so adding 2 in 64 bits cannot wrap.
  if (directory + 2 > bytes.size()) return {};
  reader.seek(directory);
  const std::uint64_t entries = read(2);
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  for (std::uint64_t i = 0; i < entries && reader.remaining() >= 12; ++i) {
    // Entries are 12 bytes; fixing the next one now keeps the walk aligned however much of the
    // value is read.
    const std::size_t next = reader.offset() + 12;
    const std::uint64_t tag = read(2);
    const std::uint64_t type = read(2);
    reader.skip(4);  // count
    // Type 3 is a 16-bit value and type 4 a 32-bit one. A short is left-justified in its four-byte
    // field, so reading four bytes of a big-endian 640 would give 640 * 65536. Other types count
    // as 0, which sized() leaves unset.
    const std::uint64_t value = type == 3 ? read(2) : type == 4 ? read(4) : 0;
    if (tag == 256) width = value;
    if (tag == 257) height = value;
    reader.seek(next);
  }
  return sized(width, height);
}

}  // namespace

std::shared_ptr<ImageSource> ImageSource::createWithData(std::vector<std::uint8_t> bytes) {
  auto source = std::shared_ptr<ImageSource>(new ImageSource());
  // Sniffing must come before the move, which may leave the vector empty.
  source->type_ = sniff(bytes);
  source->bytes_ = std::move(bytes);
  return source;
}

std::optional<ImageProperties> ImageSource::copyPropertiesAtIndex(std::size_t index) const {
  // This check must come first: type_ is dereferenced below and is empty for unrecognised bytes.
  if (index >= count()) return std::nullopt;
  if (*type_ == uti::kUTTypePNG) return pngProperties(bytes_);
  if (*type_ == uti::kUTTypeJPEG) return jpegProperties(bytes_);
  return tiffProperties(bytes_);
}

cg::ImageRef ImageSource::createImageAtIndex(std::size_t index, std::string* error) const {
  if (index >= count()) {
    if (error) *error = count() == 0 ? "The bytes are not a PNG, JPEG or TIFF image" : "The source holds one image";
    return nullptr;
  }
  codecs::Decoded decoded;
  int status = -1;
  if (*type_ == uti::kUTTypePNG) status = codecs::decodePNG(bytes_.data(), bytes_.size(), &decoded);
  if (*type_ == uti::kUTTypeJPEG) status = codecs::decodeJPEG(bytes_.data(), bytes_.size(), &decoded);
  if (*type_ == uti::kUTTypeTIFF) status = codecs::decodeTIFF(bytes_.data(), bytes_.size(), &decoded);
  if (status != 0) {
    // The codec's own message wins; the general one covers failures that left no reason.
    if (error) *error = decoded.reason[0] ? decoded.reason : "The image could not be decoded";
    return nullptr;
  }
  // Decoded rows are packed, so the stride is width times 4, and the pixels are moved into the
  // call rather than copied.
  return cg::Image::make(decoded.width, decoded.height, std::size_t{decoded.width} * 4, std::move(decoded.pixels),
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
  // A later call replaces the image and its properties, so the last one added is what finalize()
  // encodes.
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
    // The range is tested before the cast, so huge or infinite values never reach it. 0.75 gives
    // 75, 0.004 rounds to 0 and becomes 1, and NaN also ends at 1.
    const int clamped = scaled < 1 ? 1 : (scaled > 100 ? 100 : static_cast<int>(scaled));
    status = codecs::encodeJPEG(image.pixels(), image.width(), image.height(), image.bytesPerRow(), clamped, &buffer);
  } else {
    status = codecs::encodeTIFF(image.pixels(), image.width(), image.height(), image.bytesPerRow(),
                                properties_.tiffCompression.value_or(kTIFFCompressionLZW), &buffer);
  }
  // On failure data_ keeps what it held; the buffer is released either way, since an encoder may
  // fail after writing part of its output.
  if (status == 0) data_.assign(buffer.data, buffer.data + buffer.size);
  codecs::release(&buffer);
  return status == 0;
}

namespace testing {
std::uint64_t destinationsMade() { return destinationsMadeCount.load(); }
}  // namespace testing

}  // namespace vnp::imageio
