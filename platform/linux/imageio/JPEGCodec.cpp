// JPEG through jpeglib (libjpeg-turbo). Its errors longjmp back into the function that set the
// jump, so those functions hold only plain C data.
#include <cstddef>
#include <cstdio>
// jpeglib needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Codecs.h"
#include "vnp/imageio/ImageIO.h"

namespace vnp::imageio::codecs {
namespace {

// What jpeglib may allocate for one image beyond the output rows (progressive coefficients).
constexpr long kMaxWorkingMemory = 512L * 1024 * 1024;

// The most pixels a byte of JPEG makes: every 8x8 block costs a Huffman-coded scan at least a bit
// or two, so a grey image made of the least costly blocks decodes to some 512 pixels a byte. A
// stream that claims more (a short file with a large size in its header, patched out with grey) is
// refused before its pixels are allocated. Arithmetic coding can spend less than a bit on a block:
// a large plain picture so coded is refused too. Counted as eight bits a pixel, whatever its
// components.
constexpr std::uint64_t kJPEGBitsPerByte = 1024 * 8;

struct ErrorManager {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  // Why the image was refused: the library's message, or ours.
  char* reason;
  std::size_t reasonSize;
};

void leaveJPEG(j_common_ptr info) {
  auto* errors = reinterpret_cast<ErrorManager*>(info->err);
  if (errors->reason && errors->reason[0] == 0) {
    char message[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, message);
    std::snprintf(errors->reason, errors->reasonSize, "%s", message);
  }
  std::longjmp(errors->jump, 1);
}

[[noreturn]] void refuseJPEG(j_common_ptr info, const char* reason) {
  auto* errors = reinterpret_cast<ErrorManager*>(info->err);
  if (errors->reason) std::snprintf(errors->reason, errors->reasonSize, "%s", reason);
  std::longjmp(errors->jump, 1);
}

// A warning (a truncated stream, corrupt data, scans out of order) ends the decode: a picture
// patched with grey is not the image, and what follows is work for nothing.
void stopAtWarning(j_common_ptr info, int level) {
  if (level < 0) leaveJPEG(info);
}

void silence(j_common_ptr) {}
void ignoreWarning(j_common_ptr, int) {}

void installErrors(ErrorManager* errors, char* reason, std::size_t reasonSize) {
  jpeg_std_error(&errors->manager);
  errors->manager.error_exit = leaveJPEG;
  errors->manager.emit_message = stopAtWarning;
  errors->manager.output_message = silence;
  errors->reason = reason;
  errors->reasonSize = reasonSize;
}

// Called by the library before each row of blocks it reads, so a scan is priced before it is read.
struct ScanBudget {
  jpeg_progress_mgr manager;
  int scan;
  std::uint64_t blocks;
  std::uint64_t allowed;
};

void priceScans(j_common_ptr common) {
  auto* info = reinterpret_cast<j_decompress_ptr>(common);
  auto* budget = reinterpret_cast<ScanBudget*>(info->progress);
  if (info->input_scan_number == budget->scan) return;
  budget->scan = info->input_scan_number;
  if (budget->scan > kMaxScans) refuseJPEG(common, "The JPEG has more than 500 scans");
  budget->blocks += std::uint64_t{info->MCUs_per_row} * info->MCU_rows_in_scan * info->blocks_in_MCU;
  if (budget->blocks > budget->allowed)
    refuseJPEG(common, "The JPEG's scans pass over more blocks than its bytes allow");
}

struct Destination {
  jpeg_destination_mgr manager;
  ByteBuffer* out;
  JOCTET chunk[64 * 1024];
};

void startDestination(j_compress_ptr info) {
  auto* destination = reinterpret_cast<Destination*>(info->dest);
  destination->manager.next_output_byte = destination->chunk;
  destination->manager.free_in_buffer = sizeof destination->chunk;
}

boolean flushDestination(j_compress_ptr info) {
  auto* destination = reinterpret_cast<Destination*>(info->dest);
  if (!writeAt(destination->out, destination->chunk, sizeof destination->chunk)) {
    ERREXIT(info, JERR_OUT_OF_MEMORY);
  }
  startDestination(info);
  return TRUE;
}

void finishDestination(j_compress_ptr info) {
  auto* destination = reinterpret_cast<Destination*>(info->dest);
  const std::size_t used = sizeof destination->chunk - destination->manager.free_in_buffer;
  if (!writeAt(destination->out, destination->chunk, used)) ERREXIT(info, JERR_OUT_OF_MEMORY);
}

}  // namespace

int decodeJPEG(const std::uint8_t* bytes, std::size_t size, Decoded* out) {
  jpeg_decompress_struct info;
  std::memset(&info, 0, sizeof info);
  ErrorManager errors;
  installErrors(&errors, out->reason, sizeof out->reason);
  info.err = &errors.manager;
  ScanBudget budget{};
  budget.manager.progress_monitor = priceScans;
  budget.allowed = kScannedBlocksPerByte * size + kScannedBlocksOfAnySource;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&info);
    return -1;
  }
  jpeg_create_decompress(&info);
  info.mem->max_memory_to_use = kMaxWorkingMemory;
  info.progress = &budget.manager;
  jpeg_mem_src(&info, bytes, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  if (!acceptableSize(info.image_width, info.image_height))
    refuseJPEG(reinterpret_cast<j_common_ptr>(&info), kTooLarge);
  if (!bytesCanMake(size, kJPEGBitsPerByte, std::uint64_t{info.image_width} * 8, info.image_height)) {
    refuseJPEG(reinterpret_cast<j_common_ptr>(&info), kLargerThanItsBytes);
  }
  // CMYK and other spaces jpeglib cannot turn into BGRA fail here.
  info.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&info);
  const std::size_t width = info.output_width;
  const std::size_t height = info.output_height;
  if (info.output_components != 4) ERREXIT(&info, JERR_CONVERSION_NOTIMPL);
  if (!acceptableSize(width, height)) refuseJPEG(reinterpret_cast<j_common_ptr>(&info), kTooLarge);
  if (!allocatePixels(out, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height))) {
    ERREXIT(&info, JERR_OUT_OF_MEMORY);
  }
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out->pixels.data() + static_cast<std::size_t>(info.output_scanline) * width * 4;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return 0;
}

int encodeJPEG(const std::uint8_t* pixels, std::size_t width, std::size_t height, std::size_t bytesPerRow, int quality,
               ByteBuffer* out) {
  if (width == 0 || height == 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION) return -1;
  jpeg_compress_struct info;
  std::memset(&info, 0, sizeof info);
  ErrorManager errors;
  installErrors(&errors, nullptr, 0);
  errors.manager.emit_message = ignoreWarning;
  info.err = &errors.manager;
  auto* destination = static_cast<Destination*>(std::malloc(sizeof(Destination)));
  if (!destination) return -1;
  destination->out = out;
  destination->manager.init_destination = startDestination;
  destination->manager.empty_output_buffer = flushDestination;
  destination->manager.term_destination = finishDestination;
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&info);
    std::free(destination);
    return -1;
  }
  jpeg_create_compress(&info);
  info.dest = &destination->manager;
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 4;
  info.in_color_space = JCS_EXT_BGRA;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    auto row = const_cast<JSAMPROW>(pixels + static_cast<std::size_t>(info.next_scanline) * bytesPerRow);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::free(destination);
  return 0;
}

}  // namespace vnp::imageio::codecs
