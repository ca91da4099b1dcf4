#include "BGRAToYCbCr.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "AVX2.h"

namespace vnp::vt {

namespace {

std::uint8_t lumaOf(const YCbCrMatrix& m, const std::uint8_t* pixel) {
  return static_cast<std::uint8_t>(((m.luma[0] * pixel[0] + m.luma[1] * pixel[1] + m.luma[2] * pixel[2] + 128) >> 8) +
                                   m.lumaOffset);
}

// Cb and Cr of the 2 × 2 block at column x of two rows; `right` is the block's right column (x
// itself at an odd width's last column).
void chromaOf(const YCbCrMatrix& m, const std::uint8_t* top, const std::uint8_t* bottom, std::size_t x,
              std::size_t right, std::uint8_t* cb, std::uint8_t* cr) {
  int mean[3];
  for (int channel = 0; channel < 3; ++channel) {
    mean[channel] =
        (top[x * 4 + channel] + top[right * 4 + channel] + bottom[x * 4 + channel] + bottom[right * 4 + channel] + 2) >>
        2;
  }
  const auto weighted = [&](const short* weights) {
    return static_cast<std::uint8_t>(((weights[0] * mean[0] + weights[1] * mean[1] + weights[2] * mean[2] + 128) >> 8) +
                                     128);
  };
  *cb = weighted(m.cb);
  *cr = weighted(m.cr);
}

#if defined(__SSE2__)
__m128i weights128(const short* weights) {
  return _mm_setr_epi16(weights[0], weights[1], weights[2], 0, weights[0], weights[1], weights[2], 0);
}

// The sums of neighbouring 32-bit lanes of a and b: (a0 + a1, a2 + a3, b0 + b1, b2 + b3).
__m128i pairSums(__m128i a, __m128i b) {
  const __m128 fa = _mm_castsi128_ps(a);
  const __m128 fb = _mm_castsi128_ps(b);
  return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                       _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}

// Luma of four BGRA pixels as 32-bit lanes, exactly as lumaOf.
__m128i luma4(const YCbCrMatrix& m, const std::uint8_t* pixels) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i weights = weights128(m.luma);
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
  const __m128i sums = pairSums(_mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), weights),
                                _mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), weights));
  return _mm_add_epi32(_mm_srai_epi32(_mm_add_epi32(sums, _mm_set1_epi32(128)), 8), _mm_set1_epi32(m.lumaOffset));
}

// Cb, Cr, Cb, Cr of the two 2 × 2 blocks of four pixels in two rows, as 32-bit lanes, exactly as
// chromaOf.
__m128i chroma2(const YCbCrMatrix& m, const std::uint8_t* top, const std::uint8_t* bottom) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i upper = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top));
  const __m128i lower = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom));
  const __m128i left = _mm_add_epi16(_mm_unpacklo_epi8(upper, zero), _mm_unpacklo_epi8(lower, zero));
  const __m128i right = _mm_add_epi16(_mm_unpackhi_epi8(upper, zero), _mm_unpackhi_epi8(lower, zero));
  const __m128i blocks =
      _mm_unpacklo_epi64(_mm_add_epi16(left, _mm_srli_si128(left, 8)), _mm_add_epi16(right, _mm_srli_si128(right, 8)));
  const __m128i means = _mm_srli_epi16(_mm_add_epi16(blocks, _mm_set1_epi16(2)), 2);
  const __m128i cb = _mm_madd_epi16(means, weights128(m.cb));
  const __m128i cr = _mm_madd_epi16(means, weights128(m.cr));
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
// The 256-bit forms of the above. Every step stays inside its 128-bit half, so each half does to its
// four pixels what the 128-bit form does, and the lanes come out in pixel order.
VN_AVX2 __m256i weights256(const short* weights) {
  return _mm256_setr_epi16(weights[0], weights[1], weights[2], 0, weights[0], weights[1], weights[2], 0, weights[0],
                           weights[1], weights[2], 0, weights[0], weights[1], weights[2], 0);
}

VN_AVX2 __m256i pairSums(__m256i a, __m256i b) {
  const __m256 fa = _mm256_castsi256_ps(a);
  const __m256 fb = _mm256_castsi256_ps(b);
  return _mm256_add_epi32(_mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0))),
                          _mm256_castps_si256(_mm256_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1))));
}

VN_AVX2 __m256i luma8(__m256i weights, __m256i offset, const std::uint8_t* pixels) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels));
  const __m256i sums = pairSums(_mm256_madd_epi16(_mm256_unpacklo_epi8(bytes, zero), weights),
                                _mm256_madd_epi16(_mm256_unpackhi_epi8(bytes, zero), weights));
  return _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(sums, _mm256_set1_epi32(128)), 8), offset);
}

VN_AVX2 __m256i chroma4(__m256i cbWeights, __m256i crWeights, const std::uint8_t* top, const std::uint8_t* bottom) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i upper = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(top));
  const __m256i lower = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom));
  const __m256i left = _mm256_add_epi16(_mm256_unpacklo_epi8(upper, zero), _mm256_unpacklo_epi8(lower, zero));
  const __m256i right = _mm256_add_epi16(_mm256_unpackhi_epi8(upper, zero), _mm256_unpackhi_epi8(lower, zero));
  const __m256i blocks = _mm256_unpacklo_epi64(_mm256_add_epi16(left, _mm256_srli_si256(left, 8)),
                                               _mm256_add_epi16(right, _mm256_srli_si256(right, 8)));
  const __m256i means = _mm256_srli_epi16(_mm256_add_epi16(blocks, _mm256_set1_epi16(2)), 2);
  const __m256i sums = pairSums(_mm256_madd_epi16(means, cbWeights), _mm256_madd_epi16(means, crWeights));
  const __m256i values =
      _mm256_add_epi32(_mm256_srai_epi32(_mm256_add_epi32(sums, _mm256_set1_epi32(128)), 8), _mm256_set1_epi32(128));
  return _mm256_shuffle_epi32(values, _MM_SHUFFLE(3, 1, 2, 0));
}

// Thirty-two 32-bit lanes, each 0...255, as thirty-two bytes. Packing works within halves, which
// leaves the groups of four bytes as a0 b0 c0 d0 a1 b1 c1 d1; the permutation puts them in order.
VN_AVX2 __m256i packedBytes(__m256i a, __m256i b, __m256i c, __m256i d) {
  const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
  return _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// The first whole 32 pixels of a row's luma, or of two rows' chroma; the number of pixels done.
VN_AVX2 std::size_t lumaRun32(const YCbCrMatrix& m, const std::uint8_t* row, std::uint8_t* out, std::size_t width,
                              const std::uint8_t* next) {
  const __m256i weights = weights256(m.luma);
  const __m256i offset = _mm256_set1_epi32(m.lumaOffset);
  std::size_t x = 0;
  for (; x + 32 <= width; x += 32) {
    const std::uint8_t* in = row + x * 4;
    if (next != nullptr) {
      __builtin_prefetch(next + x * 4, 0, 2);
      __builtin_prefetch(next + x * 4 + 64, 0, 2);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                        packedBytes(luma8(weights, offset, in), luma8(weights, offset, in + 32),
                                    luma8(weights, offset, in + 64), luma8(weights, offset, in + 96)));
  }
  return x;
}

// Thirty-two pixels of two rows as their sixteen blocks' Cb, Cr pairs, interleaved.
VN_AVX2 __m256i chroma32(__m256i cbWeights, __m256i crWeights, const std::uint8_t* top, const std::uint8_t* bottom) {
  return packedBytes(chroma4(cbWeights, crWeights, top, bottom), chroma4(cbWeights, crWeights, top + 32, bottom + 32),
                     chroma4(cbWeights, crWeights, top + 64, bottom + 64),
                     chroma4(cbWeights, crWeights, top + 96, bottom + 96));
}

VN_AVX2 std::size_t chromaRun32(const YCbCrMatrix& m, const std::uint8_t* top, const std::uint8_t* bottom,
                                std::uint8_t* out, std::size_t width) {
  const __m256i cbWeights = weights256(m.cb);
  const __m256i crWeights = weights256(m.cr);
  std::size_t x = 0;
  for (; x + 32 <= width; x += 32) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                        chroma32(cbWeights, crWeights, top + x * 4, bottom + x * 4));
  }
  return x;
}

// Gathering each half's Cb bytes before its Cr bytes, and then the halves' quarters, puts the sixteen
// Cb in the low half and the sixteen Cr in the high.
VN_AVX2 std::size_t planarChromaRun32(const YCbCrMatrix& m, const std::uint8_t* top, const std::uint8_t* bottom,
                                      std::uint8_t* cb, std::uint8_t* cr, std::size_t width) {
  const __m256i cbWeights = weights256(m.cb);
  const __m256i crWeights = weights256(m.cr);
  const __m256i gather = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0, 2, 4, 6, 8, 10, 12,
                                          14, 1, 3, 5, 7, 9, 11, 13, 15);
  std::size_t x = 0;
  for (; x + 32 <= width; x += 32) {
    const __m256i pairs = chroma32(cbWeights, crWeights, top + x * 4, bottom + x * 4);
    const __m256i planes = _mm256_permute4x64_epi64(_mm256_shuffle_epi8(pairs, gather), _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + x / 2), _mm256_castsi256_si128(planes));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + x / 2), _mm256_extracti128_si256(planes, 1));
  }
  return x;
}
#endif

}  // namespace

void convertLumaRow(const YCbCrMatrix& matrix, const std::uint8_t* bgra, std::uint8_t* luma, std::size_t width,
                    const std::uint8_t* next) {
  std::size_t x = 0;
#if defined(__x86_64__)
  if (hasAVX2()) x = lumaRun32(matrix, bgra, luma, width, next);
#endif
  if (next != nullptr) {
    for (std::size_t at = x * 4; at < width * 4; at += 64) __builtin_prefetch(next + at, 0, 2);
  }
#if defined(__SSE2__)
  for (; x + 16 <= width; x += 16) {
    const std::uint8_t* in = bgra + x * 4;
    storeBytes(luma + x, luma4(matrix, in), luma4(matrix, in + 16), luma4(matrix, in + 32), luma4(matrix, in + 48));
  }
#endif
  for (; x < width; ++x) luma[x] = lumaOf(matrix, bgra + x * 4);
}

void convertChromaRows(const YCbCrMatrix& matrix, const std::uint8_t* top, const std::uint8_t* bottom,
                       std::uint8_t* interleaved, std::size_t width) {
  std::size_t x = 0;
#if defined(__x86_64__)
  if (hasAVX2()) x = chromaRun32(matrix, top, bottom, interleaved, width);
#endif
#if defined(__SSE2__)
  for (; x + 16 <= width; x += 16) {
    const std::size_t at = x * 4;
    storeBytes(interleaved + x, chroma2(matrix, top + at, bottom + at),
               chroma2(matrix, top + at + 16, bottom + at + 16), chroma2(matrix, top + at + 32, bottom + at + 32),
               chroma2(matrix, top + at + 48, bottom + at + 48));
  }
#endif
  for (; x + 2 <= width; x += 2) chromaOf(matrix, top, bottom, x, x + 1, interleaved + x, interleaved + x + 1);
  if (x < width) chromaOf(matrix, top, bottom, x, x, interleaved + x, interleaved + x + 1);
}

void convertChromaRows(const YCbCrMatrix& matrix, const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* cb,
                       std::uint8_t* cr, std::size_t width) {
  std::size_t x = 0;
#if defined(__x86_64__)
  if (hasAVX2()) x = planarChromaRun32(matrix, top, bottom, cb, cr, width);
#endif
  for (; x + 2 <= width; x += 2) chromaOf(matrix, top, bottom, x, x + 1, cb + x / 2, cr + x / 2);
  if (x < width) chromaOf(matrix, top, bottom, x, x, cb + x / 2, cr + x / 2);
}

}  // namespace vnp::vt
