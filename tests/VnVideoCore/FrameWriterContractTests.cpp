// Every frame writer through the same cases: each frame reaches the sink in one call, and a
// sample that fails writes nothing and leaves the writer as it was, so the stream that follows is
// byte for byte the stream without the failure.
#include <gtest/gtest.h>

#include <functional>

#include "VnVideoCore/Writers/AnnexBFrameWriter.h"
#include "VnVideoCore/Writers/BGRAFrameWriter.h"
#include "VnVideoCore/Writers/EncodedFrameWriterError.h"
#include "VnVideoCore/Writers/FMP4FrameWriter.h"
#include "VnVideoCore/Writers/MJPEGFrameWriter.h"
#include "VnVideoCore/Writers/MPEGTSFrameWriter.h"
#include "VnVideoCore/Writers/MinicapFrameWriter.h"
#include "tests/VnVideoCore/Fixtures.h"
#include "tests/VnVideoCore/ParameterSetFixtures.h"
#include "tests/support/Thrown.h"

namespace {

using namespace vn;
using namespace vn::testing;
namespace cm = vnp::cm;

using SampleMaker = std::function<std::shared_ptr<cm::SampleBuffer>()>;

struct WriterCase {
  std::string name;
  std::function<std::shared_ptr<EncodedFrameWriter>()> make;
  // The good frames, made afresh for every use (the NAL writers rewrite their samples in place).
  std::vector<SampleMaker> frames;
  std::vector<std::pair<std::string, SampleMaker>> failures;
};

std::shared_ptr<cm::FormatDescription> h264(int width = 64, int height = 48) {
  return cm::FormatDescription::makeVideo(cm::kVideoCodecType_H264, {width, height}, {kH264SPS, kH264PPS});
}

// Two NAL units in two ranges, the second range starting inside the first unit.
SampleMaker nalFrame(double seconds, bool keyFrame) {
  return [=] {
    return sample({.ranges = {{0, 0, 0, 3, 0x65, 1}, {2, 0, 0, 0, 1, 0x41}},
                   .description = h264(),
                   .keyFrame = keyFrame,
                   .seconds = seconds,
                   .durationSeconds = 1.0 / 30});
  };
}

SampleMaker jpegFrame(Bytes first, Bytes second) {
  return [=] { return sample({.ranges = {first, second}, .description = jpegDescription(8, 6)}); };
}

SampleMaker bgraFrame(std::uint8_t fill) {
  return [=] {
    std::shared_ptr<vnp::cv::PixelBuffer> pixels;
    vnp::cv::PixelBuffer::create(2, 2, vnp::cv::kPixelFormatType_32BGRA, nullptr, &pixels);
    pixels->lockBaseAddress(0);
    std::fill_n(pixels->baseAddress(), pixels->dataSize(), fill);
    pixels->unlockBaseAddress(0);
    std::shared_ptr<cm::SampleBuffer> s;
    cm::SampleBuffer::createReadyWithImageBuffer(pixels, nullptr, {}, &s);
    return s;
  };
}

// Failures every writer of H.264 and HEVC samples shares.
std::vector<std::pair<std::string, SampleMaker>> nalFailures() {
  return {
      {"no data buffer", [] { return sample({.hasDataBuffer = false, .description = h264()}); }},
      {"data not ready",
       [] {
         return sample({.ranges = {{0, 0, 0, 1, 0x65}}, .description = h264(), .ready = false});
       }},
      {"a key frame without a description",
       [] {
         return sample({.ranges = {{0, 0, 0, 1, 0x65}}});
       }},
  };
}

// Failures of the writers that turn length prefixes into start codes.
std::vector<std::pair<std::string, SampleMaker>> startCodeFailures() {
  auto failures = nalFailures();
  failures.push_back({"a length past the end", [] {
                        return sample({.ranges = {{0, 0, 0, 1, 0x65, 0, 0, 0, 9, 1}}, .description = h264()});
                      }});
  failures.push_back({"a trailing fragment", [] {
                        return sample({.ranges = {{0, 0, 0, 1, 0x65, 0, 0}}, .description = h264()});
                      }});
  return failures;
}

std::vector<WriterCase> writerCases() {
  auto fmp4Failures = nalFailures();
  fmp4Failures.push_back({"a size beyond 16 bits", [] {
                            return sample({.ranges = {{0, 0, 0, 1, 0x65}}, .description = h264(70000, 48)});
                          }});
  const std::vector<SampleMaker> nalFrames = {nalFrame(0, true), nalFrame(1.0 / 30, false)};
  return {
      {"minicap",
       [] { return std::make_shared<MinicapFrameWriter>(); },
       {jpegFrame({0xFF, 0xD8, 1}, {2, 0xFF, 0xD9}), jpegFrame({0xFF, 0xD8}, {3, 0xFF, 0xD9})},
       {{"no data buffer", [] { return sample({.hasDataBuffer = false, .description = jpegDescription(8, 6)}); }},
        {"an empty image", [] { return sample({.description = jpegDescription(8, 6)}); }}}},
      {"MJPEG",
       [] { return std::make_shared<MJPEGFrameWriter>(); },
       {jpegFrame({0xFF, 0xD8, 1}, {2, 0xFF, 0xD9}), jpegFrame({0xFF, 0xD8}, {3, 0xFF, 0xD9})},
       {{"no data buffer", [] { return sample({.hasDataBuffer = false, .description = jpegDescription(8, 6)}); }}}},
      {"BGRA",
       [] { return std::make_shared<BGRAFrameWriter>(); },
       {bgraFrame(0x11), bgraFrame(0x22)},
       {{"no image buffer",
         [] {
           return sample({.ranges = {{1, 2, 3, 4}}});
         }}}},
      {"Annex-B", [] { return std::make_shared<AnnexBFrameWriter>(VideoStreamCodec::h264); }, nalFrames,
       startCodeFailures()},
      {"MPEG-TS", [] { return std::make_shared<MPEGTSFrameWriter>(VideoStreamCodec::h264); }, nalFrames,
       startCodeFailures()},
      {"fMP4", [] { return std::make_shared<FMP4FrameWriter>(VideoStreamCodec::h264); }, nalFrames, fmp4Failures},
  };
}

TEST(FrameWriterContract, AFailedSampleWritesNothingAndTheStreamGoesOnAsIfItNeverCame) {
  auto logger = std::make_shared<RecordingLogger>();
  for (const auto& writerCase : writerCases()) {
    RecordingConsumer expected;
    auto reference = writerCase.make();
    for (const auto& frame : writerCase.frames) reference->write(*frame(), expected, *logger);

    for (const auto& [failureName, failure] : writerCase.failures) {
      SCOPED_TRACE(writerCase.name + ", " + failureName);
      RecordingConsumer consumer;
      auto writer = writerCase.make();
      // Before the first frame (when a stream's start is at stake) and between frames.
      for (const auto& frame : writerCase.frames) {
        const auto written = consumer.chunks().size();
        EXPECT_NO_THROW(thrown<EncodedFrameWriterError>([&] { writer->write(*failure(), consumer, *logger); }));
        EXPECT_EQ(consumer.chunks().size(), written);
        writer->write(*frame(), consumer, *logger);
      }
      EXPECT_EQ(consumer.chunks().size(), writerCase.frames.size());  // one call per frame
      EXPECT_EQ(consumer.bytes(), expected.bytes());
    }
  }
}

}  // namespace
