/*
 * Pins down the values that describe a video stream: the exact spelling of codec and transport
 * names, the text of formats, rates and whole configurations, the defaults for omitted options,
 * and equality together with hashing. It also checks which writers a format creates, since only
 * the MPEG-TS and fMP4 formats tested here come with a writer for timed metadata.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "VnVideoCore/Commands/VideoStreamConfiguration.h"
#include "VnVideoCore/Writers/EncodedFrameWriter.h"
#include "VnVideoCore/Writers/MinicapFrameWriter.h"
#include "tests/VnVideoCore/Fixtures.h"

namespace {

using namespace vn;

TEST(VideoStreamConfigurationTests, RawValuesMatchExactly) {
  EXPECT_EQ(fromRawValue<VideoStreamCodec>("h264"), VideoStreamCodec::h264);
  EXPECT_EQ(fromRawValue<VideoStreamCodec>("hevc"), VideoStreamCodec::hevc);
  EXPECT_EQ(fromRawValue<VideoStreamTransport>("annex-b"), VideoStreamTransport::annexB);
  EXPECT_EQ(fromRawValue<VideoStreamTransport>("mpegts"), VideoStreamTransport::mpegts);
  EXPECT_EQ(fromRawValue<VideoStreamTransport>("fmp4"), VideoStreamTransport::fmp4);
  // Matching is exact: another case, an empty text or a common alias such as "h265" gives no
  // value, not a nearest match.
  for (const char* text : {"H264", "", "HEVC", "h265"}) EXPECT_FALSE(fromRawValue<VideoStreamCodec>(text)) << text;
  for (const char* text : {"annexb", "", "Annex-B", "ts"})
    EXPECT_FALSE(fromRawValue<VideoStreamTransport>(text)) << text;
}

TEST(VideoStreamConfigurationTests, TextForms) {
  const std::vector<std::pair<VideoStreamFormat, std::string>> formats = {
      {VideoStreamFormat::compressedVideo(VideoStreamCodec::h264, VideoStreamTransport::annexB), "h264 over annex-b"},
      {VideoStreamFormat::compressedVideo(VideoStreamCodec::hevc, VideoStreamTransport::fmp4), "hevc over fmp4"},
      {VideoStreamFormat::mjpeg(MJPEGEncoderSelection::requireHardware), "MJPEG"},
      {VideoStreamFormat::mjpeg(MJPEGEncoderSelection::allowSoftware), "MJPEG (software encoder permitted)"},
      {VideoStreamFormat::minicap(), "Minicap"},
      {VideoStreamFormat::bgra(), "BGRA"},
  };
  for (const auto& [format, text] : formats) EXPECT_EQ(format.description(), text);

  // From 1,000,000 up a bitrate is shown in Mbps with one decimal. Below that it is rounded to
  // whole kbps, so 999,999 reads as 1000 kbps and not as 1.0 Mbps. Whole numbers keep their
  // decimal, as in Quality 1.0.
  const std::vector<std::pair<VideoStreamRateControl, std::string>> rates = {
      {VideoStreamRateControl::quality(0.6), "Quality 0.6"},
      {VideoStreamRateControl::quality(1), "Quality 1.0"},
      {VideoStreamRateControl::bitrate(2500000), "Bitrate 2.5 Mbps"},
      {VideoStreamRateControl::bitrate(1000000), "Bitrate 1.0 Mbps"},
      {VideoStreamRateControl::bitrate(999999), "Bitrate 1000 kbps"},
      {VideoStreamRateControl::bitrate(800000), "Bitrate 800 kbps"},
      {VideoStreamRateControl::automatic(), "Automatic"},
  };
  for (const auto& [rate, text] : rates) EXPECT_EQ(rate.description(), text);

  // The two empty options are the scale, shown as nil, and the key frame rate, which turns into
  // its default of 4.0.
  auto frontEnd = VideoStreamConfiguration::make(VideoStreamFormat::minicap(), 30, VideoStreamRateControl::quality(0.6),
                                                 std::nullopt, std::nullopt, DisplaySelection::active());
  EXPECT_EQ(frontEnd.description(),
            "Format Minicap | FPS 30 | Rate Control Quality 0.6 | Scale nil | Key frame rate 4.0 | Display active");
  // A missing frame rate stays nil in the text, while a missing rate control becomes Automatic.
  auto other = VideoStreamConfiguration::make(
      VideoStreamFormat::compressedVideo(VideoStreamCodec::hevc, VideoStreamTransport::mpegts), std::nullopt,
      std::nullopt, 0.5, 2.0, DisplaySelection::configuration(7));
  EXPECT_EQ(other.description(),
            "Format hevc over mpegts | FPS nil | Rate Control Automatic | Scale 0.5 | Key frame rate 2.0 | Display "
            "configuration 7");
}

TEST(VideoStreamConfigurationTests, DefaultsEqualityAndHashing) {
  auto a = VideoStreamConfiguration::make(VideoStreamFormat::bgra(), std::nullopt, std::nullopt, std::nullopt,
                                          std::nullopt, DisplaySelection::main());
  EXPECT_EQ(a.rateControl(), VideoStreamRateControl::automatic());
  EXPECT_EQ(a.keyFrameRate(), 4.0);
  EXPECT_FALSE(a.framesPerSecond());
  EXPECT_FALSE(a.scaleFactor());
  // Leaving the options out one by one has to equal passing a default set of options, so the
  // defaults of both ways must agree.
  EXPECT_EQ(a, VideoStreamConfiguration::make(VideoStreamFormat::bgra(), VideoEncodeOptions::make(),
                                              DisplaySelection::main()));

  // The copy is independent: changing its display leaves `a` as it was, and that one field is
  // enough to make the two unequal.
  auto b = a;
  b.display = DisplaySelection::display("A1");
  EXPECT_NE(a, b);
  // The second `a` has to fall together with the first, which needs equal values to hash alike.
  // Only `a` and `b` remain.
  std::unordered_set<VideoStreamConfiguration> set = {a, b, a};
  EXPECT_EQ(set.size(), 2u);
  // The kind of rate control takes part in the comparison, so the same number 1 as quality and as
  // bitrate differs.
  EXPECT_NE(VideoStreamRateControl::quality(1), VideoStreamRateControl::bitrate(1));
}

TEST(FrameWriterSelectionTests, WritersForEachFormat) {
  auto minicap = VideoStreamFormat::minicap();
  auto first = minicap.frameWriters();
  // Each call has to make a new writer. A Minicap writer remembers whether its banner is out, so a
  // shared one would leave a second stream without a banner.
  auto second = minicap.frameWriters();
  ASSERT_TRUE(std::dynamic_pointer_cast<MinicapFrameWriter>(first.frameWriter));
  EXPECT_NE(first.frameWriter, second.frameWriter);
  EXPECT_FALSE(first.timedMetadataWriter);

  for (auto transport : {VideoStreamTransport::mpegts, VideoStreamTransport::fmp4}) {
    auto writers = VideoStreamFormat::compressedVideo(VideoStreamCodec::hevc, transport).frameWriters();
    ASSERT_TRUE(writers.timedMetadataWriter);
    // Frames and chapters go into one stream, so both pointers must lead to the same object. They
    // have different static types, and casting to void* gives the address of the complete object,
    // which can be compared.
    EXPECT_EQ(dynamic_cast<void*>(writers.frameWriter.get()), dynamic_cast<void*>(writers.timedMetadataWriter.get()));
  }
  // These formats have no place for chapters, so the metadata writer is empty while the frame
  // writer is still there.
  for (auto format : {VideoStreamFormat::compressedVideo(VideoStreamCodec::h264, VideoStreamTransport::annexB),
                      VideoStreamFormat::mjpeg(MJPEGEncoderSelection::allowSoftware),
                      VideoStreamFormat::mjpeg(MJPEGEncoderSelection::requireHardware), VideoStreamFormat::bgra()}) {
    auto writers = format.frameWriters();
    EXPECT_TRUE(writers.frameWriter) << format.description();
    EXPECT_FALSE(writers.timedMetadataWriter) << format.description();
  }
}

}  // namespace
