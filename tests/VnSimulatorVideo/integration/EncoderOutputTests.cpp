// The real encoders in process, through the frame pushers and the stream writers; jpeginfo and
// ffprobe read what comes out.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "VnControlCore/Async/Clock.h"
#include "VnSimulatorVideo/Encoding/EncodedSampleConsumer.h"
#include "VnSimulatorVideo/Encoding/VideoToolboxFramePusher.h"
#include "VnVideoCore/Commands/VideoStreamFormat.h"
#include "VnVideoCore/Writers/EncodedFrameWriter.h"
#include "VnVideoCore/Writers/SampleBufferOperations.h"
#include "tests/VnVideoCore/Fixtures.h"
#include "tests/support/Command.h"
#include "tests/support/Eventually.h"
#include "tests/support/RecordingLogger.h"

namespace {

namespace cv = vnp::cv;
namespace fs = std::filesystem;
using vn::testing::RecordingConsumer;
using vn::testing::RecordingLogger;

// Both sides are multiples of 16, the size of an H.264 macroblock, so the coded picture needs no
// cropping.
constexpr int kWidth = 160;
constexpr int kHeight = 96;

std::shared_ptr<cv::PixelBuffer> picture(int index) { return vn::testing::movingGradient(kWidth, kHeight, index); }

// Keeps every sample and hands it on to the stream's writer.
class SpyingConsumer final : public vn::EncodedSampleConsumer {
 public:
  // next must not be null, since consume calls it without a check.
  explicit SpyingConsumer(std::shared_ptr<vn::EncodedSampleConsumer> next) : next_(std::move(next)) {}
  // Both facts are recorded before the sample is handed on, so the lists grow even when the writer
  // refuses it. The writer's answer goes back to the pusher unchanged.
  bool consume(vnp::cm::SampleBuffer& sample, vn::ControlCoreLogger& logger) override {
    keyFrames.push_back(vn::isKeyFrame(sample));
    formats.push_back(sample.formatDescription());
    return next_->consume(sample, logger);
  }
  // Entry n of this list and of formats describes the same sample, in order of arrival. There is
  // no lock; encode reads both only after the pusher is torn down.
  std::vector<bool> keyFrames;
  std::vector<std::shared_ptr<vnp::cm::FormatDescription>> formats;

 private:
  std::shared_ptr<vn::EncodedSampleConsumer> next_;
};

// What one run of encode leaves behind: the bytes as the stream's writer delivered them, container
// data included, and one entry per sample in the two lists.
struct Encoded {
  vn::Bytes bytes;
  std::vector<bool> keyFrames;
  std::vector<std::shared_ptr<vnp::cm::FormatDescription>> formats;
};

// Runs a complete encoding. Pictures go into the pusher, its samples pass through the spy to the
// writer that belongs to the format, and the writer's bytes collect in the sink. forced holds the
// indexes of pictures to be requested as key frames; an index outside 0 to frames - 1 has no
// effect. The codec must agree with the one named in the format, because the two are passed
// separately.
Encoded encode(vn::VideoStreamFormat format, std::uint32_t codec, int frames, std::vector<int> forced = {}) {
  auto sink = std::make_shared<RecordingConsumer>();
  auto logger = std::make_shared<RecordingLogger>();
  vn::VideoStreamFrameWriters writers = format.frameWriters();
  auto spy = std::make_shared<SpyingConsumer>(
      std::make_shared<vn::DataConsumerEncodedSampleConsumer>(sink, writers.frameWriter));
  vn::VideoToolboxEncoderSettings settings{format, vn::VideoStreamRateControl::quality(0.6), 4.0,
                                           vn::VideoStreamCadence::eager(30), vn::VideoEncodeSink::live};
  auto pusher = std::make_shared<vn::VideoToolboxFramePusher>(
      settings, std::nullopt, codec, spy, logger,
      std::make_shared<vn::EncoderStatsRecorder>(logger, std::chrono::seconds(5)));
  // The size and pixel format announced here have to describe the buffers that picture makes, and
  // setup comes before the first frame.
  pusher->setup({kWidth, kHeight, cv::kPixelFormatType_32BGRA}, {});
  const double start = vn::seconds(vn::continuousClock()->now());
  for (int index = 0; index < frames; ++index) {
    const bool force = std::find(forced.begin(), forced.end(), index) != forced.end();
    // The first picture has no predecessor and passes 0; the later ones pass 1/30, in step with
    // the eager cadence of 30.
    pusher->writeEncodedFrame(picture(index), static_cast<std::uint64_t>(index), start, index == 0 ? 0 : 1.0 / 30,
                              force, vn::FrameReadVerdict::settled());
    // One frame at a time: the encoder may drop frames past three in flight.
    pusher->completeFrames();
  }
  pusher->tearDown();
  // A dropped or failed picture would leave the count short. This expectation does not stop the
  // test, so a caller that indexes the lists has to check their length first.
  EXPECT_EQ(pusher->currentStats()->writeCount, static_cast<std::uint64_t>(frames));
  return {sink->bytes(), spy->keyFrames, spy->formats};
}

// Gives each test a directory for its output. The process id keeps test processes that run at the
// same time apart; tests within one process reuse the name in turn, which works because TearDown
// removes the directory.
class EncoderOutputTests : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ = fs::temp_directory_path() / ("encoder-output-" + std::to_string(getpid()));
    fs::create_directories(directory_);
  }
  void TearDown() override { fs::remove_all(directory_); }

  // Binary mode keeps the bytes as they are. The file is closed when out goes out of scope on
  // return, so a tool started with the returned path finds it complete.
  fs::path save(const std::string& name, const vn::Bytes& bytes) {
    const fs::path path = directory_ / name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  // Runs a shell command and returns its exit code, or -1 when it did not exit by itself, for
  // instance after a signal. Standard output is dropped and the error text goes to a file in the
  // test's directory, which the next run overwrites.
  int run(const std::string& command) {
    const int status = std::system((command + " >/dev/null 2>" + (directory_ / "stderr").string()).c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  fs::path directory_;
};

TEST_F(EncoderOutputTests, MJPEGFramesPassJpeginfoAndFfprobe) {
  const Encoded mjpeg = encode(vn::VideoStreamFormat::mjpeg(vn::MJPEGEncoderSelection::requireHardware),
                               vnp::cm::kVideoCodecType_JPEG, 5);
  const fs::path path = save("stream.mjpeg", mjpeg.bytes);
  // A raw MJPEG stream is just one image after another, so -f mjpeg names the format. With explode
  // the decoder gives up at an error it would otherwise try to hide.
  EXPECT_EQ(run("ffprobe -v error -err_detect explode -f mjpeg -show_frames " + path.string()), 0);
  // The first image alone, for jpeginfo.
  std::size_t end = 2;
  while (end + 1 < mjpeg.bytes.size() && !(mjpeg.bytes[end] == 0xFF && mjpeg.bytes[end + 1] == 0xD9)) ++end;
  // The search began behind the two-byte start marker and stopped at FF D9, the end-of-image
  // marker, which the + 2 includes. Compressed image data writes a plain FF as FF 00, so the pair
  // does not turn up inside it.
  const fs::path first = save("first.jpg", vn::Bytes(mjpeg.bytes.begin(), mjpeg.bytes.begin() + end + 2));
  EXPECT_EQ(run("jpeginfo -c " + first.string()), 0);
}

// name serves as the output file's name and, with its dots replaced, as the test's name. It must
// therefore be unique among the cases, since gtest refuses duplicates.
struct CompressedCase {
  vn::VideoStreamCodec codec;
  vn::VideoStreamTransport transport;
  const char* name;
};

class CompressedOutputTests : public EncoderOutputTests, public ::testing::WithParamInterface<CompressedCase> {};

TEST_P(CompressedOutputTests, SamplesAreLengthPrefixedAndReadersAcceptTheStream) {
  const CompressedCase c = GetParam();
  // The pusher takes a numeric codec type and the format a VideoStreamCodec. Both are derived from
  // the same case here so that they cannot disagree.
  const auto codec =
      c.codec == vn::VideoStreamCodec::h264 ? vnp::cm::kVideoCodecType_H264 : vnp::cm::kVideoCodecType_HEVC;
  const Encoded encoded = encode(vn::VideoStreamFormat::compressedVideo(c.codec, c.transport), codec, 12, {7});
  // The checks below index up to entry 7, so a short list has to end the test here.
  ASSERT_EQ(encoded.keyFrames.size(), 12u);
  // A decoder can start only at a key frame, so frame 0 must be one. Frame 1 shows that not every
  // frame is, and frame 7 is a key frame because the call above forces it.
  EXPECT_TRUE(encoded.keyFrames[0]);
  EXPECT_FALSE(encoded.keyFrames[1]);
  EXPECT_TRUE(encoded.keyFrames[7]);
  EXPECT_EQ(encoded.formats[0]->mediaSubType(), codec);
  EXPECT_EQ(encoded.formats[0]->dimensions(), (vnp::cm::VideoDimensions{kWidth, kHeight}));
  const fs::path path = save(c.name, encoded.bytes);
  // -count_frames makes ffprobe decode the stream to its end, so damage in a late frame is noticed
  // too. Only the exit code is checked here, not the number of frames.
  EXPECT_EQ(run("ffprobe -v error -err_detect explode -count_frames -show_streams " + path.string()), 0);
}

// A live stream holds nothing back: each frame's sample comes out before the next frame goes in,
// so a lazy cadence's last frame is shown without waiting for another. The picture is tall enough
// for x265 to want several frame threads.
TEST_F(EncoderOutputTests, ALiveStreamWritesEachFrameBeforeTheNext) {
  for (const auto& [codec, codecType] : {std::pair{vn::VideoStreamCodec::h264, vnp::cm::kVideoCodecType_H264},
                                         std::pair{vn::VideoStreamCodec::hevc, vnp::cm::kVideoCodecType_HEVC}}) {
    SCOPED_TRACE(codecType == vnp::cm::kVideoCodecType_H264 ? "H.264" : "HEVC");
    auto sink = std::make_shared<RecordingConsumer>();
    auto logger = std::make_shared<RecordingLogger>();
    const auto format = vn::VideoStreamFormat::compressedVideo(codec, vn::VideoStreamTransport::annexB);
    auto consumer = std::make_shared<vn::DataConsumerEncodedSampleConsumer>(sink, format.frameWriters().frameWriter);
    vn::VideoToolboxEncoderSettings settings{format, vn::VideoStreamRateControl::quality(0.6), 4.0,
                                             vn::VideoStreamCadence::lazy(), vn::VideoEncodeSink::live};
    auto pusher = std::make_shared<vn::VideoToolboxFramePusher>(
        settings, std::nullopt, codecType, consumer, logger,
        std::make_shared<vn::EncoderStatsRecorder>(logger, std::chrono::seconds(5)));
    // 512 lines make 512 / 64 = 8 rows of 64-pixel blocks, where the 96 lines used by encode would
    // make only 2.
    pusher->setup({320, 512, cv::kPixelFormatType_32BGRA}, {});
    const double start = vn::seconds(vn::continuousClock()->now());
    for (int index = 0; index < 4; ++index) {
      pusher->writeEncodedFrame(vn::testing::movingGradient(320, 512, index), static_cast<std::uint64_t>(index), start,
                                index == 0 ? 0 : 1.0 / 30, false, vn::FrameReadVerdict::settled());
      // completeFrames is deliberately not called in this loop, because it would push out a frame
      // the encoder is holding and hide the delay. The count has to reach index + 1 by itself:
      // after picture 0 it must become 1 before picture 1 goes in.
      EXPECT_TRUE(vn::testing::eventually([&] {
        return pusher->currentStats()->writeCount == static_cast<std::uint64_t>(index + 1);
      })) << "frame "
          << index << " is still in the encoder";
    }
    pusher->tearDown();
  }
}

// A recording leaves the encoder free to hold frames back; stopping must still write every one.
// x265 gives a frame thread to each two rows of 64 pixels, so its picture is taller.
TEST_F(EncoderOutputTests, ARecordingWritesTheFramesItsEncoderHeldBack) {
  struct Case {
    vn::VideoStreamCodec codec;
    std::uint32_t codecType;
    int width;
    int height;
    const char* name;
  };
  for (const Case& c :
       {Case{vn::VideoStreamCodec::h264, vnp::cm::kVideoCodecType_H264, kWidth, kHeight, "recording.h264"},
        Case{vn::VideoStreamCodec::hevc, vnp::cm::kVideoCodecType_HEVC, 320, 512, "recording.hevc"}}) {
    SCOPED_TRACE(c.name);
    constexpr int kFrames = 12;
    auto sink = std::make_shared<RecordingConsumer>();
    auto logger = std::make_shared<RecordingLogger>();
    const auto format = vn::VideoStreamFormat::compressedVideo(c.codec, vn::VideoStreamTransport::annexB);
    auto consumer = std::make_shared<vn::DataConsumerEncodedSampleConsumer>(sink, format.frameWriters().frameWriter);
    // Apart from the file sink these are the settings encode uses. The sink is what lets the
    // encoder keep frames back.
    vn::VideoToolboxEncoderSettings settings{format, vn::VideoStreamRateControl::quality(0.6), 4.0,
                                             vn::VideoStreamCadence::eager(30), vn::VideoEncodeSink::file};
    auto pusher = std::make_shared<vn::VideoToolboxFramePusher>(
        settings, std::nullopt, c.codecType, consumer, logger,
        std::make_shared<vn::EncoderStatsRecorder>(logger, std::chrono::seconds(5)));
    pusher->setup({c.width, c.height, cv::kPixelFormatType_32BGRA}, {});
    const double start = vn::seconds(vn::continuousClock()->now());
    for (int index = 0; index < kFrames; ++index) {
      // A frame refused because three were in flight goes again.
      for (;;) {
        // A refused picture raises dropCount, so an unchanged count after the call means it was
        // accepted. Without the repeat, a refused picture would be lost and the final count could
        // not reach 12.
        const std::uint64_t drops = pusher->currentStats()->dropCount;
        // The pictures go in faster than 30 a second. Moving the start back by index / 30 seconds
        // spaces them as if they had come at that rate: picture 6 gets a start 0.2 seconds
        // earlier.
        pusher->writeEncodedFrame(vn::testing::movingGradient(c.width, c.height, index),
                                  static_cast<std::uint64_t>(index), start - index / 30.0, index == 0 ? 0 : 1.0 / 30,
                                  false, vn::FrameReadVerdict::settled());
        if (pusher->currentStats()->dropCount == drops) break;
        // The pause gives the encoder time to finish one of the frames in flight before the
        // picture is offered again.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    // Frames still missing once the queue has long run dry are held by the encoder itself.
    EXPECT_FALSE(vn::testing::eventually(
        [&] { return pusher->currentStats()->writeCount == static_cast<std::uint64_t>(kFrames); },
        std::chrono::milliseconds(500)))
        << "nothing was held back";
    // The count was still below 12 a moment ago, so the missing frames can only come out through
    // tearDown, which has to drain the encoder before it returns.
    pusher->tearDown();
    EXPECT_EQ(pusher->currentStats()->writeCount, static_cast<std::uint64_t>(kFrames));

    const fs::path path = save(c.name, sink->bytes());
    // Unlike run, runCommand gives back the output, which is needed here to compare the number of
    // decoded frames. csv=p=0 leaves out the section name, so the whole output is "12" and a line
    // break.
    auto counted =
        vn::testing::runCommand({"/usr/bin/ffprobe", "-v", "error", "-err_detect", "explode", "-count_frames",
                                 "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", path.string()});
    EXPECT_EQ(counted.status, 0) << counted.errorOutput;
    EXPECT_EQ(counted.output, std::to_string(kFrames) + "\n");
  }
}

// Annex B is tried with both codecs, MPEG-TS with H.264 and fragmented MP4 with HEVC.
INSTANTIATE_TEST_SUITE_P(
    Transports, CompressedOutputTests,
    ::testing::Values(CompressedCase{vn::VideoStreamCodec::h264, vn::VideoStreamTransport::annexB, "stream.h264"},
                      CompressedCase{vn::VideoStreamCodec::hevc, vn::VideoStreamTransport::annexB, "stream.hevc"},
                      CompressedCase{vn::VideoStreamCodec::h264, vn::VideoStreamTransport::mpegts, "stream.ts"},
                      CompressedCase{vn::VideoStreamCodec::hevc, vn::VideoStreamTransport::fmp4, "stream.mp4"}),
    [](const auto& info) {
      // gtest allows only letters, digits and underscores in a parameter's name, so "stream.h264"
      // becomes "stream_h264".
      std::string name = info.param.name;
      std::replace(name.begin(), name.end(), '.', '_');
      return name;
    });

}  // namespace
