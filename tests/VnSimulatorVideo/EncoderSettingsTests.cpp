/*
 * Compares the property dictionaries that VideoToolboxEncoderSettings builds, and the frame sizes
 * from encodedFrameSize, with values worked out by hand. A settings value combines a format, a
 * rate control, a cadence and a sink; from these come the encoder requirements, an optional
 * fallback set and the session properties for a given size. Where a test compares a whole
 * dictionary, an extra or missing key fails it as surely as a wrong value.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "VnSimulatorVideo/Encoding/VideoToolboxEncoderSettings.h"
#include "VnSimulatorVideo/Encoding/VideoToolboxFramePusher.h"
#include "vnp/vt/Base.h"

namespace {

namespace vt = vnp::vt;
using vn::VideoEncodeSink;
using vn::VideoStreamCadence;
using vn::VideoStreamFormat;
using vn::VideoStreamRateControl;
using vn::VideoToolboxEncoderSettings;
using Dict = vnp::cf::Dict;

// Fixes the key frame interval at 4.0, which is why that number appears in the full property
// tables below. The sink is live unless a test says otherwise.
VideoToolboxEncoderSettings settings(VideoStreamFormat format, VideoStreamRateControl rate, VideoStreamCadence cadence,
                                     VideoEncodeSink sink = VideoEncodeSink::live) {
  return VideoToolboxEncoderSettings{format, rate, 4.0, cadence, sink};
}

const Dict kRequireHardware{{vt::kVideoEncoderRequirement_RequireHardwareAcceleratedVideoEncoder, true}};

// Minicap passes a quality straight to the encoder and sets no bit rate, color or profile keys.
// Automatic rate control becomes quality 0.75. The expected frame rate appears only with the eager
// cadence, as the lazy one names no rate.
TEST(EncoderSettingsTests, MinicapAsksForQualityOnly) {
  auto minicap =
      settings(VideoStreamFormat::minicap(), VideoStreamRateControl::quality(0.6), VideoStreamCadence::lazy());
  EXPECT_EQ(minicap.encoderRequirements(), kRequireHardware);
  EXPECT_EQ(minicap.fallbackEncoderRequirements(), std::nullopt);
  EXPECT_EQ(minicap.sessionProperties(1180, 2556), (Dict{{vt::kCompressionPropertyKey_RealTime, true},
                                                         {vt::kCompressionPropertyKey_MaxKeyFrameIntervalDuration, 4.0},
                                                         {vt::kCompressionPropertyKey_Quality, 0.6}}));
  auto automatic =
      settings(VideoStreamFormat::minicap(), VideoStreamRateControl::automatic(), VideoStreamCadence::eager(30));
  EXPECT_EQ(automatic.sessionProperties(1180, 2556),
            (Dict{{vt::kCompressionPropertyKey_RealTime, true},
                  {vt::kCompressionPropertyKey_MaxKeyFrameIntervalDuration, 4.0},
                  {vt::kCompressionPropertyKey_ExpectedFrameRate, 30},
                  {vt::kCompressionPropertyKey_Quality, 0.75}}));
}

TEST(EncoderSettingsTests, LiveH264AtPhoneSize) {
  // Here the quality is turned into a bit rate instead of being passed on. 1170 x 2532 is
  // 2,962,440 pixels, and quality 0.6 gives 3.2 bits for each, hence 9,479,808. The data rate
  // limit is a pair of bytes and seconds that allows one and a half times the average: 9,479,808 x
  // 1.5 / 8 = 1,777,464 bytes in one second.
  auto h264 = settings(VideoStreamFormat::compressedVideo(vn::VideoStreamCodec::h264, vn::VideoStreamTransport::annexB),
                       VideoStreamRateControl::quality(0.6), VideoStreamCadence::eager(30));
  EXPECT_EQ(h264.encoderRequirements(),
            (Dict{{vt::kVideoEncoderRequirement_RequireHardwareAcceleratedVideoEncoder, true},
                  {vt::kVideoEncoderRequirement_EnableLowLatencyRateControl, true}}));
  EXPECT_EQ(h264.sessionProperties(1170, 2532),
            (Dict{{vt::kCompressionPropertyKey_RealTime, true},
                  {vt::kCompressionPropertyKey_MaxKeyFrameIntervalDuration, 4.0},
                  {vt::kCompressionPropertyKey_ExpectedFrameRate, 30},
                  {vt::kCompressionPropertyKey_AllowFrameReordering, false},
                  {vt::kCompressionPropertyKey_MaxFrameDelayCount, 0},
                  {vt::kCompressionPropertyKey_AverageBitRate, 9'479'808},
                  {vt::kCompressionPropertyKey_DataRateLimits, vnp::cf::Array{1'777'464, 1}},
                  {vt::kCompressionPropertyKey_ColorPrimaries, vt::kImageBufferColorPrimaries_ITU_R_709_2},
                  {vt::kCompressionPropertyKey_TransferFunction, vt::kImageBufferTransferFunction_sRGB},
                  {vt::kCompressionPropertyKey_YCbCrMatrix, vt::kImageBufferYCbCrMatrix_ITU_R_709_2},
                  {vt::kCompressionPropertyKey_ProfileLevel, vt::kProfileLevel_H264_High_AutoLevel},
                  {vt::kCompressionPropertyKey_H264EntropyMode, vt::kH264EntropyMode_CABAC}}));
}

TEST(EncoderSettingsTests, HEVCToAFileMayFallBackToSoftware) {
  auto hevc = settings(VideoStreamFormat::compressedVideo(vn::VideoStreamCodec::hevc, vn::VideoStreamTransport::fmp4),
                       VideoStreamRateControl::bitrate(2'000'000), VideoStreamCadence::lazy(), VideoEncodeSink::file);
  EXPECT_EQ(hevc.encoderRequirements(), kRequireHardware);
  // The first attempt requires hardware, while the fallback merely enables it, which lets
  // VideoToolbox choose a software encoder.
  EXPECT_EQ(hevc.fallbackEncoderRequirements(),
            (Dict{{vt::kVideoEncoderRequirement_EnableHardwareAcceleratedVideoEncoder, true}}));
  const Dict properties = hevc.sessionProperties(640, 1136);
  EXPECT_FALSE(properties.contains(vt::kCompressionPropertyKey_MaxFrameDelayCount));
  EXPECT_FALSE(properties.contains(vt::kCompressionPropertyKey_ExpectedFrameRate));
  EXPECT_EQ(properties.at(vt::kCompressionPropertyKey_AllowOpenGOP), false);
  EXPECT_EQ(properties.at(vt::kCompressionPropertyKey_ProfileLevel), vt::kProfileLevel_HEVC_Main_AutoLevel);
  // The same one-and-a-half rule applied to a given bit rate: 2,000,000 x 1.5 / 8 = 375,000 bytes.
  EXPECT_EQ(properties.at(vt::kCompressionPropertyKey_DataRateLimits), (vnp::cf::Array{375'000, 1}));

  // With software allowed, the first request already only enables hardware. The explicit bit rate
  // is used as given, however small the frame.
  auto mjpeg = settings(VideoStreamFormat::mjpeg(vn::MJPEGEncoderSelection::allowSoftware),
                        VideoStreamRateControl::bitrate(800'000), VideoStreamCadence::lazy());
  EXPECT_EQ(mjpeg.encoderRequirements(),
            (Dict{{vt::kVideoEncoderRequirement_EnableHardwareAcceleratedVideoEncoder, true}}));
  EXPECT_EQ(mjpeg.sessionProperties(64, 64).at(vt::kCompressionPropertyKey_AverageBitRate), 800'000);
}

// At 10,000 pixels, quality 0.75 gives 4 bits a pixel and quality 1 gives 53,333 in all, fractions
// being cut off. Quality is held between 0.01 and 1, so 0.001 and NaN both yield 533, and 7 yields
// the same as 1.
TEST(EncoderSettingsTests, AverageBitRateClampsQualityAndSaturates) {
  EXPECT_EQ(VideoToolboxEncoderSettings::averageBitRate(100, 100, 0.75), 40'000);
  EXPECT_EQ(VideoToolboxEncoderSettings::averageBitRate(100, 100, 0.001), 533);
  EXPECT_EQ(VideoToolboxEncoderSettings::averageBitRate(100, 100, 7), 53'333);
  EXPECT_EQ(VideoToolboxEncoderSettings::averageBitRate(100, 100, std::nan("")), 533);
  const auto huge = std::numeric_limits<std::int64_t>::max();
  // The pixel count alone is far beyond 64 bits, so the result stops at the largest value instead
  // of wrapping.
  EXPECT_EQ(VideoToolboxEncoderSettings::averageBitRate(huge, huge, 1), huge);
  auto h264 = settings(VideoStreamFormat::compressedVideo(vn::VideoStreamCodec::h264, vn::VideoStreamTransport::annexB),
                       VideoStreamRateControl::bitrate(huge), VideoStreamCadence::lazy());
  // This is the largest 64-bit value times 3/16, rounded down. Multiplying by 3 first in 64 bits
  // would overflow, and a double could not hold the exact result.
  EXPECT_EQ(h264.rateControlProperties(2, 2).at(vt::kCompressionPropertyKey_DataRateLimits),
            (vnp::cf::Array{std::int64_t{1'729'382'256'910'270'463}, 1}));
}

// An odd width of 1179 becomes 1180, and half of it, 589.5, becomes 590. A scale that is zero,
// negative, NaN or infinite counts as no scale. The first two insets add to the height, 1136 + 30
// = 1166, and the other two to the width, where 641 becomes 642. A tiny positive scale is still
// honored and gives a size of 0 x 0.
TEST(EncoderSettingsTests, OutputSizes) {
  struct Case {
    std::int64_t width, height;
    vn::VideoStreamEdgeInsets insets;
    std::optional<double> scale;
    std::int64_t outputWidth, outputHeight;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {1179, 2556, {}, std::nullopt, 1180, 2556},
      {1179, 2556, {}, 0.5, 590, 1278},
      {1179, 2556, {}, 1.0, 1180, 2556},
      {1179, 2556, {}, 0.0, 1180, 2556},
      {1179, 2556, {}, -1.0, 1180, 2556},
      {1179, 2556, {}, nan, 1180, 2556},
      {1179, 2556, {}, INFINITY, 1180, 2556},
      {640, 1136, {10, 20, 1, 0}, std::nullopt, 642, 1166},
      {640, 1136, {}, 1e-9, 0, 0},
  };
  for (const Case& c : cases) {
    auto size = vn::encodedFrameSize(c.width, c.height, c.insets, c.scale);
    // The size is optional, so a missing one must end the test before it is dereferenced.
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, c.outputWidth);
    EXPECT_EQ(size->height, c.outputHeight);
  }
  // Two insets this large overflow even an unsigned 64-bit sum, and the answer is no size, not a
  // wrapped one. The single inset of 2^31 below fits easily in 64 bits, yet the resulting width is
  // refused too.
  const std::uint64_t nearLimit = std::numeric_limits<std::uint64_t>::max() - 1;
  EXPECT_EQ(vn::encodedFrameSize(640, 1136, {nearLimit, nearLimit, 0, 0}, std::nullopt), std::nullopt);
  EXPECT_EQ(vn::encodedFrameSize(640, 1136, {0, 0, 1u << 31, 0}, std::nullopt), std::nullopt);
}

}  // namespace
