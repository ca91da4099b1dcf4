// Status codes and four-character codes shared by the media types.
#pragma once

#include <cstdint>

namespace vnp::cm {

// Zero is success; every failure is a negative platform status.
using OSStatus = std::int32_t;
using FourCharCode = std::uint32_t;

// Packs four characters big-endian into 32 bits: fourCharCode("avc1").
constexpr FourCharCode fourCharCode(const char (&text)[5]) {
  return (FourCharCode(std::uint8_t(text[0])) << 24) | (FourCharCode(std::uint8_t(text[1])) << 16) |
         (FourCharCode(std::uint8_t(text[2])) << 8) | FourCharCode(std::uint8_t(text[3]));
}

inline constexpr OSStatus kNoErr = 0;

inline constexpr OSStatus kBlockBufferStructureAllocationFailedErr = -12700;
inline constexpr OSStatus kBlockBufferBadOffsetParameterErr = -12703;
inline constexpr OSStatus kBlockBufferBadLengthParameterErr = -12704;
inline constexpr OSStatus kBlockBufferBadPointerParameterErr = -12705;
inline constexpr OSStatus kBlockBufferEmptyBBufErr = -12706;

inline constexpr OSStatus kFormatDescriptionError_InvalidParameter = -12710;
inline constexpr OSStatus kFormatDescriptionError_ValueNotAvailable = -12718;

inline constexpr OSStatus kSampleBufferError_RequiredParameterMissing = -12731;
inline constexpr OSStatus kSampleBufferError_InvalidEntryCount = -12744;

}  // namespace vnp::cm
