// Status codes and dictionary keys of the video encoding and pixel transfer sessions.
#pragma once

#include <cstdint>

#include "vnp/cm/Base.h"

namespace vnp::vt {

using OSStatus = cm::OSStatus;

// Every code here is negative and distinct, so a caller can tell causes apart. Both sessions
// return this one from setProperties for a key they do not know.
inline constexpr OSStatus kPropertyNotSupportedErr = -12900;
inline constexpr OSStatus kPropertyReadOnlyErr = -12901;
// Compression's setProperties gives this when the key is known but its value has the wrong type,
// and then applies none of the dictionary.
inline constexpr OSStatus kParameterErr = -12902;
inline constexpr OSStatus kInvalidSessionErr = -12903;
inline constexpr OSStatus kAllocationFailedErr = -12904;
// Returned by transferImage for a pair of formats other than BGRA to BGRA or BGRA to '420v'.
inline constexpr OSStatus kPixelTransferNotSupportedErr = -12905;
inline constexpr OSStatus kCouldNotFindVideoEncoderErr = -12908;
inline constexpr OSStatus kVideoEncoderMalfunctionErr = -12911;

using EncodeInfoFlags = std::uint32_t;
// The flags are single bits that may be combined: a value of 3 carries both, so test with & and
// not with ==.
inline constexpr EncodeInfoFlags kEncodeInfo_Asynchronous = 1;
inline constexpr EncodeInfoFlags kEncodeInfo_FrameDropped = 2;

// What an encoder must or may offer: keys of booleans.
inline constexpr const char* kVideoEncoderRequirement_RequireHardwareAcceleratedVideoEncoder =
    "RequireHardwareAcceleratedVideoEncoder";
// Enabling permits a hardware encoder, whereas requiring one makes session creation fail when none
// is available.
inline constexpr const char* kVideoEncoderRequirement_EnableHardwareAcceleratedVideoEncoder =
    "EnableHardwareAcceleratedVideoEncoder";
inline constexpr const char* kVideoEncoderRequirement_EnableLowLatencyRateControl = "EnableLowLatencyRateControl";

// Compression properties.
inline constexpr const char* kCompressionPropertyKey_RealTime = "RealTime";
inline constexpr const char* kCompressionPropertyKey_MaxKeyFrameIntervalDuration = "MaxKeyFrameIntervalDuration";
inline constexpr const char* kCompressionPropertyKey_ExpectedFrameRate = "ExpectedFrameRate";
inline constexpr const char* kCompressionPropertyKey_AllowFrameReordering = "AllowFrameReordering";
inline constexpr const char* kCompressionPropertyKey_MaxFrameDelayCount = "MaxFrameDelayCount";
inline constexpr const char* kCompressionPropertyKey_AverageBitRate = "AverageBitRate";
// In VideoToolbox this is an array alternating byte counts and seconds, unlike the average rate,
// which is one number of bits per second.
inline constexpr const char* kCompressionPropertyKey_DataRateLimits = "DataRateLimits";
inline constexpr const char* kCompressionPropertyKey_Quality = "Quality";
inline constexpr const char* kCompressionPropertyKey_ColorPrimaries = "ColorPrimaries";
inline constexpr const char* kCompressionPropertyKey_TransferFunction = "TransferFunction";
inline constexpr const char* kCompressionPropertyKey_YCbCrMatrix = "YCbCrMatrix";
inline constexpr const char* kCompressionPropertyKey_ProfileLevel = "ProfileLevel";
inline constexpr const char* kCompressionPropertyKey_H264EntropyMode = "H264EntropyMode";
inline constexpr const char* kCompressionPropertyKey_AllowOpenGOP = "AllowOpenGOP";

// This and the next are values for the ProfileLevel key, not keys; each belongs to one codec,
// H.264 here and HEVC below.
inline constexpr const char* kProfileLevel_H264_High_AutoLevel = "H264_High_AutoLevel";
inline constexpr const char* kProfileLevel_HEVC_Main_AutoLevel = "HEVC_Main_AutoLevel";
inline constexpr const char* kH264EntropyMode_CABAC = "CABAC";

// Per-frame option (boolean).
inline constexpr const char* kEncodeFrameOptionKey_ForceKeyFrame = "ForceKeyFrame";

// Pixel transfer properties (colour names as below).
inline constexpr const char* kPixelTransferPropertyKey_DestinationColorPrimaries = "DestinationColorPrimaries";
inline constexpr const char* kPixelTransferPropertyKey_DestinationTransferFunction = "DestinationTransferFunction";
// Of the three destination keys, this one picks the conversion to '420v': BT.709 when it names
// that matrix, else BT.601.
inline constexpr const char* kPixelTransferPropertyKey_DestinationYCbCrMatrix = "DestinationYCbCrMatrix";

// Colour names of image buffers.
inline constexpr const char* kImageBufferColorPrimaries_ITU_R_709_2 = "ITU_R_709_2";
// The text differs from the constant's name, so use the constant instead of spelling the string.
inline constexpr const char* kImageBufferTransferFunction_sRGB = "IEC_sRGB";
// Same text as the colour primaries above; only the key it is stored under tells a matrix from
// primaries.
inline constexpr const char* kImageBufferYCbCrMatrix_ITU_R_709_2 = "ITU_R_709_2";
inline constexpr const char* kImageBufferYCbCrMatrix_ITU_R_601_4 = "ITU_R_601_4";

}  // namespace vnp::vt
