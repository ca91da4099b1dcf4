/*
 * Covers the three writers that need no parameter sets: Minicap, MJPEG and BGRA. Minicap puts a
 * banner before its first sample and a 4-byte little-endian length before each frame, so its tests
 * follow one writer through several writes. MJPEG passes images through unframed, and BGRA hands
 * over the locked pixel memory in one piece. Besides the bytes, the tests compare pointers, to see
 * that frame data was not copied, and the case of the error raised.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "VnVideoCore/Writers/BGRAFrameWriter.h"
#include "VnVideoCore/Writers/EncodedFrameWriterError.h"
#include "VnVideoCore/Writers/MJPEGFrameWriter.h"
#include "VnVideoCore/Writers/MinicapFrameWriter.h"
#include "tests/VnVideoCore/Fixtures.h"
#include "tests/support/Thrown.h"

namespace {

using vn::testing::thrown;

using namespace vn;
using namespace vn::testing;
using Case = EncodedFrameWriterError::Case;

// Minicap lengths are little-endian whatever the host's byte order: 5 gives 05 00 00 00.
Bytes le32(std::uint32_t v) {
  return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

// The process ID of the running test goes in, because the writer under test runs in the same
// process and puts that ID into its banner.
Bytes bannerOf(std::uint32_t width, std::uint32_t height) {
  auto banner = MinicapFrameWriter::banner(static_cast<std::uint32_t>(getpid()), width, height);
  return Bytes(banner.begin(), banner.end());
}

// The index of the case of the error a write raises.
template <typename F>
std::size_t errorCaseOf(F&& f) {
  // Compares only which case an error is, so a test need not know the details the case carries.
  return thrown<EncodedFrameWriterError>(f).value().index();
}

template <typename C>
std::size_t caseIndex() {
  // Builds a default value of the case, puts it into the variant and takes its index, so the
  // number follows the variant when its cases are reordered.
  return Case(C{}).index();
}

struct MinicapTests : ::testing::Test {
  RecordingConsumer consumer;
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  MinicapFrameWriter writer;
};

TEST_F(MinicapTests, BannerLayout) {
  auto banner = MinicapFrameWriter::banner(4242, 1170, 2532);
  // Version 1, then the banner's own size, 0x18 = 24. Numbers are little-endian: 4242 is 0x1092,
  // 1170 is 0x0492 and 2532 is 0x09E4. Width and height come twice, and two zero bytes end the
  // banner.
  EXPECT_EQ(Bytes(banner.begin(), banner.end()),
            (Bytes{0x01, 0x18, 0x92, 0x10, 0x00, 0x00, 0x92, 0x04, 0x00, 0x00, 0xE4, 0x09,
                   0x00, 0x00, 0x92, 0x04, 0x00, 0x00, 0xE4, 0x09, 0x00, 0x00, 0x00, 0x00}));
}

TEST_F(MinicapTests, OneBannerFromTheFirstFrameThenLengthPrefixedFrames) {
  writer.write(*sample({.ranges = {{0xFF, 0xD8, 0xAA}}, .description = jpegDescription(100, 200)}), consumer, *logger);
  // The second frame has other dimensions, yet the stream goes on without a second banner.
  writer.write(*sample({.ranges = {{0xFF, 0xD8}}, .description = jpegDescription(200, 100)}), consumer, *logger);
  Bytes expected = bannerOf(100, 200);
  for (const Bytes& part : {le32(3), Bytes{0xFF, 0xD8, 0xAA}, le32(2), Bytes{0xFF, 0xD8}}) {
    expected.insert(expected.end(), part.begin(), part.end());
  }
  EXPECT_EQ(consumer.bytes(), expected);
}

TEST_F(MinicapTests, AFrameIsOneGatheredWriteWithTheJPEGWhereItLies) {
  auto s = sample({.ranges = {{1, 2, 3}, {4, 5}}, .description = jpegDescription(8, 8)});
  // The same sample is written twice so that the second chunk shows a frame without the banner:
  // the length and the two ranges.
  writer.write(*s, consumer, *logger);
  writer.write(*s, consumer, *logger);
  const auto chunks = consumer.chunks();
  ASSERT_EQ(chunks.size(), 2u);  // the banner rides with the first frame
  Bytes first = bannerOf(8, 8);
  for (const Bytes& part : {le32(5), Bytes{1, 2, 3, 4, 5}}) first.insert(first.end(), part.begin(), part.end());
  EXPECT_EQ(chunks[0].bytes, first);
  std::uint8_t* range1 = nullptr;
  std::uint8_t* range2 = nullptr;
  s->dataBuffer()->getDataPointer(0, nullptr, nullptr, &range1);
  s->dataBuffer()->getDataPointer(3, nullptr, nullptr, &range2);
  ASSERT_EQ(chunks[1].piecePointers.size(), 3u);  // length, two ranges
  EXPECT_EQ(chunks[1].piecePointers[1], range1);
  EXPECT_EQ(chunks[1].piecePointers[2], range2);
}

TEST_F(MinicapTests, StreamNeverStartsWithAFrame) {
  // The banner needs the dimensions from the description, so a first frame without one is refused.
  // Nothing is written and the header stays due, which lets the next frame with a description
  // start the stream.
  EXPECT_EQ(errorCaseOf([&] { writer.write(*sample({.ranges = {{7}}}), consumer, *logger); }),
            caseIndex<EncodedFrameWriterError::FailedToGetFormatDescription>());
  EXPECT_TRUE(consumer.chunks().empty());
  EXPECT_FALSE(writer.hasWrittenHeader());
  writer.write(*sample({.ranges = {{8}}, .description = jpegDescription(2, 3)}), consumer, *logger);
  // Once the banner is out, a frame without a description is fine.
  writer.write(*sample({.ranges = {{9}}}), consumer, *logger);
  Bytes expected = bannerOf(2, 3);
  for (const Bytes& part : {le32(1), Bytes{8}, le32(1), Bytes{9}}) {
    expected.insert(expected.end(), part.begin(), part.end());
  }
  EXPECT_EQ(consumer.bytes(), expected);
}

TEST_F(MinicapTests, EmptyFrameIsRefused) {
  writer.write(*sample({.ranges = {{1}}, .description = jpegDescription(2, 2)}), consumer, *logger);
  // Counted after a good frame, so the refusal is known to leave out the length prefix as well as
  // the data.
  auto before = consumer.chunks().size();
  EXPECT_EQ(errorCaseOf([&] { writer.write(*sample({.description = jpegDescription(2, 2)}), consumer, *logger); }),
            caseIndex<EncodedFrameWriterError::EmptyFrame>());
  EXPECT_EQ(consumer.chunks().size(), before);
}

TEST_F(MinicapTests, BlockBufferWriteIsAFrameWithoutBanner) {
  // The overload for a bare block buffer writes length and data only and does not mark the header
  // as written. The sample written afterwards therefore still begins with the 24-byte banner.
  writer.write(*blockBuffer({{5, 6}}), consumer, *logger);
  EXPECT_EQ(consumer.bytes(), (Bytes{2, 0, 0, 0, 5, 6}));
  EXPECT_FALSE(writer.hasWrittenHeader());
  consumer.clear();
  writer.write(*sample({.ranges = {{7}}, .description = jpegDescription(1, 1)}), consumer, *logger);
  Bytes written = consumer.bytes();
  EXPECT_EQ(Bytes(written.begin(), written.begin() + 24), bannerOf(1, 1));
}

TEST(MJPEGTests, ImagesBackToBackAsEncoded) {
  RecordingConsumer consumer;
  auto logger = std::make_shared<RecordingLogger>();
  MJPEGFrameWriter writer;
  // Two ranges of one image arrive as one chunk, and samples and bare block buffers give the same
  // plain bytes, with no length or separator between images.
  writer.write(*sample({.ranges = {{0xFF, 0xD8}, {0xFF, 0xD9}}}), consumer, *logger);
  writer.write(*blockBuffer({{0xFF, 0xD8, 0xFF, 0xD9}}), consumer, *logger);
  EXPECT_EQ(consumer.bytes(), (Bytes{0xFF, 0xD8, 0xFF, 0xD9, 0xFF, 0xD8, 0xFF, 0xD9}));
  EXPECT_EQ(consumer.chunks().size(), 2u);
  EXPECT_EQ(errorCaseOf([&] { writer.write(*sample({.hasDataBuffer = false}), consumer, *logger); }),
            caseIndex<EncodedFrameWriterError::FailedToGetDataBuffer>());
}

TEST(BGRATests, WholePaddedMemoryInOneUncopiedWriteAndUnlocked) {
  std::shared_ptr<vnp::cv::PixelBuffer> pixels;
  // Four pixels of 4 bytes need 16 bytes a row, which the alignment rounds up to 32. Two rows make
  // 64 bytes, so byte 63 lies in the padding of the last row and shows that padding is written
  // too.
  vnp::cf::Dict attributes{{vnp::cv::kPixelBufferBytesPerRowAlignmentKey, 32}};
  ASSERT_EQ(vnp::cv::PixelBuffer::create(4, 2, vnp::cv::kPixelFormatType_32BGRA, &attributes, &pixels), 0);
  ASSERT_EQ(pixels->bytesPerRow(), 32u);
  // The base address is used only between lock and unlock. `base` is kept afterwards merely to be
  // compared with the pointer the consumer saw.
  pixels->lockBaseAddress(0);
  std::uint8_t* base = pixels->baseAddress();
  base[0] = 0x11;
  base[63] = 0x22;
  pixels->unlockBaseAddress(0);

  std::shared_ptr<vnp::cm::SampleBuffer> s;
  vnp::cm::SampleBuffer::createReadyWithImageBuffer(pixels, nullptr, {}, &s);
  RecordingConsumer consumer;
  auto logger = std::make_shared<RecordingLogger>();
  BGRAFrameWriter().write(*s, consumer, *logger);
  ASSERT_EQ(consumer.chunks().size(), 1u);
  EXPECT_EQ(consumer.chunks()[0].bytes.size(), 64u);
  EXPECT_EQ(consumer.chunks()[0].pointer, base);
  EXPECT_EQ(consumer.chunks()[0].bytes.front(), 0x11);
  EXPECT_EQ(consumer.chunks()[0].bytes.back(), 0x22);
  EXPECT_FALSE(pixels->isLocked());

  // A sample that holds a block buffer and no image is reported as lacking its data buffer.
  EXPECT_EQ(errorCaseOf([&] { BGRAFrameWriter().write(*sample({.ranges = {{1}}}), consumer, *logger); }),
            caseIndex<EncodedFrameWriterError::FailedToGetDataBuffer>());
}

TEST(BGRATests, UnlocksWhenTheSinkThrows) {
  // Fails inside the write, while the pixels are locked. The exception has to reach the caller,
  // and the lock has to be released on that way too.
  struct ThrowingConsumer : RecordingConsumer {
    void consumeData(vn::ByteView) override { throw std::runtime_error("sink failed"); }
  } consumer;
  std::shared_ptr<vnp::cv::PixelBuffer> pixels;
  vnp::cv::PixelBuffer::create(2, 2, vnp::cv::kPixelFormatType_32BGRA, nullptr, &pixels);
  EXPECT_THROW(BGRAFrameWriter().write(*pixels, consumer), std::runtime_error);
  EXPECT_FALSE(pixels->isLocked());
}

}  // namespace
