#include "vnp/vt/PixelTransferSession.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "AVX2.h"

namespace vnp::vt {

// A 4:2:0 picture at the source's size, for conversions that scale after converting.
struct PixelTransferSession::Scratch {
  std::vector<std::uint8_t> luma;
  std::vector<std::uint8_t> chroma;
};

namespace {

constexpr cv::OSType kBGRA = cv::kPixelFormatType_32BGRA;
constexpr cv::OSType k420v = cv::kPixelFormatType_420YpCbCr8BiPlanarVideoRange;

// Bilinear, never box: Debian's libyuv asserts on some odd sizes in its box paths (UV planes shrunk by
// four), which would end the process; bilinear at a half is a 2 × 2 box anyway.
libyuv::FilterMode filterFor(std::size_t, std::size_t sourceHeight, std::size_t, std::size_t height) {
  // Rows of equal height need only horizontal filtering.
  return height == sourceHeight ? libyuv::kFilterLinear : libyuv::kFilterBilinear;
}

// BT.709 video range, 8-bit fixed point; libyuv's BGRA conversions know only BT.601 and full range.
// No sum leaves 16 bits (luma at most 220 × 255 + 128, chroma within ±112 × 255 + 128) and every
// result is inside video range without clamping.
std::uint8_t luma709(int r, int g, int b) {
  return static_cast<std::uint8_t>(((47 * r + 157 * g + 16 * b + 128) >> 8) + 16);
}
std::uint8_t cb709(int r, int g, int b) {
  return static_cast<std::uint8_t>(((-26 * r - 86 * g + 112 * b + 128) >> 8) + 128);
}
std::uint8_t cr709(int r, int g, int b) {
  return static_cast<std::uint8_t>(((112 * r - 102 * g - 10 * b + 128) >> 8) + 128);
}

// Cb and Cr of the 2 × 2 block at column x of two rows; `right` is the block's right column (x
// itself at an odd width's last column).
void chroma709(const std::uint8_t* top, const std::uint8_t* bottom, std::size_t x, std::size_t right,
               std::uint8_t* out) {
  const auto mean = [&](int channel) {
    return (top[x * 4 + channel] + top[right * 4 + channel] + bottom[x * 4 + channel] + bottom[right * 4 + channel] +
            2) >>
           2;
  };
  const int b = mean(0);
  const int g = mean(1);
  const int r = mean(2);
  out[0] = cb709(r, g, b);
  out[1] = cr709(r, g, b);
}

#if defined(__SSE2__)
// The sums of neighbouring 32-bit lanes of a and b: (a0 + a1, a2 + a3, b0 + b1, b2 + b3).
__m128i pairSums(__m128i a, __m128i b) {
  const __m128 fa = _mm_castsi128_ps(a);
  const __m128 fb = _mm_castsi128_ps(b);
  return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                       _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}

// Luma of four BGRA pixels as 32-bit lanes, exactly as luma709.
__m128i luma709x4(const std::uint8_t* pixels) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i weights = _mm_setr_epi16(16, 157, 47, 0, 16, 157, 47, 0);
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
  const __m128i sums = pairSums(_mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), weights),
                                _mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), weights));
  return _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(sums, _mm_set1_epi32(128)), 8), _mm_set1_epi32(16));
}

// Cb, Cr, Cb, Cr of the two 2 × 2 blocks of four pixels in two rows, as 32-bit lanes, exactly as
// chroma709.
__m128i chroma709x2(const std::uint8_t* top, const std::uint8_t* bottom) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i upper = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top));
  const __m128i lower = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom));
  const __m128i left = _mm_add_epi16(_mm_unpacklo_epi8(upper, zero), _mm_unpacklo_epi8(lower, zero));
  const __m128i right = _mm_add_epi16(_mm_unpackhi_epi8(upper, zero), _mm_unpackhi_epi8(lower, zero));
  const __m128i blocks =
      _mm_unpacklo_epi64(_mm_add_epi16(left, _mm_srli_si128(left, 8)), _mm_add_epi16(right, _mm_srli_si128(right, 8)));
  const __m128i means = _mm_srli_epi16(_mm_add_epi16(blocks, _mm_set1_epi16(2)), 2);
  const __m128i cb = _mm_madd_epi16(means, _mm_setr_epi16(112, -86, -26, 0, 112, -86, -26, 0));
  const __m128i cr = _mm_madd_epi16(means, _mm_setr_epi16(-10, -102, 112, 0, -10, -102, 112, 0));
  // (cb left, cb right, cr left, cr right), then interleaved.
  const __m128i sums = pairSums(cb, cr);
  const __m128i values =
      _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(sums, _mm_set1_epi32(128)), 8), _mm_set1_epi32(128));
  return _mm_shuffle_epi32(values, _MM_SHUFFLE(3, 1, 2, 0));
}

// Sixteen 32-bit lanes, each 0...255, as sixteen bytes.
void storeBytes(std::uint8_t* out, __m128i a, __m128i b, __m128i c, __m128i d) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)));
}
#endif

#if defined(__x86_64__)
// The 256-bit forms of the three above. Every step stays inside its 128-bit half, so each half does
// to its four pixels what the 128-bit form does, and the lanes come out in pixel order.
VN_AVX2 __m256i pairSums(__m256i a, __m256i b) {
  const __m256 fa = _mm256_castsi256_ps(a);
  const __m256 fb = _mm256_castsi256_ps(b);
  return _mm256_add_epi32(_mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                          _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}

VN_AVX2 __m256i luma709x8(const std::uint8_t* pixels) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i weights = _mm256_setr_epi16(16, 157, 47, 0, 16, 157, 47, 0, 16, 157, 47, 0, 16, 157, 47, 0);
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels));
  const __m256i sums = pairSums(_mm256_madd_epi16(_mm256_unpacklo_epi8(bytes, zero), weights),
                                _mm256_madd_epi16(_mm256_unpackhi_epi8(bytes, zero), weights));
  return _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(sums, _mm256_set1_epi32(128)), 8), _mm256_set1_epi32(16));
}

VN_AVX2 __m256i chroma709x4(const std::uint8_t* top, const std::uint8_t* bottom) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i upper = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top));
  const __m256i lower = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom));
  const __m256i left = _mm256_add_epi16(_mm256_unpacklo_epi8(upper, zero), _mm256_unpacklo_epi8(lower, zero));
  const __m256i right = _mm256_add_epi16(_mm256_unpackhi_epi8(upper, zero), _mm256_unpackhi_epi8(lower, zero));
  const __m256i blocks = _mm256_unpacklo_epi64(_mm256_add_epi16(left, _mm256_srli_si256(left, 8)),
                                               _mm256_add_epi16(right, _mm256_srli_si256(right, 8)));
  const __m256i means = _mm256_srli_epi16(_mm256_add_epi16(blocks, _mm256_set1_epi16(2)), 2);
  const __m256i cb = _mm256_madd_epi16(
      means, _mm256_setr_epi16(112, -86, -26, 0, 112, -86, -26, 0, 112, -86, -26, 0, 112, -86, -26, 0));
  const __m256i cr = _mm256_madd_epi16(
      means, _mm256_setr_epi16(-10, -102, 112, 0, -10, -102, 112, 0, -10, -102, 112, 0, -10, -102, 112, 0));
  const __m256i sums = pairSums(cb, cr);
  const __m256i values =
      _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(sums, _mm256_set1_epi32(128)), 8), _mm256_set1_epi32(128));
  return _mm256_shuffle_epi32(values, _MM_SHUFFLE(3, 1, 2, 0));
}

// Thirty-two 32-bit lanes, each 0...255, as thirty-two bytes. Packing works within halves, which
// leaves the groups of four bytes as a0 b0 c0 d0 a1 b1 c1 d1; the last step puts them in order.
VN_AVX2 void storeBytes(std::uint8_t* out, __m256i a, __m256i b, __m256i c, __m256i d) {
  const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                      _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
}

// The first whole 32 pixels of a row's luma, or of two rows' chroma; the number of pixels done.
VN_AVX2 std::size_t lumaRow709x32(const std::uint8_t* row, std::uint8_t* out, std::size_t width) {
  std::size_t x = 0;
  for (; x + 32 <= width; x += 32) {
    const std::uint8_t* in = row + x * 4;
    storeBytes(out + x, luma709x8(in), luma709x8(in + 32), luma709x8(in + 64), luma709x8(in + 96));
  }
  return x;
}

VN_AVX2 std::size_t chromaRows709x32(const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* out,
                                     std::size_t width) {
  std::size_t x = 0;
  for (; x + 32 <= width; x += 32) {
    const std::size_t at = x * 4;
    storeBytes(out + x, chroma709x4(top + at, bottom + at), chroma709x4(top + at + 32, bottom + at + 32),
               chroma709x4(top + at + 64, bottom + at + 64), chroma709x4(top + at + 96, bottom + at + 96));
  }
  return x;
}
#endif

// Thirty-two pixels at a time through AVX2 where the processor has it, then sixteen through SSE2,
// then one at a time: a pixel at a time this conversion cost more than the rest of the frame's
// transfer, and the SSE2 form alone cost twice libyuv's conversion to BT.601.
void bgraToNV12BT709(const std::uint8_t* source, std::size_t sourceStride, std::uint8_t* luma, std::size_t lumaStride,
                     std::uint8_t* chroma, std::size_t chromaStride, std::size_t width, std::size_t height) {
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* row = source + y * sourceStride;
    std::uint8_t* out = luma + y * lumaStride;
    std::size_t x = 0;
#if defined(__x86_64__)
    if (hasAVX2()) x = lumaRow709x32(row, out, width);
#endif
#if defined(__SSE2__)
    for (; x + 16 <= width; x += 16) {
      const std::uint8_t* in = row + x * 4;
      storeBytes(out + x, luma709x4(in), luma709x4(in + 16), luma709x4(in + 32), luma709x4(in + 48));
    }
#endif
    for (; x < width; ++x) out[x] = luma709(row[x * 4 + 2], row[x * 4 + 1], row[x * 4]);
  }
  for (std::size_t y = 0; y < height; y += 2) {
    const std::uint8_t* top = source + y * sourceStride;
    const std::uint8_t* bottom = source + std::min(y + 1, height - 1) * sourceStride;
    std::uint8_t* out = chroma + (y / 2) * chromaStride;
    std::size_t x = 0;
#if defined(__x86_64__)
    if (hasAVX2()) x = chromaRows709x32(top, bottom, out, width);
#endif
#if defined(__SSE2__)
    for (; x + 16 <= width; x += 16) {
      const std::size_t at = x * 4;
      storeBytes(out + x, chroma709x2(top + at, bottom + at), chroma709x2(top + at + 16, bottom + at + 16),
                 chroma709x2(top + at + 32, bottom + at + 32), chroma709x2(top + at + 48, bottom + at + 48));
    }
#endif
    for (; x + 2 <= width; x += 2) chroma709(top, bottom, x, x + 1, out + x);
    if (x < width) chroma709(top, bottom, x, x, out + x);
  }
}

// Repeats the last of a plane's columns and rows out to its padded size.
void padLastColumnAndRow(std::uint8_t* plane, std::size_t stride, std::size_t width, std::size_t height,
                         std::size_t paddedWidth, std::size_t paddedHeight) {
  if (paddedWidth > width) {
    for (std::size_t y = 0; y < height; ++y) {
      std::uint8_t* row = plane + y * stride;
      std::fill(row + width, row + paddedWidth, row[width - 1]);
    }
  }
  for (std::size_t y = height; y < paddedHeight; ++y) {
    std::memcpy(plane + y * stride, plane + (height - 1) * stride, paddedWidth);
  }
}

bool isBT709(const cf::Value& matrix) {
  const auto* text = matrix.get<std::string>();
  return text != nullptr && *text == kImageBufferYCbCrMatrix_ITU_R_709_2;
}

}  // namespace

PixelTransferSession::PixelTransferSession() : scratch_(std::make_shared<Scratch>()) {}

OSStatus PixelTransferSession::create(std::shared_ptr<PixelTransferSession>* out) {
  if (out == nullptr) return kParameterErr;
  *out = std::shared_ptr<PixelTransferSession>(new PixelTransferSession());
  return 0;
}

OSStatus PixelTransferSession::setProperties(const cf::Dict& properties) {
  if (invalid_) return kInvalidSessionErr;
  for (const auto& [key, value] : properties) {
    if (key != kPixelTransferPropertyKey_DestinationColorPrimaries &&
        key != kPixelTransferPropertyKey_DestinationTransferFunction &&
        key != kPixelTransferPropertyKey_DestinationYCbCrMatrix) {
      return kPropertyNotSupportedErr;
    }
    if (!value.is<std::string>()) return kParameterErr;
  }
  if (auto it = properties.find(kPixelTransferPropertyKey_DestinationYCbCrMatrix); it != properties.end()) {
    bt709_ = isBT709(it->second);
  }
  return 0;
}

OSStatus PixelTransferSession::transferImage(cv::PixelBuffer& source, cv::PixelBuffer& destination) {
  if (invalid_) return kInvalidSessionErr;
  if (source.pixelFormatType() != kBGRA) return kPixelTransferNotSupportedErr;
  const cv::OSType format = destination.pixelFormatType();
  if (format != kBGRA && format != k420v) return kPixelTransferNotSupportedErr;

  source.lockBaseAddress(cv::kPixelBufferLock_ReadOnly);
  destination.lockBaseAddress(0);
  OSStatus status = 0;
  const std::uint8_t* from = source.baseAddress();
  const std::size_t sw = source.width();
  const std::size_t sh = source.height();
  const std::size_t dw = destination.width();
  const std::size_t dh = destination.height();
  const auto stride = static_cast<int>(source.bytesPerRow());
  if (from == nullptr || source.bytesPerRow() < sw * 4) {
    status = kParameterErr;
  } else if (format == kBGRA) {
    std::uint8_t* to = destination.baseAddress();
    const auto toStride = static_cast<int>(destination.bytesPerRow());
    if (sw == dw && sh == dh) {
      libyuv::ARGBCopy(from, stride, to, toStride, static_cast<int>(sw), static_cast<int>(sh));
    } else if (libyuv::ARGBScale(from, stride, static_cast<int>(sw), static_cast<int>(sh), to, toStride,
                                 static_cast<int>(dw), static_cast<int>(dh), filterFor(sw, sh, dw, dh)) != 0) {
      status = kParameterErr;
    }
  } else {
    std::uint8_t* luma = destination.baseAddressOfPlane(0);
    std::uint8_t* chroma = destination.baseAddressOfPlane(1);
    const std::size_t lumaStride = destination.bytesPerRowOfPlane(0);
    const std::size_t chromaStride = destination.bytesPerRowOfPlane(1);
    const auto convert = [&](std::size_t firstRow, std::size_t rows, std::uint8_t* toLuma, std::size_t toLumaStride,
                             std::uint8_t* toChroma, std::size_t toChromaStride) {
      const std::uint8_t* rowsFrom = from + firstRow * source.bytesPerRow();
      if (bt709_) {
        bgraToNV12BT709(rowsFrom, source.bytesPerRow(), toLuma, toLumaStride, toChroma, toChromaStride, sw, rows);
      } else {
        libyuv::ARGBToNV12(rowsFrom, stride, toLuma, static_cast<int>(toLumaStride), toChroma,
                           static_cast<int>(toChromaStride), static_cast<int>(sw), static_cast<int>(rows));
      }
    };
    // Converting at the source's size and then scaling the planes moves a quarter of the bytes of
    // scaling BGRA.
    if (sw == dw && sh == dh) {
      convert(0, sh, luma, lumaStride, chroma, chromaStride);
    } else if (dw == sw + sw % 2 && dh == sh + sh % 2) {
      // An odd side rounded up to even, as every phone frame is: the source's pixels with its last
      // column or row repeated. Resampling 1,179 columns to 1,180 blurred every one of them.
      convert(0, sh, luma, lumaStride, chroma, chromaStride);
      padLastColumnAndRow(luma, lumaStride, sw, sh, dw, dh);
    } else {
      // When the chroma planes come out the same size, only the luma plane is scaled and the chroma
      // goes straight to the destination.
      const bool sameChroma = (sw + 1) / 2 == dw / 2 && (sh + 1) / 2 == dh / 2;
      const std::size_t chromaWidth = (sw + 1) / 2 * 2;
      scratch_->luma.resize(sw * sh);
      if (!sameChroma) scratch_->chroma.resize(chromaWidth * ((sh + 1) / 2));
      std::uint8_t* convertedChroma = sameChroma ? chroma : scratch_->chroma.data();
      const std::size_t convertedChromaStride = sameChroma ? chromaStride : chromaWidth;
      convert(0, sh, scratch_->luma.data(), sw, convertedChroma, convertedChromaStride);
      if (sameChroma) {
        libyuv::ScalePlane(scratch_->luma.data(), static_cast<int>(sw), static_cast<int>(sw), static_cast<int>(sh),
                           luma, static_cast<int>(lumaStride), static_cast<int>(dw), static_cast<int>(dh),
                           filterFor(sw, sh, dw, dh));
      } else if (libyuv::NV12Scale(scratch_->luma.data(), static_cast<int>(sw), convertedChroma,
                                   static_cast<int>(convertedChromaStride), static_cast<int>(sw), static_cast<int>(sh),
                                   luma, static_cast<int>(lumaStride), chroma, static_cast<int>(chromaStride),
                                   static_cast<int>(dw), static_cast<int>(dh), filterFor(sw, sh, dw, dh)) != 0) {
        status = kParameterErr;
      }
    }
  }
  destination.unlockBaseAddress(0);
  source.unlockBaseAddress(cv::kPixelBufferLock_ReadOnly);
  return status;
}

void PixelTransferSession::invalidate() {
  invalid_ = true;
  scratch_ = std::make_shared<Scratch>();
}

}  // namespace vnp::vt
