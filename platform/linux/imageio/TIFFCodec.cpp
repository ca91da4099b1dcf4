// TIFF through libtiff over memory: reading from the caller's bytes, writing into a growable
// buffer. libtiff reports errors by return values; its messages are kept quiet.
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Codecs.h"
#include "vnp/imageio/ImageIO.h"

namespace vnp::imageio::codecs {
namespace {

// No single allocation of libtiff's may be larger (strips, tiles, directories).
constexpr tmsize_t kMaxSingleAllocation = 256 * 1024 * 1024;

struct MemoryFile {
  const std::uint8_t* input = nullptr;
  std::size_t inputSize = 0;
  std::size_t offset = 0;
  ByteBuffer* output = nullptr;
  bool failed = false;
  // Where a decode keeps the first error's words.
  char* reason = nullptr;
};

tmsize_t readProc(thandle_t handle, void* buffer, tmsize_t size) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (!file->input || size < 0 || file->offset >= file->inputSize) return 0;
  const std::size_t count = std::min(static_cast<std::size_t>(size), file->inputSize - file->offset);
  std::memcpy(buffer, file->input + file->offset, count);
  file->offset += count;
  return static_cast<tmsize_t>(count);
}

tmsize_t writeProc(thandle_t handle, void* buffer, tmsize_t size) {
  auto* file = static_cast<MemoryFile*>(handle);
  if (!file->output || size < 0) return -1;
  file->output->offset = file->offset;
  if (!writeAt(file->output, buffer, static_cast<std::size_t>(size))) {
    file->failed = true;
    return -1;
  }
  file->offset = file->output->offset;
  return size;
}

toff_t seekProc(thandle_t handle, toff_t offset, int whence) {
  auto* file = static_cast<MemoryFile*>(handle);
  const std::size_t end = file->output ? file->output->size : file->inputSize;
  std::uint64_t base = 0;
  if (whence == SEEK_CUR) base = file->offset;
  if (whence == SEEK_END) base = end;
  const std::uint64_t target = base + offset;
  // Nothing a screenshot writes or a sane file needs lies this far out.
  if (target < base || target > (std::uint64_t{1} << 40)) return static_cast<toff_t>(-1);
  file->offset = static_cast<std::size_t>(target);
  return target;
}

int closeProc(thandle_t) { return 0; }

toff_t sizeProc(thandle_t handle) {
  auto* file = static_cast<MemoryFile*>(handle);
  return file->output ? file->output->size : file->inputSize;
}

int mapNothing(thandle_t, void**, toff_t*) { return 0; }
void unmapNothing(thandle_t, void*, toff_t) {}

int quietly(TIFF*, void* user, const char*, const char* format, va_list arguments) {
  if (!user) return 1;
  auto* file = static_cast<MemoryFile*>(user);
  file->failed = true;
  if (file->reason && !file->reason[0]) std::vsnprintf(file->reason, sizeof Decoded::reason, format, arguments);
  return 1;
}

TIFF* open(MemoryFile* file, const char* mode) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return nullptr;
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxSingleAllocation);
  TIFFOpenOptionsSetErrorHandlerExtR(options, quietly, file);
  TIFFOpenOptionsSetWarningHandlerExtR(options, quietly, nullptr);
  TIFF* tiff = TIFFClientOpenExt("memory", mode, file, readProc, writeProc, seekProc, closeProc, sizeProc, mapNothing,
                                 unmapNothing, options);
  TIFFOpenOptionsFree(options);
  return tiff;
}

// The most bits a byte of strip or tile makes under the coding: a stored byte makes itself, a
// PackBits run of two bytes 128 bytes, deflate 1,032 bytes a byte. The other codings (LZW, fax,
// JPEG, zstd ...) are held to the most the image I/O allows any coding.
std::uint64_t bitsPerByte(std::uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE:
      return 8;
    case COMPRESSION_PACKBITS:
      return 64 * 8;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
      return kDeflateBitsPerByte;
    default:
      return kMaxDecodedBitsPerByte;
  }
}

// Whether `size` bytes can make what the image's strips or tiles decode to, in bits of its samples.
// A tile decodes whole, reaching past the image's edges; a YCbCr image may keep its chroma once for
// a block of pixels, so only its luma counts.
bool bytesCanMakeImage(TIFF* tiff, std::size_t size, std::uint32_t width, std::uint32_t height) {
  std::uint16_t compression = COMPRESSION_NONE;
  std::uint16_t bitsPerSample = 1;
  std::uint16_t samplesPerPixel = 1;
  if (!TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression) ||
      !TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bitsPerSample) ||
      !TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel)) {
    return false;
  }
  std::uint64_t samples = samplesPerPixel;
  std::uint16_t photometric = 0;
  if (TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) && photometric == PHOTOMETRIC_YCBCR && samples > 2) {
    samples -= 2;
  }
  std::uint64_t columns = width;
  std::uint64_t rows = height;
  std::uint32_t tileWidth = 0;
  std::uint32_t tileLength = 0;
  if (TIFFIsTiled(tiff)) {
    if (!TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth) || !TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileLength) ||
        tileWidth == 0 || tileLength == 0) {
      return false;
    }
    columns = (columns + tileWidth - 1) / tileWidth * tileWidth;
    rows = (rows + tileLength - 1) / tileLength * tileLength;
  }
  // A tile's width times its samples' bits may not fit.
  std::uint64_t rowBits = 0;
  return !__builtin_mul_overflow(columns, bitsPerSample * samples, &rowBits) &&
         bytesCanMake(size, bitsPerByte(compression), rowBits, rows);
}

// libtiff copies each strip's bytes whole before decoding it, and nothing stops strips from naming
// the same long run of the file: bytes a strip names past what it decodes to are work the file did
// not pay for. The strips may name the file once more, and what they decode to.
bool stripsFitBytes(TIFF* tiff, std::size_t size) {
  const bool tiled = TIFFIsTiled(tiff);
  const std::uint32_t strips = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
  const std::uint64_t decoded = tiled ? TIFFTileSize64(tiff) : TIFFStripSize64(tiff);
  std::uint64_t named = 0;
  for (std::uint32_t strip = 0; strip < strips; ++strip) {
    const std::uint64_t offset = TIFFGetStrileOffset(tiff, strip);
    if (offset >= size) continue;
    named += std::min<std::uint64_t>(TIFFGetStrileByteCount(tiff, strip), size - offset);
    if (named > size + std::uint64_t{strips} * decoded) return false;
  }
  return true;
}

// libtiff decodes a JPEG strip with a decoder of its own, out of reach of the JPEG decoder's price,
// and allows each strip 100 scans: many small strips naming one stream of many scans cost far more
// than their bytes. Their scans are priced here as a JPEG's are, each at least a byte's worth of
// blocks for what setting up a scan costs. A scan is counted by its marker in the strip's bytes.
bool scansFitBytes(TIFF* tiff, const std::uint8_t* bytes, std::size_t size, std::uint32_t width, std::uint32_t height) {
  std::uint16_t samples = 1;
  std::uint32_t rowsPerStrip = height;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
  std::uint64_t columns = width;
  std::uint64_t rows = std::min(rowsPerStrip, height);
  const bool tiled = TIFFIsTiled(tiff);
  if (tiled) {
    std::uint32_t tileWidth = 0;
    std::uint32_t tileLength = 0;
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileLength);
    columns = tileWidth;
    rows = tileLength;
  }
  const std::uint64_t blocks = (columns + 7) / 8 * ((rows + 7) / 8) * samples;
  const std::uint64_t scanPrice = std::max(blocks, kScannedBlocksPerByte);
  const std::uint64_t allowed = kScannedBlocksPerByte * size + kScannedBlocksOfAnySource;
  const std::uint32_t strips = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
  std::uint64_t passes = 0;
  for (std::uint32_t strip = 0; strip < strips; ++strip) {
    const std::uint64_t offset = TIFFGetStrileOffset(tiff, strip);
    if (offset >= size) continue;
    const std::uint8_t* at = bytes + offset;
    const std::uint8_t* end = at + std::min<std::uint64_t>(TIFFGetStrileByteCount(tiff, strip), size - offset);
    while ((at = static_cast<const std::uint8_t*>(std::memchr(at, 0xFF, end - at))) && ++at < end) {
      if (*at != 0xDA) continue;
      passes += scanPrice;
      if (passes > allowed) return false;
    }
  }
  return true;
}

}  // namespace

int decodeTIFF(const std::uint8_t* bytes, std::size_t size, Decoded* out) {
  MemoryFile file;
  file.input = bytes;
  file.inputSize = size;
  file.reason = out->reason;
  TIFF* tiff = open(&file, "rm");
  if (!tiff) return -1;
  auto refuse = [&](const char* reason) {
    if (!out->reason[0]) std::snprintf(out->reason, sizeof out->reason, "%s", reason);
    TIFFClose(tiff);
    return -1;
  };
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  char message[1024];
  if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height)) {
    return refuse("The TIFF gives no size");
  }
  if (!acceptableSize(width, height)) return refuse(kTooLarge);
  if (!bytesCanMakeImage(tiff, size, width, height)) return refuse(kLargerThanItsBytes);
  if (!stripsFitBytes(tiff, size)) return refuse("The TIFF's strips name more bytes than it holds");
  std::uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
  if (compression == COMPRESSION_JPEG && !scansFitBytes(tiff, bytes, size, width, height)) {
    return refuse("The TIFF's JPEG scans pass over more blocks than its bytes allow");
  }
  if (!TIFFRGBAImageOK(tiff, message)) return refuse(message);
  if (!allocatePixels(out, width, height)) return refuse("Out of memory");
  // Premultiplied RGBA words, top row first; unassociated alpha is premultiplied on the way. The
  // words are turned into BGRA bytes in place.
  std::uint8_t* pixels = out->pixels.data();
  const int read =
      TIFFReadRGBAImageOriented(tiff, width, height, reinterpret_cast<std::uint32_t*>(pixels), ORIENTATION_TOPLEFT, 1);
  if (!read || file.failed) return refuse("The TIFF could not be read");
  TIFFClose(tiff);
  for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i) {
    std::uint32_t word = 0;
    std::memcpy(&word, pixels + i * 4, sizeof word);
    pixels[i * 4] = static_cast<std::uint8_t>(TIFFGetB(word));
    pixels[i * 4 + 1] = static_cast<std::uint8_t>(TIFFGetG(word));
    pixels[i * 4 + 2] = static_cast<std::uint8_t>(TIFFGetR(word));
    pixels[i * 4 + 3] = static_cast<std::uint8_t>(TIFFGetA(word));
  }
  return 0;
}

int encodeTIFF(const std::uint8_t* pixels, std::size_t width, std::size_t height, std::size_t bytesPerRow,
               int compression, ByteBuffer* out) {
  if (width == 0 || height == 0 || width > UINT32_MAX || height > UINT32_MAX) return -1;
  if (!TIFFIsCODECConfigured(static_cast<std::uint16_t>(compression))) return -1;
  MemoryFile file;
  file.output = out;
  TIFF* tiff = open(&file, "w");
  if (!tiff) return -1;
  const std::uint16_t extra[] = {EXTRASAMPLE_ASSOCALPHA};
  bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width)) &&
            TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height)) &&
            TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8) && TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 4) &&
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra) &&
            TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
            TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
            TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
            TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression) &&
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
  auto* row = static_cast<std::uint8_t*>(std::malloc(width * 4));
  ok = ok && row;
  for (std::size_t y = 0; ok && y < height; ++y) {
    const std::uint8_t* source = pixels + y * bytesPerRow;
    // Associated alpha: the premultiplied values are stored as they are.
    for (std::size_t x = 0; x < width * 4; x += 4) {
      row[x] = source[x + 2];
      row[x + 1] = source[x + 1];
      row[x + 2] = source[x];
      row[x + 3] = source[x + 3];
    }
    ok = TIFFWriteScanline(tiff, row, static_cast<std::uint32_t>(y), 0) >= 0;
  }
  std::free(row);
  ok = ok && TIFFWriteDirectory(tiff);
  TIFFClose(tiff);
  return ok && !file.failed ? 0 : -1;
}

}  // namespace vnp::imageio::codecs
