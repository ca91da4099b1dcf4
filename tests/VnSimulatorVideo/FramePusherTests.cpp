/*
 * Pushes frames, encoded samples and chapter texts through the encoding classes and reads the
 * result back from in-memory recorders. Pixel buffers go into a pusher, which scales or encodes
 * them and hands bytes to a RecordingConsumer; a RecordingLogger keeps the lines logged on the
 * way. The tests then walk those bytes as minicap frames or fMP4 boxes. The later tests run two
 * threads through one shared writer and output, and check that order and framing survive. A pusher
 * needs setup before frames and completeFrames before its output is read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "VnControlCore/Async/Clock.h"
#include "VnSimulatorVideo/Encoding/BitmapFramePusher.h"
#include "VnSimulatorVideo/Encoding/EncodedSampleConsumer.h"
#include "VnSimulatorVideo/Encoding/FramePusherPool.h"
#include "VnSimulatorVideo/Encoding/TimedMetadataConsumer.h"
#include "VnSimulatorVideo/Encoding/VideoToolboxFramePusher.h"
#include "VnSimulatorVideo/Encoding/VideoToolboxFramePusherError.h"
#include "VnVideoCore/Writers/FMP4FrameWriter.h"
#include "VnVideoCore/Writers/MinicapFrameWriter.h"
#include "tests/VnVideoCore/Fixtures.h"
#include "tests/support/Eventually.h"
#include "tests/support/Jpeg.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"

namespace {

namespace cv = vnp::cv;
using vn::testing::RecordingConsumer;
using vn::testing::RecordingLogger;

// The pixels are never filled in, as the tests here look at sizes, pointers and framing only. A
// failed create is recorded with EXPECT, since ASSERT macros cannot be used in a function that
// returns a value.
std::shared_ptr<cv::PixelBuffer> frame(std::size_t width, std::size_t height,
                                       cv::OSType format = cv::kPixelFormatType_32BGRA) {
  std::shared_ptr<cv::PixelBuffer> buffer;
  EXPECT_EQ(cv::PixelBuffer::create(width, height, format, nullptr, &buffer), cv::kReturnSuccess);
  return buffer;
}

// The caller must make sure four bytes exist from the given position. The top byte is cast before
// the shift because a value of 0x80 or more, moved up 24 bits, does not fit a signed int. Bytes 0,
// 0, 1, 2 give 258.
std::uint32_t bigEndian32(const vn::Bytes& bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
}

std::uint32_t littleEndian32(const vn::Bytes& bytes, std::size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

// Every instance has its own sink and logger, so a test can take the front of the log as the first
// line of its own setup.
struct MinicapPusher {
  std::shared_ptr<RecordingConsumer> sink = std::make_shared<RecordingConsumer>();
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::shared_ptr<vn::VideoToolboxFramePusher> pusher;

  explicit MinicapPusher(std::optional<double> scale = std::nullopt) {
    vn::VideoToolboxEncoderSettings settings{vn::VideoStreamFormat::minicap(), vn::VideoStreamRateControl::quality(0.6),
                                             4.0, vn::VideoStreamCadence::lazy(), vn::VideoEncodeSink::live};
    auto consumer =
        std::make_shared<vn::DataConsumerEncodedSampleConsumer>(sink, std::make_shared<vn::MinicapFrameWriter>());
    // The stats recorder writes to the same logger as the pusher, so their lines share one list.
    pusher = std::make_shared<vn::VideoToolboxFramePusher>(
        settings, scale, vnp::cm::kVideoCodecType_JPEG, consumer, logger,
        std::make_shared<vn::EncoderStatsRecorder>(logger, std::chrono::seconds(5)));
  }
};

TEST(VideoToolboxFramePusherTests, MinicapFramesAreJpegsOfTheEvenOutputSize) {
  MinicapPusher minicap;
  // An odd width of 63 goes up to 64, while 34 is even already and stays. The frames pushed below
  // keep the 63-pixel input size.
  minicap.pusher->setup({63, 34, cv::kPixelFormatType_32BGRA}, {});
  EXPECT_EQ(minicap.pusher->outputWidth(), 64);
  for (std::uint64_t number = 0; number < 3; ++number) {
    minicap.pusher->writeEncodedFrame(frame(63, 34), number, vn::seconds(vn::continuousClock()->now()), 0, false,
                                      vn::FrameReadVerdict::settled());
  }
  // The sink is read only after this call, by which time all three frames must have arrived.
  minicap.pusher->completeFrames();
  const vn::Bytes bytes = minicap.sink->bytes();
  // Stops here on short output, because the header fields below are read without a bounds check.
  ASSERT_GE(bytes.size(), 24u);
  EXPECT_EQ(littleEndian32(bytes, 6), 64u);
  EXPECT_EQ(littleEndian32(bytes, 10), 34u);
  // After the 24-byte header each frame is a four-byte little-endian length followed by that many
  // JPEG bytes, so the next frame starts 4 + length further on.
  std::size_t at = 24;
  int frames = 0;
  while (at + 4 <= bytes.size()) {
    const std::uint32_t length = littleEndian32(bytes, at);
    auto image = vn::testing::decodeJpeg({bytes.data() + at + 4, length});
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 64);
    EXPECT_EQ(image->height, 34);
    at += 4 + length;
    ++frames;
  }
  EXPECT_EQ(frames, 3);
  EXPECT_EQ(minicap.pusher->currentStats()->writeCount, 3u);
  EXPECT_EQ(minicap.logger->messages().front(),
            "Created BGRA→NV12 conversion pipeline at w=64/h=34 (GPU via VTPixelTransferSession)");
  minicap.pusher->tearDown();
  // Once torn down, the pusher reports a late frame by throwing instead of dropping it quietly.
  EXPECT_THROW(minicap.pusher->writeEncodedFrame(frame(63, 34), 3, 0, 0, false, vn::FrameReadVerdict::settled()),
               vn::VideoToolboxFramePusherError);
}

TEST(VideoToolboxFramePusherTests, ScalingIsLoggedOnlyWhenItApplies) {
  MinicapPusher scaled(0.5);
  scaled.pusher->setup({1179, 2556, cv::kPixelFormatType_32BGRA}, {});
  // Half of 1179 is 589.5, which ends up as the even 590; half of 2556 is exactly 1278.
  EXPECT_EQ(scaled.logger->messages().front(), "Applying 0.5 scale from w=1179/h=2556 to output w=590/h=1278");
  // A factor of 1 changes nothing, and zero or negative factors count as no scale at all, so the
  // first line logged must be about something else.
  for (double factor : {1.0, 0.0, -1.0}) {
    MinicapPusher unscaled(factor);
    unscaled.pusher->setup({64, 64, cv::kPixelFormatType_32BGRA}, {});
    EXPECT_FALSE(unscaled.logger->messages().front().starts_with("Applying"));
  }
}

TEST(VideoToolboxFramePusherTests, MinicapRequiresHardwareAndSizesMustFit) {
  // The variable belongs to the whole process, so it is set for this one setup and removed before
  // the next pusher is tried.
  setenv("VNSIM_VT_HARDWARE", "0", 1);
  MinicapPusher refused;
  try {
    refused.pusher->setup({64, 64, cv::kPixelFormatType_32BGRA}, {});
    ADD_FAILURE() << "setup succeeded";
  } catch (const vn::VideoToolboxFramePusherError& error) {
    EXPECT_EQ(error.description(), "Failed to start Compression Session -12908");
  }
  unsetenv("VNSIM_VT_HARDWARE");

  MinicapPusher huge;
  try {
    // The inset is 2^64 − 6. Added to 64 in unsigned 64-bit arithmetic it would wrap round to 58,
    // an ordinary-looking size, yet setup must fail.
    huge.pusher->setup({64, 64, cv::kPixelFormatType_32BGRA}, {~0ull - 5, 0, 0, 0});
    ADD_FAILURE() << "setup succeeded";
  } catch (const vn::VideoToolboxFramePusherError& error) {
    EXPECT_EQ(error.description(), "Failed to start Compression Session -12902");
  }
  // 64 × 1e-9 is far less than one pixel, so there is no picture to encode.
  MinicapPusher tiny(1e-9);
  EXPECT_THROW(tiny.pusher->setup({64, 64, cv::kPixelFormatType_32BGRA}, {}), vn::VideoToolboxFramePusherError);
}

TEST(BitmapFramePusherTests, WritesTheScaledBuffersBytesOrDropsTheFrame) {
  auto sink = std::make_shared<RecordingConsumer>();
  auto logger = std::make_shared<RecordingLogger>();
  vn::BitmapFramePusher half(sink, 0.5, logger);
  half.setup({1170, 2532, cv::kPixelFormatType_32BGRA}, {});
  half.writeEncodedFrame(frame(1170, 2532), 0, 0, 0, true, vn::FrameReadVerdict::settled());
  ASSERT_EQ(sink->chunks().size(), 1u);
  // Half of 1170 × 2532 is 585 × 1266 at 4 bytes a pixel, with no padding at the row ends.
  EXPECT_EQ(sink->chunks()[0].bytes.size(), 585u * 4 * 1266);

  // A planar buffer reaches a pusher set up for BGRA. The frame is lost with one log line, the
  // caller sees no exception, and the sink still holds only the first chunk.
  half.writeEncodedFrame(frame(8, 8, cv::kPixelFormatType_420YpCbCr8BiPlanarVideoRange), 1, 0, 0, false,
                         vn::FrameReadVerdict::settled());
  EXPECT_EQ(sink->chunks().size(), 1u);
  EXPECT_EQ(logger->messages(), std::vector<std::string>{"Dropped a BGRA frame that could not be scaled: -12905"});

  auto whole = std::make_shared<RecordingConsumer>();
  vn::BitmapFramePusher unscaled(whole, std::nullopt, logger);
  unscaled.setup({16, 16, cv::kPixelFormatType_32BGRA}, {});
  auto input = frame(16, 16);
  unscaled.writeEncodedFrame(input, 0, 0, 0, false, vn::FrameReadVerdict::settled());
  input->lockBaseAddress(cv::kPixelBufferLock_ReadOnly);
  // Equal addresses show that without a scale the input buffer's own memory goes to the consumer.
  // The lock is held because a base address is only valid while the buffer is locked.
  EXPECT_EQ(whole->chunks().at(0).pointer, input->baseAddress());
  input->unlockBaseAddress(cv::kPixelBufferLock_ReadOnly);
  EXPECT_EQ(whole->chunks().at(0).bytes.size(), input->dataSize());
}

// The pixel format is part of the key: a planar source of the same size finds nothing and leaves
// the entry in place. A take hands the pusher over, so a second one for the same source gets null.
TEST(FramePusherPoolTests, TakeRemovesOncePerSource) {
  vn::FramePusherPool pool;
  const vn::VideoFrameSource bgra{64, 64, cv::kPixelFormatType_32BGRA};
  const vn::VideoFrameSource planar{64, 64, cv::kPixelFormatType_420YpCbCr8BiPlanarVideoRange};
  auto pusher = std::make_shared<vn::BitmapFramePusher>(std::make_shared<vn::NullDataConsumer>(), std::nullopt,
                                                        std::make_shared<RecordingLogger>());
  EXPECT_EQ(pool.insert(bgra, pusher), nullptr);
  EXPECT_EQ(pool.take(planar), nullptr);
  EXPECT_EQ(pool.pushers.size(), 1u);
  EXPECT_EQ(pool.take(bgra), pusher);
  EXPECT_EQ(pool.take(bgra), nullptr);
  EXPECT_EQ(bgra.description(), "64x64 BGRA");
}

TEST(TimedMetadataConsumerTests, ATransportWithoutAWriterDropsTextsWithALine) {
  auto logger = std::make_shared<RecordingLogger>();
  vn::TransportTimedMetadataConsumer annexB(
      std::make_shared<vn::VideoStreamOutput>(std::make_shared<vn::NullDataConsumer>()), nullptr);
  annexB.writeTimedMetadata("Chapter 1", *logger);
  EXPECT_EQ(logger->messages(),
            std::vector<std::string>{"writeTimedMetadata: not supported for this transport, dropping"});
}

// Frames from an encoder thread and chapter texts from the stream meet in one fMP4 writer: with
// the shared turn every write is whole boxes and the fragments keep their order.
TEST(TimedMetadataConsumerTests, FramesAndTextsTakeTheWritersTurnInOrder) {
  auto sink = std::make_shared<RecordingConsumer>();
  auto logger = std::make_shared<RecordingLogger>();
  // Both consumers below must receive this same writer and the same output, or the two threads
  // would have nothing to take turns on.
  auto writer = std::make_shared<vn::FMP4FrameWriter>(vn::VideoStreamCodec::h264);
  auto output = std::make_shared<vn::VideoStreamOutput>(sink);
  vn::DataConsumerEncodedSampleConsumer frames(output, writer);
  vn::TransportTimedMetadataConsumer texts(output, writer);
  auto description = vnp::cm::FormatDescription::makeVideo(vnp::cm::kVideoCodecType_H264, {64, 48},
                                                           {{0x67, 0x64, 0, 0x0A}, {0x68, 0xEB}});
  constexpr int kCount = 300;
  std::thread encoder([&] {
    for (int index = 0; index < kCount; ++index) {
      auto sample = vn::testing::sample({.ranges = {{0, 0, 0, 1, 0x65}},
                                         .description = description,
                                         .keyFrame = index == 0,
                                         .seconds = index / 30.0,
                                         .durationSeconds = 1.0 / 30});
      EXPECT_TRUE(frames.consume(*sample, *logger));
    }
  });
  for (int index = 0; index < kCount; ++index) texts.writeTimedMetadata("Chapter " + std::to_string(index), *logger);
  encoder.join();

  // Fragments are expected to be numbered from 1 without gaps, across all chunks in the order they
  // reached the sink.
  std::uint32_t sequence = 0;
  for (const auto& chunk : sink->chunks()) {
    const vn::Bytes& bytes = chunk.bytes;
    std::size_t at = 0;
    while (at + 8 <= bytes.size()) {
      const std::uint32_t size = bigEndian32(bytes, at);
      const std::string type(bytes.begin() + at + 4, bytes.begin() + at + 8);
      // In an mfhd box the sequence number comes after the 8-byte box header and 4 bytes of
      // version and flags, hence the offset of 12.
      if (type == "mfhd") EXPECT_EQ(bigEndian32(bytes, at + 12), ++sequence);
      // Into the fragment's boxes; over every other box whole (mdat's size counts its sample).
      at += type == "moof" || type == "traf" ? 8 : size;
    }
    // A chunk that ended inside a box would leave the position short of its end or past it.
    EXPECT_EQ(at, bytes.size());
  }
  // One fragment per frame: the 300 texts add none of their own.
  EXPECT_EQ(sequence, static_cast<std::uint32_t>(kCount));
}

// A sink whose first write waits until the test lets it go.
class HeldSink final : public RecordingConsumer {
 public:
  // Signalled from inside the first write, before it waits on the mutex, so the test knows that
  // the write has reached the sink.
  vn::AsyncEvent<> entered;
  std::mutex hold;

  void consumeGathered(std::span<const vn::ByteView> pieces) override {
    // The exchange lets exactly one caller see false and wait; later writes go straight on to be
    // recorded.
    if (!first_.exchange(true)) {
      entered.happen();
      std::lock_guard waiting(hold);
    }
    RecordingConsumer::consumeGathered(pieces);
  }

 private:
  // False until a write has arrived, true from then on.
  std::atomic<bool> first_{false};
};

// Counts the frames it has framed.
class CountingWriter final : public vn::EncodedFrameWriter {
 public:
  std::atomic<int> framed{0};
  void write(vnp::cm::SampleBuffer& sample, vn::DataConsumer& consumer, vn::ControlCoreLogger& logger) override {
    minicap_.write(sample, consumer, logger);
    // Counted after the wrapped writer has returned, so a count of 2 means that the second frame
    // is completely framed.
    ++framed;
  }

 private:
  vn::MinicapFrameWriter minicap_;
};

// A reader that stalls holds back the write that waits for it, not the writer framing the next
// frame; the frames still reach it in order, the JPEG bytes where the encoder left them.
TEST(VideoStreamOutputTests, ASlowSinkHoldsBackItsWriteAndNotTheNextFraming) {
  auto sink = std::make_shared<HeldSink>();
  auto logger = std::make_shared<RecordingLogger>();
  auto writer = std::make_shared<CountingWriter>();
  vn::DataConsumerEncodedSampleConsumer frames(std::make_shared<vn::VideoStreamOutput>(sink), writer);
  const auto description = vn::testing::jpegDescription(4, 4);
  auto first = vn::testing::sample({.ranges = {{0xFF, 0xD8, 1, 0xFF, 0xD9}}, .description = description});
  auto second = vn::testing::sample({.ranges = {{0xFF, 0xD8, 2, 0xFF, 0xD9}}, .description = description});

  // Taken before the thread starts, so that the first write is certain to find the mutex held.
  std::unique_lock stalled(sink->hold);
  std::thread slow([&] { EXPECT_TRUE(frames.consume(*first, *logger)); });
  // The second thread starts only once the first write is inside the sink, which fixes the order
  // of the two frames.
  vn::testing::runTask(sink->entered.wait(10, "the first write"));
  std::thread next([&] { EXPECT_TRUE(frames.consume(*second, *logger)); });
  EXPECT_TRUE(vn::testing::eventually([&] { return writer->framed == 2; }))
      << "the second frame was framed while the first one's write waited";
  // Must come before the joins: the slow thread is waiting for this mutex, and joining it first
  // would never return.
  stalled.unlock();
  slow.join();
  next.join();

  const auto chunks = sink->chunks();
  ASSERT_EQ(chunks.size(), 2u);
  std::uint8_t* data = nullptr;
  first->dataBuffer()->getDataPointer(0, nullptr, nullptr, &data);
  EXPECT_EQ(chunks[0].piecePointers.back(), data) << "the JPEG was not copied";
  // The third JPEG byte tells the samples apart. The first chunk has the 24-byte header and 4
  // length bytes before the JPEG, so it sits at index 30; the second chunk has only the length, so
  // index 6.
  EXPECT_EQ(chunks[0].bytes[24 + 4 + 2], 1);
  EXPECT_EQ(chunks[1].bytes[4 + 2], 2);
}

}  // namespace
