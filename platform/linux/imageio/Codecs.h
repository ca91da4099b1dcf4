// The encoders and decoders behind the image I/O, written C-style: libpng and jpeglib leave their
// errors by longjmp, so no C++ object may live in a frame the jump crosses. Encoded bytes are
// malloc'd; decoded pixels go into the caller's vector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vnp::imageio::codecs {

// A growable byte buffer written at an offset (TIFF seeks back to patch its directory).
struct ByteBuffer {
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::size_t capacity = 0;
  std::size_t offset = 0;
};
// False when the memory cannot be had.
bool writeAt(ByteBuffer* buffer, const void* bytes, std::size_t count);
void release(ByteBuffer* buffer);

// Premultiplied BGRA, rows of width × 4 bytes, decoded straight into the buffer the image keeps.
// The caller owns it, so no jump crosses it. 0 on success.
struct Decoded {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Why the decoder refused the image, when it did.
  char reason[256] = {};
};
inline constexpr char kTooLarge[] = "The image is larger than the decoder allows";
inline constexpr char kLargerThanItsBytes[] = "The image is larger than its bytes can make";
// Sizes the pixels for width × height; false when the memory cannot be had. It never throws, so a
// decoder may call it where an error jumps.
bool allocatePixels(Decoded* out, std::uint32_t width, std::uint32_t height) noexcept;
int decodePNG(const std::uint8_t* bytes, std::size_t size, Decoded* out);
int decodeJPEG(const std::uint8_t* bytes, std::size_t size, Decoded* out);
int decodeTIFF(const std::uint8_t* bytes, std::size_t size, Decoded* out);

// From premultiplied BGRA rows. 0 on success.
int encodePNG(const std::uint8_t* pixels, std::size_t width, std::size_t height, std::size_t bytesPerRow,
              ByteBuffer* out);
int encodeJPEG(const std::uint8_t* pixels, std::size_t width, std::size_t height, std::size_t bytesPerRow, int quality,
               ByteBuffer* out);
int encodeTIFF(const std::uint8_t* pixels, std::size_t width, std::size_t height, std::size_t bytesPerRow,
               int compression, ByteBuffer* out);

// Within the decoding limits of the image I/O.
bool acceptableSize(std::uint64_t width, std::uint64_t height);
// The most bits a byte makes under any coding read here: an LZW code, nine bits at the least, makes
// at most 4,096 bytes. Every source may make kDecodedBitsOfAnySource more.
inline constexpr std::uint64_t kMaxDecodedBitsPerByte = 4096 * 8 * 8 / 9;
inline constexpr std::uint64_t kDecodedBitsOfAnySource = 64 * 1024 * 8;
// A byte of deflate makes at most 1,032 bytes (a 258-byte match in two bits).
inline constexpr std::uint64_t kDeflateBitsPerByte = 1032 * 8;
// Each scan passes over every block of its components, however few bits it spends on them (one
// code skips a run of empty blocks), so a short file of many scans costs the decoder far more than
// its bytes. Encoders write 6 scans (grey) or 10 (colour), a few dozen at most when they search
// for the smallest file; the library's own tools stop at 500. A TIFF's JPEG strips are priced the
// same way.
inline constexpr int kMaxScans = 500;
// The blocks all scans may pass over, a byte of the file. An ordinary file within the JPEG pixel
// bound (16 luma blocks a byte) passes over each at most 14 times: ten scans over a picture whose
// chroma is not subsampled; encoders' most compressed progressive files pass over 20 to 45. A pass
// over an empty block costs a few nanoseconds, so the scans cost no more a byte than the pixels of
// the cheapest ordinary file do.
inline constexpr std::uint64_t kScannedBlocksPerByte = 256;
inline constexpr std::uint64_t kScannedBlocksOfAnySource = 64 * 1024;
// Whether `size` bytes, each making at most `bitsPerByte` bits, can make `rows` rows of `rowBits`
// bits (a row's pixels times the bits of a pixel's samples).
bool bytesCanMake(std::size_t size, std::uint64_t bitsPerByte, std::uint64_t rowBits, std::uint64_t rows);

// One premultiplied BGRA pixel row to straight RGBA, and straight BGRA in place to premultiplied.
void straightRGBA(const std::uint8_t* bgra, std::uint8_t* rgba, std::size_t width);
void premultiply(std::uint8_t* bgra, std::size_t pixels);

}  // namespace vnp::imageio::codecs
