/*
 * Feeds length-prefixed H.264 samples to the Annex-B writer and compares the bytes that reach the
 * recording consumer. GoogleTest builds a new fixture for each test, so the writer and the
 * recorded chunks start fresh. A good sample must arrive as one chunk, and a sample that throws
 * must leave no chunk behind.
 */
#include <gtest/gtest.h>

#include "VnVideoCore/Writers/AnnexBFrameWriter.h"
#include "VnVideoCore/Writers/EncodedFrameWriterError.h"
#include "tests/VnVideoCore/Fixtures.h"
#include "tests/support/Thrown.h"

namespace {

using vn::testing::thrown;
using namespace vn;
using namespace vn::testing;
namespace cm = vnp::cm;

struct AnnexBTests : ::testing::Test {
  RecordingConsumer consumer;
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  AnnexBFrameWriter writer{VideoStreamCodec::h264};
  // The key-frame test expects all three sets in the output, the non-key test none of them.
  std::shared_ptr<cm::FormatDescription> description =
      cm::FormatDescription::makeVideo(cm::kVideoCodecType_H264, {16, 16}, {{0x67, 0x42}, {}, {0x68, 0xCE}});
};

TEST_F(AnnexBTests, NonKeyFrameIsItsUnitsBehindStartCodesInOneWrite) {
  writer.write(
      *sample({.ranges = {{0, 0, 0, 2, 0x41, 0xAA, 0, 0, 0, 1, 0x41}}, .description = description, .keyFrame = false}),
      consumer, *logger);
  ASSERT_EQ(consumer.chunks().size(), 1u);
  // The prefix 0,0,0,2 becomes 0,0,0,1. The second prefix, a length of 1, already has the bytes of
  // a start code and so looks unchanged.
  EXPECT_EQ(consumer.chunks()[0].bytes, (Bytes{0, 0, 0, 1, 0x41, 0xAA, 0, 0, 0, 1, 0x41}));
}

TEST_F(AnnexBTests, KeyFrameCarriesEveryParameterSetFirst) {
  writer.write(*sample({.ranges = {{0, 0, 0, 1, 0x65}}, .description = description}), consumer, *logger);
  ASSERT_EQ(consumer.chunks().size(), 1u);
  // The empty middle set still gets its start code.
  EXPECT_EQ(consumer.chunks()[0].bytes,
            (Bytes{0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65}));
}

TEST_F(AnnexBTests, FailingSampleWritesNothing) {
  struct Case {
    SampleParts parts;
    EncodedFrameWriterError::Case expected;
  };
  // The first case claims 9 bytes where 1 follows; the third leaves the description null.
  const std::vector<Case> cases = {
      {{.ranges = {{0, 0, 0, 9, 0x65}}, .description = description}, EncodedFrameWriterError::MalformedNALUnitLength{}},
      {{.ranges = {{0, 0, 0, 1, 0x65}}, .description = description, .ready = false},
       EncodedFrameWriterError::SampleBufferNotReady{}},
      {{.ranges = {{0, 0, 0, 1, 0x65}}}, EncodedFrameWriterError::FailedToGetFormatDescription{}},
      {{.hasDataBuffer = false, .description = description}, EncodedFrameWriterError::FailedToGetDataBuffer{}},
  };
  for (const auto& c : cases) {
    {
      auto error = thrown<EncodedFrameWriterError>([&] { writer.write(*sample(c.parts), consumer, *logger); });
      // Compares which alternative the error holds, not its contents.
      EXPECT_EQ(error.value().index(), c.expected.index()) << error.description();
    }
  }
  // One consumer serves all the cases, so output from any of them shows up here.
  EXPECT_TRUE(consumer.chunks().empty());
  try {
    writer.write(*sample({.ranges = {{1}}, .ready = false}), consumer, *logger);
  } catch (const EncodedFrameWriterError& error) {
    EXPECT_EQ(error.description(), "Sample Buffer is not ready");
  }
}

}  // namespace
