// BGRA rows to luma and 4:2:0 chroma under a matrix, thirty-two pixels at a time through AVX2 where
// the processor has it, sixteen through SSE2, then one at a time: a pixel at a time the conversion
// cost more than the rest of a frame's transfer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vnp::vt {

// Weights in 8-bit fixed point, in the order blue, green, red. No sum leaves 16 bits (luma at most
// 256 × 255 + 128, chroma within ±128 × 255 + 128) and every result is a byte without clamping.
struct YCbCrMatrix {
  short luma[3];
  short lumaOffset;
  short cb[3];
  short cr[3];
};

// BT.709 video range, for '420v' buffers of that matrix.
inline constexpr YCbCrMatrix kBT709VideoRange{{16, 157, 47}, 16, {112, -86, -26}, {-10, -102, 112}};
// BT.601 full range, as JPEG's decoders read it.
inline constexpr YCbCrMatrix kBT601FullRange{{29, 150, 77}, 0, {128, -85, -43}, {-21, -107, 128}};

// Luma of `width` pixels; a row to read next, when given, is fetched into cache meanwhile.
void convertLumaRow(const YCbCrMatrix& matrix, const std::uint8_t* bgra, std::uint8_t* luma, std::size_t width,
                    const std::uint8_t* next = nullptr);

// Cb and Cr of the 2 × 2 blocks of two rows of `width` pixels, interleaved as '420v' holds them; an
// odd width's last block is its last column alone.
void convertChromaRows(const YCbCrMatrix& matrix, const std::uint8_t* top, const std::uint8_t* bottom,
                       std::uint8_t* interleaved, std::size_t width);

// The same into planes of their own, as a JPEG encoder takes them.
void convertChromaRows(const YCbCrMatrix& matrix, const std::uint8_t* top, const std::uint8_t* bottom, std::uint8_t* cb,
                       std::uint8_t* cr, std::size_t width);

}  // namespace vnp::vt
