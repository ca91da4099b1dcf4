/*
 * Exercises the helpers that the frame writers share: the back-pressure check, key frame
 * detection, reading parameter sets, handing over block buffers and turning length prefixes into
 * Annex B start codes. Samples are built from literal byte ranges, so a test decides where one
 * contiguous range ends and the next starts. Output is seen through a recording consumer or, for
 * the start codes, in the sample's own buffer, which is changed in place.
 */
#include <gtest/gtest.h>

#include "VnVideoCore/Writers/AnnexB.h"
#include "VnVideoCore/Writers/EncodedFrameWriter.h"
#include "VnVideoCore/Writers/EncodedFrameWriterError.h"
#include "VnVideoCore/Writers/SampleBufferOperations.h"
#include "tests/VnVideoCore/Fixtures.h"
#include "tests/support/Thrown.h"

namespace {

using vn::testing::thrown;
using namespace vn;
using namespace vn::testing;
namespace cm = vnp::cm;
namespace cf = vnp::cf;

TEST(BackPressureTests, DropsOnlyWhenMoreThanTwoWritesWait) {
  struct Case {
    DataConsumption consumption;
    bool capacity;
  };
  // Two waiting writes still leave room and three do not. A consumer that reports no queue length
  // counts as having room. Each refusal logs one message, and an accepted frame logs none.
  for (const auto& [consumption, capacity] : std::vector<Case>{{DataConsumption::queued(0), true},
                                                               {DataConsumption::queued(2), true},
                                                               {DataConsumption::queued(3), false},
                                                               {DataConsumption::queued(40), false},
                                                               {DataConsumption::synchronous(), true},
                                                               {DataConsumption::unspecified(), true}}) {
    RecordingConsumer consumer(consumption);
    auto logger = std::make_shared<RecordingLogger>();
    EXPECT_EQ(hasCapacityForFrame(consumer, *logger), capacity);
    EXPECT_EQ(logger->messages().size(), capacity ? 0u : 1u);
  }
  RecordingConsumer full(DataConsumption::queued(3));
  auto logger = std::make_shared<RecordingLogger>();
  hasCapacityForFrame(full, *logger);
  EXPECT_EQ(logger->messages().at(0), "Consumer is overflown. Number of unsent frames: 3");
}

TEST(KeyFrameTests, FirstAttachmentDictionaryDecides) {
  struct Case {
    const char* name;
    std::optional<cf::Array> attachments;  // none: never asked for, so created empty per sample
    bool keyFrame;
  };
  // A missing NotSync entry means a key frame, but there has to be a first dictionary to lack it:
  // an empty list, or a list whose first element is no dictionary, gives false.
  const std::vector<Case> cases = {
      {"no attachments", std::nullopt, true},
      {"empty list", cf::Array{}, false},
      {"empty first dictionary", cf::Array{cf::Dict{}}, true},
      {"NotSync true", cf::Array{cf::Dict{{cm::kSampleAttachmentKey_NotSync, true}}}, false},
      {"NotSync false", cf::Array{cf::Dict{{cm::kSampleAttachmentKey_NotSync, false}}}, false},
      {"only the first counts", cf::Array{cf::Dict{}, cf::Dict{{cm::kSampleAttachmentKey_NotSync, true}}}, true},
      {"not dictionaries", cf::Array{cf::Value("x")}, false},
  };
  for (const auto& c : cases) {
    auto s = sample({.ranges = {{1}}});
    // Passing true makes the sample create its attachments, and the assignment then replaces the
    // array inside the sample. Samples without a case value skip this and keep the untouched
    // state.
    if (c.attachments) *s->sampleAttachmentsArray(true) = *c.attachments;
    EXPECT_EQ(isKeyFrame(*s), c.keyFrame) << c.name;
  }
}

TEST(ParameterSetTests, ReadsEachSetInIndexOrder) {
  auto h264 = cm::FormatDescription::makeVideo(cm::kVideoCodecType_H264, {16, 16}, {{0x67, 1, 2}, {0x68, 3}});
  EXPECT_EQ(parameterSets(*h264, VideoStreamCodec::h264), (std::vector<Bytes>{{0x67, 1, 2}, {0x68, 3}}));
  // An empty set keeps its place in the list, so the index of the sets after it does not shift.
  auto withEmpty = cm::FormatDescription::makeVideo(cm::kVideoCodecType_HEVC, {16, 16}, {{0x40}, {}, {0x44}});
  EXPECT_EQ(parameterSets(*withEmpty, VideoStreamCodec::hevc), (std::vector<Bytes>{{0x40}, {}, {0x44}}));
}

TEST(ParameterSetTests, FailedCountCallNamesTheCodec) {
  auto hevc = cm::FormatDescription::makeVideo(cm::kVideoCodecType_HEVC, {16, 16}, {{0x40}});
  {
    // An HEVC description asked for its H.264 sets makes the count call fail, and the error text
    // carries the codec that was asked for and the status code.
    auto error = thrown<EncodedFrameWriterError>([&] { parameterSets(*hevc, VideoStreamCodec::h264); });
    EXPECT_TRUE(std::holds_alternative<EncodedFrameWriterError::FailedToGetParameterSetCount>(error.value()));
    EXPECT_EQ(error.description(),
              "Failed to get H264 parameter set count " + std::to_string(cm::kFormatDescriptionError_InvalidParameter));
  }
}

TEST(BlockBufferTests, WritesEveryContiguousRangeInOneCallWithoutCopying) {
  auto buffer = blockBuffer({{1, 2, 3}, {4, 5}});
  RecordingConsumer consumer;
  writeBlockBuffer(*buffer, consumer);
  ASSERT_EQ(consumer.chunks().size(), 1u);
  std::uint8_t* first = nullptr;
  std::uint8_t* second = nullptr;
  // Offsets 0 and 3 are the starts of the two ranges. Equal pointers show that the consumer got
  // the buffer's own memory, in one call with two pieces.
  buffer->getDataPointer(0, nullptr, nullptr, &first);
  buffer->getDataPointer(3, nullptr, nullptr, &second);
  EXPECT_EQ(consumer.chunks()[0].piecePointers, (std::vector<const std::uint8_t*>{first, second}));
  EXPECT_EQ(consumer.bytes(), (Bytes{1, 2, 3, 4, 5}));

  // A buffer without bytes leads to no call on the consumer at all, not to a call with an empty
  // piece.
  RecordingConsumer none;
  writeBlockBuffer(*vnp::cm::BlockBuffer::createEmpty(), none);
  EXPECT_TRUE(none.chunks().empty());

  // Appending keeps what the vector already holds, here the 9.
  Bytes appended{9};
  appendBytes(*buffer, appended);
  EXPECT_EQ(appended, (Bytes{9, 1, 2, 3, 4, 5}));
}

Bytes dataOf(cm::SampleBuffer& s) {
  Bytes out;
  appendBytes(*s.dataBuffer(), out);
  return out;
}

TEST(StartCodeTests, RewritesLengthPrefixesInPlace) {
  // The prefix of the second unit straddles two ranges.
  auto s = sample({.ranges = {{0, 0, 0, 2, 0xAA, 0xBB, 0, 0}, {0, 1, 0xCC}}});
  AnnexB::replaceLengthPrefixes(*s);
  EXPECT_EQ(dataOf(*s), (Bytes{0, 0, 0, 1, 0xAA, 0xBB, 0, 0, 0, 1, 0xCC}));
  EXPECT_EQ(s->dataBuffer()->rangeCount(), 2u);

  // A buffer without bytes is left as it is, while a sample without a buffer is an error.
  auto empty = sample({});
  AnnexB::replaceLengthPrefixes(*empty);
  EXPECT_EQ(empty->dataBuffer()->dataLength(), 0u);

  auto withoutData = sample({.hasDataBuffer = false});
  EXPECT_THROW(AnnexB::replaceLengthPrefixes(*withoutData), EncodedFrameWriterError);
}

TEST(StartCodeTests, RejectsMalformedPrefixes) {
  struct Case {
    Bytes data;
    std::int64_t offset, length, remaining;
  };
  // In the first two cases the unit at 0 takes 4 + 1 bytes, so the next prefix starts at 5. It is
  // cut short, so the length is reported as 0 and `remaining` counts the fragment. With a whole
  // prefix `remaining` counts only what follows it: 6 - 4 = 2 in the third case.
  const std::vector<Case> cases = {
      {{0, 0, 0, 1, 0xAA, 0x12}, 5, 0, 1},              // 1-byte trailing fragment
      {{0, 0, 0, 1, 0xAA, 0x12, 0x34, 0x56}, 5, 0, 3},  // 3-byte trailing fragment
      {{0, 0, 0, 5, 0xAA, 0xBB}, 0, 5, 2},              // claims more than follows
      {{0, 0, 0, 0, 0xAA}, 0, 0, 1},                    // zero-length unit
  };
  for (const auto& c : cases) {
    // Each case gets its own sample, as the rewrite changes the buffer it is given.
    auto s = sample({.ranges = {c.data}});
    {
      auto error = thrown<EncodedFrameWriterError>([&] { AnnexB::replaceLengthPrefixes(*s); });
      const auto* malformed = std::get_if<EncodedFrameWriterError::MalformedNALUnitLength>(&error.value());
      ASSERT_NE(malformed, nullptr) << error.description();
      EXPECT_EQ(malformed->offset, c.offset);
      EXPECT_EQ(malformed->length, c.length);
      EXPECT_EQ(malformed->remaining, c.remaining);
    }
  }
  auto s = sample({.ranges = {{0, 0, 0, 5, 0xAA, 0xBB}}});
  try {
    AnnexB::replaceLengthPrefixes(*s);
  } catch (const EncodedFrameWriterError& error) {
    EXPECT_STREQ(error.what(), "Malformed AVCC length prefix at offset 0: claims 5 bytes with 2 remaining");
  }
}

}  // namespace
