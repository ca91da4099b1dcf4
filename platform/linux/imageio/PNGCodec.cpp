// PNG through libpng. Its errors longjmp back into the function that set the jump, so those
// functions hold only plain C data, and what they allocate is reachable from volatile pointers or
// the caller's.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Codecs.h"
#include "vnp/imageio/ImageIO.h"

namespace vnp::imageio::codecs {
namespace {

// Bounds what one ancillary chunk may allocate (text, profiles); the pixels are bounded apart.
constexpr png_alloc_size_t kMaxChunkBytes = 8u * 1024 * 1024;

// Read position over the caller's bytes, which are not owned. The offset never passes the size,
// which the subtraction in readBytes() relies on.
struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t offset;
};

void readBytes(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<Reader*>(png_get_io_ptr(png));
  // Comparing with what remains avoids overflow in offset + length. png_error() does not return,
  // so the copy is skipped.
  if (length > reader->size - reader->offset) png_error(png, "truncated");
  std::memcpy(out, reader->data + reader->offset, length);
  reader->offset += length;
}

void writeBytes(png_structp png, png_bytep data, png_size_t length) {
  if (!writeAt(static_cast<ByteBuffer*>(png_get_io_ptr(png)), data, length)) png_error(png, "out of memory");
}

void flushNothing(png_structp) {}
// The first error is the reason a decode gives, when it keeps one.
void leave(png_structp png, png_const_charp message) {
  // Null when encoding, so encodePNG() reports failure by its status alone.
  auto* reason = static_cast<char*>(png_get_error_ptr(png));
  if (reason && !reason[0]) std::snprintf(reason, sizeof Decoded::reason, "%s", message);
  // Lands in the setjmp branch of decodePNG() or encodePNG(), which frees the working memory;
  // libpng requires that an error handler not return.
  png_longjmp(png, 1);
}
void ignore(png_structp, png_const_charp) {}

}  // namespace

int decodePNG(const std::uint8_t* bytes, std::size_t size, Decoded* out) {
  Reader reader{bytes, size, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, out->reason, leave, ignore);
  if (!png) return -1;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return -1;
  }
  // Assigned after setjmp and read after the jump, so it must be volatile to hold a defined value
  // there. Until it is allocated it is null, which free() accepts.
  png_bytep* volatile rows = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    std::free(rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return -1;
  }
  png_set_user_limits(png, kMaxDecodedSide, kMaxDecodedSide);
  png_set_chunk_malloc_max(png, kMaxChunkBytes);
  png_set_read_fn(png, &reader, readBytes);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  // Uses the stored depth and channels, before the transforms below widen them: a 1-bit grey row
  // of 8,000 pixels counts 8,000 bits, though it decodes to 32,000 bytes.
  const std::uint64_t rowBits = std::uint64_t{width} * png_get_bit_depth(png, info) * png_get_channels(png, info);
  if (!acceptableSize(width, height)) png_error(png, kTooLarge);
  if (!bytesCanMake(size, kDeflateBitsPerByte, rowBits, height)) png_error(png, kLargerThanItsBytes);
  const int colorType = png_get_color_type(png, info);
  // From here each transform brings the stored forms closer to 8-bit BGRA: palettes, low-depth
  // grey and transparency chunks are expanded, then 16-bit samples are cut to 8.
  png_set_expand(png);
  png_set_strip_16(png);
  if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_bgr(png);
  // Adds an opaque fourth byte to images without alpha; those that have alpha keep their own.
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // The row pointers below are spaced at four bytes a pixel, so a longer row would overrun its
  // neighbour or the end of the buffer.
  if (png_get_rowbytes(png, info) != static_cast<png_size_t>(width) * 4) png_error(png, "unexpected layout");
  rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * height));
  if (!rows || !allocatePixels(out, width, height)) png_error(png, "out of memory");
  std::uint8_t* pixels = out->pixels.data();
  // The pointers lead into out->pixels, so libpng writes straight into the final buffer; freeing
  // rows later leaves the pixels alone.
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = pixels + static_cast<std::size_t>(y) * width * 4;
  png_read_image(png, rows);
  // Waits for the whole image, because interlaced passes return to rows already partly filled, and
  // scaling those early would apply alpha twice.
  premultiply(pixels, static_cast<std::size_t>(width) * height);
  std::free(rows);
  png_destroy_read_struct(&png, &info, nullptr);
  return 0;
}

int encodePNG(const std::uint8_t* pixels, std::size_t width, std::size_t height, std::size_t bytesPerRow,
              ByteBuffer* out) {
  if (width == 0 || height == 0 || width > PNG_UINT_31_MAX || height > PNG_UINT_31_MAX) return -1;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, leave, ignore);
  if (!png) return -1;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return -1;
  }
  // Volatile for the same reason as the row table in decodePNG().
  std::uint8_t* volatile row = nullptr;
  if (setjmp(png_jmpbuf(png))) {
    std::free(row);
    png_destroy_write_struct(&png, &info);
    return -1;
  }
  png_set_write_fn(png, out, writeBytes, flushNothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // One row of scratch space serves the whole image, as PNG stores straight alpha and the source
  // pixels must stay unchanged.
  row = static_cast<std::uint8_t*>(std::malloc(width * 4));
  if (!row) png_error(png, "out of memory");
  for (std::size_t y = 0; y < height; ++y) {
    // Steps by bytesPerRow, which may exceed width * 4, so any padding is left out of the file.
    straightRGBA(pixels + y * bytesPerRow, row, width);
    png_write_row(png, row);
  }
  // Writes the closing chunk. If this or an earlier write fails, the partial output stays in the
  // caller's buffer, which the caller must release.
  png_write_end(png, nullptr);
  std::free(row);
  png_destroy_write_struct(&png, &info);
  return 0;
}

}  // namespace vnp::imageio::codecs
