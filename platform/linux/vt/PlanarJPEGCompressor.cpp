#include "PlanarJPEGCompressor.h"

// jpeglib.h needs FILE and size_t declared before it.
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <array>
#include <csetjmp>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "AVX2.h"
#include "BGRAToYCbCr.h"

namespace vnp::vt {

namespace {

constexpr int kRowGroup = 16;

// Frames coded with the tables learned from one before they are learned again: two seconds at 60
// frames per second, so a learning frame's second pass adds under 1% to the stream's cost.
constexpr int kFramesPerLearning = 120;

// Quantisation at quality 50, luma's and chroma's, in natural order. The tables made for photographs
// put most of the error in the high frequencies and in chroma, where the eye misses it; on screens
// (flat areas, sharp edges and coloured text) a viewer sees it, and the error per byte is what
// counts. These rise gently with frequency, keep the DC finer and chroma a little finer than luma:
// at quality 60 they give screens half a dB more than the photographs' tables in 18% fewer bytes.
constexpr std::array<unsigned, 64> screenQuantisation(bool chroma) {
  std::array<unsigned, 64> table{};
  for (unsigned index = 0; index < 64; ++index) {
    const unsigned luma = index == 0 ? 22 : (144 + 5 * (index / 8 + index % 8) + 2) / 4;
    table[index] = chroma ? (luma * 17 + 10) / 20 : luma;
  }
  return table;
}
constexpr std::array<std::array<unsigned, 64>, 2> kScreenQuantisation{screenQuantisation(false),
                                                                      screenQuantisation(true)};

// (y − 16) × 255 ÷ 219 and (c − 128) × 255 ÷ 224 + 128, rounded, in 8.8 fixed point. With
// x = y − 16, (x × 298 + 128) >> 8 is x + ((x × 42 + 128) >> 8), which fits 16-bit lanes; the same
// holds for chroma with 291 = 256 + 35.
std::uint8_t expandLuma(std::uint8_t value) {
  const int scaled = ((static_cast<int>(value) - 16) * 298 + 128) >> 8;
  return static_cast<std::uint8_t>(scaled < 0 ? 0 : (scaled > 255 ? 255 : scaled));
}
std::uint8_t expandChroma(std::uint8_t value) {
  const int scaled = (((static_cast<int>(value) - 128) * 291 + 128) >> 8) + 128;
  return static_cast<std::uint8_t>(scaled < 0 ? 0 : (scaled > 255 ? 255 : scaled));
}

#if defined(__x86_64__)
// Eight 16-bit values v as x + ((x × extra + 128) >> 8) + after, with x = v − offset.
__m128i expanded(__m128i values, int offset, int extra, int after) {
  const __m128i x = _mm_sub_epi16(values, _mm_set1_epi16(static_cast<short>(offset)));
  const __m128i product = _mm_mullo_epi16(x, _mm_set1_epi16(static_cast<short>(extra)));
  const __m128i fraction = _mm_srai_epi16(_mm_add_epi16(product, _mm_set1_epi16(128)), 8);
  return _mm_add_epi16(_mm_add_epi16(x, fraction), _mm_set1_epi16(static_cast<short>(after)));
}

// The 256-bit form: each step stays inside its 128-bit half, as the packing does, so the bytes come
// out in order.
VN_AVX2 __m256i expanded(__m256i values, int offset, int extra, int after) {
  const __m256i x = _mm256_sub_epi16(values, _mm256_set1_epi16(static_cast<short>(offset)));
  const __m256i product = _mm256_mullo_epi16(x, _mm256_set1_epi16(static_cast<short>(extra)));
  const __m256i fraction = _mm256_srai_epi16(_mm256_add_epi16(product, _mm256_set1_epi16(128)), 8);
  return _mm256_add_epi16(_mm256_add_epi16(x, fraction), _mm256_set1_epi16(static_cast<short>(after)));
}

VN_AVX2 std::size_t expandLumaRun32(const std::uint8_t* in, std::uint8_t* out, std::size_t width) {
  const __m256i zero = _mm256_setzero_si256();
  std::size_t x = 0;
  for (; x + 32 <= width; x += 32) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x));
    const __m256i low = expanded(_mm256_unpacklo_epi8(bytes, zero), 16, 42, 0);
    const __m256i high = expanded(_mm256_unpackhi_epi8(bytes, zero), 16, 42, 0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_packus_epi16(low, high));
  }
  return x;
}

// Packing two registers of sixteen 16-bit values interleaves their halves: a's first eight, b's first
// eight, a's last eight, b's last eight; the permutation puts the quarters back in order.
VN_AVX2 std::size_t expandChromaRun32(const std::uint8_t* in, std::uint8_t* blue, std::uint8_t* red,
                                      std::size_t pairs) {
  const __m256i lowBytes = _mm256_set1_epi16(0x00FF);
  std::size_t x = 0;
  for (; x + 32 <= pairs; x += 32) {
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * x));
    const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * x + 32));
    const __m256i blues = _mm256_packus_epi16(expanded(_mm256_and_si256(first, lowBytes), 128, 35, 128),
                                              expanded(_mm256_and_si256(second, lowBytes), 128, 35, 128));
    const __m256i reds = _mm256_packus_epi16(expanded(_mm256_srli_epi16(first, 8), 128, 35, 128),
                                             expanded(_mm256_srli_epi16(second, 8), 128, 35, 128));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(blue + x), _mm256_permute4x64_epi64(blues, 0xD8));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(red + x), _mm256_permute4x64_epi64(reds, 0xD8));
  }
  return x;
}

// The whole sixteens of a luma row, thirty-two at a time where the processor has AVX2; the number of
// values done.
std::size_t expandLumaRun(const std::uint8_t* in, std::uint8_t* out, std::size_t width) {
  const __m128i zero = _mm_setzero_si128();
  std::size_t x = hasAVX2() ? expandLumaRun32(in, out, width) : 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
    const __m128i low = expanded(_mm_unpacklo_epi8(bytes, zero), 16, 42, 0);
    const __m128i high = expanded(_mm_unpackhi_epi8(bytes, zero), 16, 42, 0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(low, high));
  }
  return x;
}

// The whole sixteens of a row of interleaved chroma pairs, split into its planes; the number of
// pairs done.
std::size_t expandChromaRun(const std::uint8_t* in, std::uint8_t* blue, std::uint8_t* red, std::size_t pairs) {
  const __m128i lowBytes = _mm_set1_epi16(0x00FF);
  std::size_t x = hasAVX2() ? expandChromaRun32(in, blue, red, pairs) : 0;
  for (; x + 16 <= pairs; x += 16) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * x));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * x + 16));
    const __m128i blueFirst = expanded(_mm_and_si128(first, lowBytes), 128, 35, 128);
    const __m128i blueSecond = expanded(_mm_and_si128(second, lowBytes), 128, 35, 128);
    const __m128i redFirst = expanded(_mm_srli_epi16(first, 8), 128, 35, 128);
    const __m128i redSecond = expanded(_mm_srli_epi16(second, 8), 128, 35, 128);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(blue + x), _mm_packus_epi16(blueFirst, blueSecond));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(red + x), _mm_packus_epi16(redFirst, redSecond));
  }
  return x;
}
#else
std::size_t expandLumaRun(const std::uint8_t*, std::uint8_t*, std::size_t) { return 0; }
std::size_t expandChromaRun(const std::uint8_t*, std::uint8_t*, std::uint8_t*, std::size_t) { return 0; }
#endif

}  // namespace

// libjpeg's state. It reports a failure by calling error_exit, which must not return: it jumps back
// into compress(), whose frame holds nothing that needs destroying.
struct PlanarJPEGCompressor::Codec {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  std::jmp_buf failed{};
  // Output into the caller's buffer, which it may not grow: the pool sizes it for the worst case.
  jpeg_destination_mgr destination{};
  std::uint8_t* output = nullptr;
  std::size_t capacity = 0;
  JSAMPROW lumaRows[kRowGroup]{};
  JSAMPROW blueRows[kRowGroup / 2]{};
  JSAMPROW redRows[kRowGroup / 2]{};
  JSAMPARRAY planes[3]{lumaRows, blueRows, redRows};

  static Codec& of(j_common_ptr info) { return *static_cast<Codec*>(info->client_data); }
};

PlanarJPEGCompressor::PlanarJPEGCompressor(int width, int height)
    : width_(width),
      height_(height),
      // Whole 16 × 16 blocks: libjpeg reads raw rows up to there.
      paddedWidth_(static_cast<std::size_t>((width + 15) / 16 * 16)),
      codec_(std::make_unique<Codec>()),
      luma_(paddedWidth_ * kRowGroup),
      blue_(paddedWidth_ / 2 * kRowGroup / 2),
      red_(paddedWidth_ / 2 * kRowGroup / 2) {
  Codec& codec = *codec_;
  codec.info.err = jpeg_std_error(&codec.errors);
  codec.errors.error_exit = [](j_common_ptr info) { std::longjmp(Codec::of(info).failed, 1); };
  codec.info.client_data = &codec;
  jpeg_create_compress(&codec.info);
  codec.destination.init_destination = [](j_compress_ptr info) {
    Codec& codec = Codec::of(reinterpret_cast<j_common_ptr>(info));
    codec.destination.next_output_byte = codec.output;
    codec.destination.free_in_buffer = codec.capacity;
  };
  // Full: the image does not fit, which fails the frame.
  codec.destination.empty_output_buffer = [](j_compress_ptr info) -> boolean {
    std::longjmp(Codec::of(reinterpret_cast<j_common_ptr>(info)).failed, 1);
  };
  codec.destination.term_destination = [](j_compress_ptr) {};
  codec.info.dest = &codec.destination;
  for (int row = 0; row < kRowGroup; ++row) codec.lumaRows[row] = luma_.data() + row * paddedWidth_;
  for (int row = 0; row < kRowGroup / 2; ++row) {
    codec.blueRows[row] = blue_.data() + row * paddedWidth_ / 2;
    codec.redRows[row] = red_.data() + row * paddedWidth_ / 2;
  }
}

PlanarJPEGCompressor::~PlanarJPEGCompressor() { jpeg_destroy_compress(&codec_->info); }

template <typename FillRowGroup>
bool PlanarJPEGCompressor::compressRowGroups(int quality, std::uint8_t* output, std::size_t capacity, std::size_t* size,
                                             FillRowGroup fillRowGroup) {
  Codec& codec = *codec_;
  codec.output = output;
  codec.capacity = capacity;
  if (setjmp(codec.failed) != 0) {
    jpeg_abort_compress(&codec.info);
    return false;
  }
  jpeg_compress_struct& info = codec.info;
  info.image_width = static_cast<JDIMENSION>(width_);
  info.image_height = static_cast<JDIMENSION>(height_);
  info.input_components = 3;
  info.in_color_space = JCS_YCbCr;
  jpeg_set_defaults(&info);
  info.raw_data_in = TRUE;
  info.comp_info[0].h_samp_factor = 2;
  info.comp_info[0].v_samp_factor = 2;
  for (int component = 1; component < 3; ++component) {
    info.comp_info[component].h_samp_factor = 1;
    info.comp_info[component].v_samp_factor = 1;
  }
  // TurboJPEG's choice: the fast DCT's error outweighs quantisers as fine as those of quality 96 and
  // up.
  info.dct_method = quality >= 96 ? JDCT_ISLOW : JDCT_IFAST;
  const int scale = jpeg_quality_scaling(quality);
  for (int table = 0; table < 2; ++table)
    jpeg_add_quant_table(&info, table, kScreenQuantisation[table].data(), scale, TRUE);
  const bool learns = !huffmanTables_ || framesSinceLearning_ >= kFramesPerLearning;
  if (learns) {
    info.optimize_coding = TRUE;
  } else {
    huffmanTables_->applyTo(info);
  }
  jpeg_start_compress(&info, TRUE);
  for (int row = 0; row < height_; row += kRowGroup) {
    fillRowGroup(row);
    jpeg_write_raw_data(&info, codec.planes, kRowGroup);
  }
  jpeg_finish_compress(&info);
  *size = capacity - codec.destination.free_in_buffer;
  if (learns) {
    huffmanTables_ = HuffmanTables::learnedFrom(info);
    framesSinceLearning_ = 0;
  } else {
    ++framesSinceLearning_;
  }
  return true;
}

bool PlanarJPEGCompressor::compress(cv::PixelBuffer& frame, int quality, std::uint8_t* output, std::size_t capacity,
                                    std::size_t* size) {
  return compressRowGroups(quality, output, capacity, size, [&](int row) { fillRowGroup(frame, row); });
}

bool PlanarJPEGCompressor::compress(const cv::PendingConversion& conversion, int quality, std::uint8_t* output,
                                    std::size_t capacity, std::size_t* size) {
  return compressRowGroups(quality, output, capacity, size, [&](int row) { fillRowGroup(conversion, row); });
}

void PlanarJPEGCompressor::fillRowGroup(cv::PixelBuffer& frame, int firstRow) {
  const auto width = static_cast<std::size_t>(width_);
  const std::uint8_t* lumaPlane = frame.baseAddressOfPlane(0);
  const std::uint8_t* chromaPlane = frame.baseAddressOfPlane(1);
  const std::size_t lumaStride = frame.bytesPerRowOfPlane(0);
  const std::size_t chromaStride = frame.bytesPerRowOfPlane(1);
  for (int row = 0; row < kRowGroup; ++row) {
    const auto from = static_cast<std::size_t>(std::min(firstRow + row, height_ - 1));
    const std::uint8_t* in = lumaPlane + from * lumaStride;
    std::uint8_t* out = codec_->lumaRows[row];
    for (std::size_t x = expandLumaRun(in, out, width); x < width; ++x) out[x] = expandLuma(in[x]);
  }
  const std::size_t chromaWidth = width / 2;
  for (int row = 0; row < kRowGroup / 2; ++row) {
    const auto from = static_cast<std::size_t>(std::min(firstRow / 2 + row, height_ / 2 - 1));
    const std::uint8_t* in = chromaPlane + from * chromaStride;
    std::uint8_t* blue = codec_->blueRows[row];
    std::uint8_t* red = codec_->redRows[row];
    for (std::size_t x = expandChromaRun(in, blue, red, chromaWidth); x < chromaWidth; ++x) {
      blue[x] = expandChroma(in[2 * x]);
      red[x] = expandChroma(in[2 * x + 1]);
    }
  }
  padRowGroup(width);
}

// BT.601 in full range straight from the pixels, as the buffer's video range expanded would give it
// but for rounding. Each pair of rows gives its luma and then its chroma while it is in cache, and
// the next group's rows are fetched meanwhile: the pixels were just drawn by another process, and
// fetched only as they are read they cost more than the rest of the conversion.
void PlanarJPEGCompressor::fillRowGroup(const cv::PendingConversion& conversion, int firstRow) {
  const auto lastRow = static_cast<int>(conversion.height) - 1;
  const auto rowAt = [&](int row) { return conversion.pixels + std::min(row, lastRow) * conversion.bytesPerRow; };
  for (int row = 0; row < kRowGroup; row += 2) {
    const std::uint8_t* top = rowAt(firstRow + row);
    const std::uint8_t* bottom = rowAt(firstRow + row + 1);
    convertLumaRow(kBT601FullRange, top, codec_->lumaRows[row], conversion.width, rowAt(firstRow + kRowGroup + row));
    convertLumaRow(kBT601FullRange, bottom, codec_->lumaRows[row + 1], conversion.width,
                   rowAt(firstRow + kRowGroup + row + 1));
    convertChromaRows(kBT601FullRange, top, bottom, codec_->blueRows[row / 2], codec_->redRows[row / 2],
                      conversion.width);
  }
  padRowGroup(conversion.width);
}

void PlanarJPEGCompressor::padRowGroup(std::size_t width) {
  for (JSAMPROW row : codec_->lumaRows) std::fill(row + width, row + paddedWidth_, row[width - 1]);
  const std::size_t chromaWidth = (width + 1) / 2;
  for (int row = 0; row < kRowGroup / 2; ++row) {
    for (JSAMPROW plane : {codec_->blueRows[row], codec_->redRows[row]}) {
      std::fill(plane + chromaWidth, plane + paddedWidth_ / 2, plane[chromaWidth - 1]);
    }
  }
}

}  // namespace vnp::vt
