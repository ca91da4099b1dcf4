// The video stream of a booted stand-in device's active display: the device runtime renders in its
// own process, the stream encodes what the framebuffer hands over, and the screen reader and the
// outside readers judge what reaches the sink.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "VnSimulatorControl/Commands/SimulatorFramebufferCommands.h"
#include "VnSimulatorControl/Management/SimulatorControlBootstrap.h"
#include "VnSimulatorControl/Management/SimulatorSet.h"
#include "VnSimulatorVideo/Stream/SimulatorVideoStream.h"
#include "tests/support/Command.h"
#include "tests/support/DeviceSetFixture.h"
#include "tests/support/Eventually.h"
#include "tests/support/MainQueue.h"
#include "tests/support/MinicapReader.h"
#include "tests/support/RecordingConsumer.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"
#include "tests/support/RuntimeProbe.h"
#include "tests/support/ScratchDirectory.h"
#include "tests/support/ScreenReader.h"

namespace {

using namespace vn;
using namespace vn::testing;
using namespace std::chrono_literals;

// The light appearance's background, away from the strip and the arrow.
const Colour kLightBackground{242, 242, 247};

// The stream as a viewer reads it.
MinicapReader read(const Bytes& stream) {
  MinicapReader reader;
  reader.feed(stream);
  return reader;
}

std::vector<Bytes> minicapFrames(const Bytes& stream) { return read(stream).frames(); }

struct StreamedDevice {
  DeviceSetFixture devices;
  std::string udid;
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::optional<SimulatorControlBootstrap> bootstrap;
  std::shared_ptr<Simulator> simulator;
  std::shared_ptr<RecordingConsumer> sink = std::make_shared<RecordingConsumer>();
  std::shared_ptr<SimulatorVideoStream> stream;

  explicit StreamedDevice(std::vector<std::string> bootOptions = {}) {
    serveMainQueue();
    udid = devices.create("video", "Test Phone", "iOS 18.2");
    devices.boot(udid, bootOptions);
    bootstrap.emplace(SimulatorControlConfiguration(devices.path(), logger, SimulatorHIDEventLogging::redacted));
    simulator = bootstrap->set()->simulator(udid);
  }
  ~StreamedDevice() {
    if (stream) runTask(stream->stopStreaming());
    if (::testing::Test::HasFailure()) {
      for (const auto& message : logger->messages()) std::fprintf(stderr, "log: %s\n", message.c_str());
    }
  }

  RuntimeProbe probe() const { return RuntimeProbe(devices.path(), udid); }

  void start(VideoStreamFormat format, std::optional<std::int64_t> framesPerSecond = std::nullopt,
             std::optional<double> scale = std::nullopt) {
    auto framebuffer = runTask(simulator->framebuffer().connect(DisplaySelection::active()));
    auto configuration = VideoStreamConfiguration::make(format, framesPerSecond, VideoStreamRateControl::quality(0.6),
                                                        scale, std::nullopt, DisplaySelection::active());
    stream = runTask(SimulatorVideoStream::start(framebuffer, configuration, {}, sink, logger));
  }

  // Waits for the minicap stream to hold that many frames; gives them.
  std::vector<Bytes> framesOnceThere(std::size_t count) const {
    vn::testing::eventually([&] { return minicapFrames(sink->bytes()).size() >= count; });
    return minicapFrames(sink->bytes());
  }

  // The frames once none has come for 300 ms (the device, another process, may render more than
  // once for a change, in its own time).
  std::vector<Bytes> settledFrames() const {
    std::vector<Bytes> frames = minicapFrames(sink->bytes());
    for (int i = 0; i < 30; ++i) {
      std::this_thread::sleep_for(300ms);
      std::vector<Bytes> later = minicapFrames(sink->bytes());
      if (later.size() == frames.size()) break;
      frames = std::move(later);
    }
    return frames;
  }
};

DecodedImage decoded(const Bytes& jpeg) {
  auto image = decodeJpeg(jpeg);
  EXPECT_TRUE(image) << "a frame that is not a whole JPEG";
  return image.value_or(DecodedImage{});
}

std::string save(const ScratchDirectory& directory, const std::string& name, const Bytes& bytes) {
  const std::string path = directory / name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

TEST(VideoStreamEndToEnd, MinicapFramesShowTheScreenAndFollowEachRender) {
  StreamedDevice device;
  device.probe().control({"idleFps", "0"});
  device.start(VideoStreamFormat::minicap());

  auto frames = device.framesOnceThere(1);
  ASSERT_EQ(frames.size(), 1u);
  const auto banner = read(device.sink->bytes()).banner();
  ASSERT_TRUE(banner);
  EXPECT_EQ(banner->pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(banner->realWidth, 640u);
  EXPECT_EQ(banner->realHeight, 1136u);

  // Lazy: nothing new is pushed until the device renders, then one frame for each render, showing
  // that very render. The renders come from another process: a stretch of its time without one.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(minicapFrames(device.sink->bytes()).size(), 1u);
  for (std::size_t render = 1; render <= 3; ++render) {
    device.probe().control({"renderNow"});
    frames = device.framesOnceThere(1 + render);
    ASSERT_EQ(frames.size(), 1 + render);
    const DecodedImage image = decoded(frames.back());
    EXPECT_EQ(image.width, 640);
    EXPECT_EQ(image.height, 1136);
    std::string why;
    auto strip = StateStrip::decode(image, &why);
    ASSERT_TRUE(strip) << why;
    EXPECT_EQ(strip->frameCounter(), device.probe().surface()["frameCounter"].get<std::uint32_t>());
    EXPECT_TRUE(near(probe(image, 320, 1000), kLightBackground));
  }
  // Again a stretch of the device's time: no render, no frame.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(minicapFrames(device.sink->bytes()).size(), 4u);

  ScratchDirectory directory("video-e2e");
  for (std::size_t index = 0; index < frames.size(); ++index) {
    const auto path = save(directory, "frame" + std::to_string(index) + ".jpg", frames[index]);
    const auto checked = runCommand({"/usr/bin/jpeginfo", "-c", path});
    EXPECT_EQ(checked.status, 0) << checked.output << checked.errorOutput;
  }
}

TEST(VideoStreamEndToEnd, ALandscapeDeviceStreamsUprightFrames) {
  StreamedDevice device;
  device.probe().control({"idleFps", "0"});
  device.start(VideoStreamFormat::minicap());
  ASSERT_EQ(device.framesOnceThere(1).size(), 1u);

  // The surface keeps its size; the stream turns the drawing upright and sends a key frame.
  device.probe().control({"orientation", "landscapeLeft"});
  ASSERT_GE(device.framesOnceThere(2).size(), 2u);
  device.probe().control({"renderNow"});
  // The frame of that drawing, however many the turn brought before it, in the device's own time.
  const auto drawn = device.probe().surface()["frameCounter"].get<std::uint32_t>();
  DecodedImage image;
  std::string why;
  std::optional<StateStrip> strip;
  ASSERT_TRUE(vn::testing::eventually([&] {
    const auto frames = minicapFrames(device.sink->bytes());
    if (frames.empty()) return false;
    image = decoded(frames.back());
    strip = StateStrip::decode(image, &why);
    return strip && strip->frameCounter() == drawn;
  })) << "no frame of drawing "
      << drawn << "; " << why;
  EXPECT_EQ(image.width, 1136);
  EXPECT_EQ(image.height, 640);
  EXPECT_EQ(strip->deviceOrientation(), 3u);
  EXPECT_EQ(strip->frameCounter(), device.probe().surface()["frameCounter"].get<std::uint32_t>());
  EXPECT_EQ(device.probe().surface()["width"].get<int>(), 640);
  // The banner keeps the first size.
  const auto banner = read(device.sink->bytes()).banner();
  ASSERT_TRUE(banner);
  EXPECT_EQ(banner->realWidth, 640u);
  EXPECT_EQ(banner->realHeight, 1136u);
}

TEST(VideoStreamEndToEnd, AHalfScaleStreamStillShowsTheScreen) {
  StreamedDevice device;
  device.start(VideoStreamFormat::minicap(), 10, 0.5);
  auto frames = device.framesOnceThere(3);
  ASSERT_GE(frames.size(), 3u);
  const DecodedImage image = decoded(frames.back());
  EXPECT_EQ(image.width, 320);
  EXPECT_EQ(image.height, 568);
  std::string why;
  EXPECT_TRUE(StateStrip::decode(image, &why)) << why;
  EXPECT_TRUE(near(probe(image, 160, 500), kLightBackground));
}

TEST(VideoStreamEndToEnd, H264InFragmentedMP4ReadsBackWithTheScreen) {
  StreamedDevice device;
  device.start(VideoStreamFormat::compressedVideo(VideoStreamCodec::h264, VideoStreamTransport::fmp4), 15);
  // Enough frames for more than one fragment.
  vn::testing::eventually([&] { return runTask(device.stream->currentEncoderStats()).writeCount >= 20; });
  runTask(device.stream->writeTimedMetadata("Chapter one"));
  const std::string chapter = "Chapter one";
  vn::testing::eventually([&] {
    const Bytes all = device.sink->bytes();
    return std::search(all.begin(), all.end(), chapter.begin(), chapter.end()) != all.end();
  });
  runTask(device.stream->stopStreaming());
  const auto written = runTask(device.stream->currentEncoderStats()).writeCount;
  device.stream.reset();
  ASSERT_GE(written, 20u);

  ScratchDirectory directory("video-e2e");
  const auto path = save(directory, "stream.mp4", device.sink->bytes());
  const auto probed = runCommand({"/usr/bin/ffprobe", "-v", "error", "-err_detect", "explode", "-count_frames",
                                  "-select_streams", "v:0", "-show_entries",
                                  "stream=codec_name,width,height,nb_read_frames", "-of", "default=nw=1", path});
  ASSERT_EQ(probed.status, 0) << probed.errorOutput;
  EXPECT_EQ(probed.errorOutput, "");
  EXPECT_NE(probed.output.find("codec_name=h264\nwidth=640\nheight=1136\n"), std::string::npos) << probed.output;
  EXPECT_NE(probed.output.find("nb_read_frames=" + std::to_string(written)), std::string::npos) << probed.output;

  // The chapter travels in the stream.
  const Bytes all = device.sink->bytes();
  for (const std::string text : {"emsg", "urn:plinth:chapter", "Chapter one"}) {
    EXPECT_NE(std::search(all.begin(), all.end(), text.begin(), text.end()), all.end()) << text;
  }

  // A frame decoded by ffmpeg shows the screen's strip.
  const auto raw = directory / "first.rgb";
  const auto decodedFrame = runCommand(
      {"/usr/bin/ffmpeg", "-v", "error", "-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", raw});
  ASSERT_EQ(decodedFrame.status, 0) << decodedFrame.errorOutput;
  std::ifstream in(raw, std::ios::binary);
  DecodedImage image{640, 1136, std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {})};
  ASSERT_EQ(image.rgb.size(), 640u * 1136 * 3);
  std::string why;
  auto strip = StateStrip::decode(image, &why);
  ASSERT_TRUE(strip) << why;
  EXPECT_FALSE(strip->dark());
  EXPECT_TRUE(near(probe(image, 320, 1000), kLightBackground));
}

// The screenshot of what the stream shows: the frame as it is upright, turned upright when the device
// is landscape, and still there after the stop. pngcheck and ffmpeg read it.
TEST(VideoStreamEndToEnd, ScreenshotsShowTheStreamedScreenUpright) {
  StreamedDevice device;
  device.probe().control({"idleFps", "0"});
  device.start(VideoStreamFormat::minicap());
  ASSERT_EQ(device.framesOnceThere(1).size(), 1u);
  ScratchDirectory directory("video-screenshot");

  auto check = [&](const std::string& name, int width, int height, std::uint32_t orientation) {
    SCOPED_TRACE(name);
    const auto path = save(directory, name, runTask(device.stream->captureCompositedScreenshot()));
    const auto checked = runCommand({"/usr/bin/pngcheck", path});
    EXPECT_EQ(checked.status, 0) << checked.output << checked.errorOutput;
    const auto raw = directory / (name + ".rgb");
    const auto converted =
        runCommand({"/usr/bin/ffmpeg", "-v", "error", "-i", path, "-f", "rawvideo", "-pix_fmt", "rgb24", raw});
    ASSERT_EQ(converted.status, 0) << converted.errorOutput;
    std::ifstream in(raw, std::ios::binary);
    DecodedImage image{width, height, std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {})};
    ASSERT_EQ(image.rgb.size(), static_cast<std::size_t>(width) * height * 3);
    std::string why;
    auto strip = StateStrip::decode(image, &why);
    ASSERT_TRUE(strip) << why;
    EXPECT_EQ(strip->deviceOrientation(), orientation);
    EXPECT_EQ(strip->frameCounter(), device.probe().surface()["frameCounter"].get<std::uint32_t>());
  };
  check("upright.png", 640, 1136, 1);

  device.probe().control({"orientation", "landscapeLeft"});
  ASSERT_GE(device.framesOnceThere(2).size(), 2u);
  device.settledFrames();
  check("landscape.png", 1136, 640, 3);

  runTask(device.stream->stopStreaming());
  check("stopped.png", 1136, 640, 3);
}

}  // namespace
