#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <span>
#include <thread>

#include "VnControlCore/Async/TaskHandle.h"
#include "VnSimulatorVideo/Stream/ReadOverlapRate.h"
#include "VnSimulatorVideo/Stream/SimulatorVideoStream.h"
#include "VnSimulatorVideo/Stream/SimulatorVideoStreamError.h"
#include "VnSimulatorVideo/Stream/SurfaceMount.h"
#include "platform/linux/cv/PendingConversion.h"
#include "tests/VnSimulatorControl/Fakes/FakeFramebufferSurface.h"
#include "tests/support/Eventually.h"
#include "tests/support/Jpeg.h"
#include "tests/support/ManualClock.h"
#include "tests/support/MinicapReader.h"
#include "tests/support/Mp4Boxes.h"
#include "tests/support/RecordingConsumer.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"
#include "tests/support/Thrown.h"

namespace {

using vn::SimulatorVideoStream;
using vn::Task;
using vn::testing::eventually;
using vn::testing::FakeFramebufferSurface;
using vn::testing::RecordingLogger;
using vn::testing::runTask;

// The shared recording sink, slowed down when asked, with the minicap stream's frames read back.
class MinicapSink final : public vn::testing::RecordingConsumer {
 public:
  void consumeData(vn::ByteView data) override {
    beginWrite();
    RecordingConsumer::consumeData(data);
  }
  void consumeGathered(std::span<const vn::ByteView> pieces) override {
    beginWrite();
    RecordingConsumer::consumeGathered(pieces);
  }
  // The JPEGs after the banner.
  std::vector<vn::Bytes> minicapFrames() const {
    vn::testing::MinicapReader reader;
    reader.feed(bytes());
    return reader.frames();
  }
  std::size_t waitForFrames(std::size_t count) const {
    eventually([&] { return minicapFrames().size() >= count; });
    return minicapFrames().size();
  }

  std::chrono::milliseconds delay{0};
  std::atomic<int> writesBegun{0};

 private:
  void beginWrite() {
    ++writesBegun;
    // A slow consumer, so that frames are still being written when the stream stops.
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
  }
};

vn::IOSurfaceRef surface(vnp::iosurface::SurfaceID id, std::uint32_t width, std::uint32_t height) {
  std::string error;
  auto made = vnp::iosurface::Surface::create(id, width, height, &error);
  std::memset(made->writableBaseAddress(), 0x80, made->bytesPerRow() * height);
  return made;
}

// A plain BGRA buffer of that size, as an overlay.
std::shared_ptr<vnp::cv::PixelBuffer> surfaceBuffer(std::size_t width, std::size_t height) {
  std::shared_ptr<vnp::cv::PixelBuffer> buffer;
  vnp::cv::PixelBuffer::create(width, height, vnp::cv::kPixelFormatType_32BGRA, nullptr, &buffer);
  return buffer;
}

vn::SimulatorDisplayConfiguration configuration(double width, double height, vn::SimulatorDisplayRotation rotation) {
  vn::SimulatorDisplay display;
  display.uniqueID = "main";
  display.isIntegrated = true;
  display.activity = vn::SimulatorDisplayActivity::active;
  display.bounds = vnp::cg::CGRectMake(0, 0, width, height);
  display.rotation = rotation;
  vn::SimulatorDisplayConfiguration configuration;
  configuration.displays = {display};
  configuration.active = vn::SimulatorDisplayConfiguration::ActiveDisplay::identified(display);
  return configuration;
}

vn::VideoStreamConfiguration streamConfiguration(vn::VideoStreamFormat format, std::optional<std::int64_t> fps) {
  return vn::VideoStreamConfiguration::make(format, fps, vn::VideoStreamRateControl::quality(0.6), std::nullopt,
                                            std::nullopt, vn::DisplaySelection::active());
}

struct StreamFixture {
  std::shared_ptr<FakeFramebufferSurface> displaySurface = std::make_shared<FakeFramebufferSurface>();
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::shared_ptr<MinicapSink> sink = std::make_shared<MinicapSink>();
  std::shared_ptr<SimulatorVideoStream> stream;

  explicit StreamFixture(vn::VideoStreamFormat format = vn::VideoStreamFormat::minicap(),
                         std::optional<std::int64_t> fps = std::nullopt, vn::VideoStreamEdgeInsets insets = {},
                         std::optional<std::uint64_t> boundTo = std::nullopt) {
    stream = SimulatorVideoStream::make(vn::Framebuffer::make(displaySurface, boundTo, logger),
                                        streamConfiguration(format, fps), insets, logger);
  }
  // A stream on a clock the test moves, lazy unless told otherwise.
  explicit StreamFixture(std::shared_ptr<const vn::Clock> clock,
                         vn::VideoStreamCadence cadence = vn::VideoStreamCadence::lazy(),
                         vn::VideoStreamFormat format = vn::VideoStreamFormat::minicap()) {
    stream = SimulatorVideoStream::make(vn::Framebuffer::make(displaySurface, std::nullopt, logger),
                                        streamConfiguration(format, std::nullopt), {}, cadence, logger, nullptr,
                                        std::move(clock));
  }
  bool logged(const std::string& line) const {
    const auto messages = logger->messages();
    return std::find(messages.begin(), messages.end(), line) != messages.end();
  }
};

// The text of the stream error the task raises.
std::string streamFailure(Task<void> task) {
  return vn::testing::thrown<vn::SimulatorVideoStreamError>([&] { runTask(std::move(task)); }).description();
}

TEST(SimulatorVideoStreamTests, Lifecycle) {
  StreamFixture never;
  EXPECT_EQ(streamFailure(never.stream->stopStreaming()), "Cannot stop streaming, no consumer attached");

  StreamFixture f;
  f.displaySurface->current = surface(5, 64, 48);
  runTask(f.stream->startStreaming(f.sink));
  EXPECT_EQ(f.sink->waitForFrames(1), 1u);
  EXPECT_EQ(streamFailure(f.stream->startStreaming(f.sink)),
            "Cannot start streaming, since streaming has already has started");
  runTask(f.stream->stopStreaming());
  runTask(f.stream->stopStreaming());
  EXPECT_EQ(streamFailure(f.stream->startStreaming(f.sink)), "Cannot start streaming, since streaming is stopped");
  EXPECT_EQ(f.sink->endsOfFile(), 1);
  runTask(f.stream->awaitCompletion());
  EXPECT_EQ(runTask(f.stream->currentEncoderStats()).writeCount, 1u);
}

TEST(SimulatorVideoStreamTests, TheFrameRateChoosesTheCadence) {
  const std::pair<std::optional<std::int64_t>, vn::VideoStreamCadence> cases[] = {
      {std::nullopt, vn::VideoStreamCadence::lazy()},
      {0, vn::VideoStreamCadence::lazy()},
      {-1, vn::VideoStreamCadence::lazy()},
      {std::numeric_limits<std::int64_t>::min(), vn::VideoStreamCadence::lazy()},
      {1, vn::VideoStreamCadence::eager(1)},
      {60, vn::VideoStreamCadence::eager(60)},
  };
  for (const auto& [fps, cadence] : cases) {
    StreamFixture f(vn::VideoStreamFormat::minicap(), fps);
    EXPECT_EQ(f.stream->cadence(), cadence) << fps.value_or(-999);
  }
}

TEST(SimulatorVideoStreamTests, AStartWaitsForTheFirstSurface) {
  StreamFixture f;
  vn::Strand strand;
  auto start = vn::spawn(strand, f.stream->startStreaming(f.sink));
  // Attached, it has nothing left to do but wait for a surface.
  ASSERT_TRUE(eventually([&] { return f.displaySurface->registrations() == 1; }));
  EXPECT_FALSE(start.isFinished());
  f.displaySurface->surfaceChanged(surface(6, 64, 48));
  runTask(start.value());
  EXPECT_EQ(f.sink->waitForFrames(1), 1u);

  StreamFixture stopped;
  auto pending = vn::spawn(strand, stopped.stream->startStreaming(stopped.sink));
  ASSERT_TRUE(eventually([&] { return stopped.displaySurface->registrations() == 1; }));
  runTask(stopped.stream->stopStreaming());
  EXPECT_EQ(streamFailure(pending.value()), "Cannot start streaming, since streaming is stopped");

  // A framebuffer bound to generation 1 ends at a configuration of generation 2.
  StreamFixture ended(vn::VideoStreamFormat::minicap(), std::nullopt, {}, 1);
  auto ending = vn::spawn(strand, ended.stream->startStreaming(ended.sink));
  ASSERT_TRUE(eventually([&] { return ended.displaySurface->registrations() == 1; }));
  auto other = configuration(64, 48, vn::SimulatorDisplayRotation::upright);
  other.generation = 2;
  ended.displaySurface->configuration(other);
  EXPECT_TRUE(vn::testing::thrownError([&] { runTask(ending.value()); }));
  // Back to idle: it may start again.
  ended.displaySurface->current = surface(7, 64, 48);
  runTask(ended.stream->startStreaming(ended.sink));
}

TEST(SimulatorVideoStreamTests, CancellingACompletionWaitStopsTheStream) {
  StreamFixture f;
  f.displaySurface->current = surface(5, 64, 48);
  runTask(f.stream->startStreaming(f.sink));
  vn::Strand strand;
  auto waiting = vn::spawn(strand, f.stream->awaitCompletion());
  // A call that reaches the stream after the wait did, and comes back on the wait's strand: a wait
  // that did not park would have ended by then.
  runTask(f.stream->currentEncoderStats(), strand);
  EXPECT_FALSE(waiting.isFinished());
  waiting.cancel();
  runTask(waiting.finished());
  EXPECT_EQ(f.sink->endsOfFile(), 1);
  EXPECT_EQ(streamFailure(f.stream->startStreaming(f.sink)), "Cannot start streaming, since streaming is stopped");
}

TEST(SimulatorVideoStreamTests, EveryFrameReachesTheSinkBeforeItsEndOfFile) {
  StreamFixture f;
  f.sink->delay = std::chrono::milliseconds(30);
  f.displaySurface->current = surface(5, 64, 48);
  runTask(f.stream->startStreaming(f.sink));
  for (int i = 0; i < 3; ++i) f.stream->requestKeyFrame();
  // Stops while a key frame is being written.
  ASSERT_TRUE(eventually([&] { return f.sink->writesBegun >= 2; }));
  runTask(f.stream->stopStreaming());
  EXPECT_FALSE(f.sink->dataAfterEnd());
  const auto stats = runTask(f.stream->currentEncoderStats());
  EXPECT_EQ(f.sink->minicapFrames().size(), stats.writeCount);
  EXPECT_GE(stats.writeCount, 1u);
}

TEST(SimulatorVideoStreamTests, MountsFollowSurfacesAndRotation) {
  StreamFixture f;
  f.displaySurface->current = surface(5, 64, 48);
  runTask(f.stream->startStreaming(f.sink));
  ASSERT_EQ(f.sink->waitForFrames(1), 1u);
  EXPECT_TRUE(
      f.logged("Mounting Surface 5 with Attributes: {format => BGRA, frame_size => 12288, height => 48, "
               "padding_column_left => 0, padding_column_right => 0, padding_row_bottom => 0, "
               "padding_row_top => 0, row_size => 256, width => 64}"));

  // Nothing changed: no mount, no push; then a quarter turn of the same surface, mounted again with
  // the sides swapped, and a key frame. The changes are handled in order, so the next frame is the
  // turned one.
  f.displaySurface->configuration(configuration(64, 48, vn::SimulatorDisplayRotation::upright));
  f.displaySurface->configuration(configuration(64, 48, vn::SimulatorDisplayRotation::clockwise));
  ASSERT_GE(f.sink->waitForFrames(2), 2u);
  auto turned = vn::testing::decodeJpeg(f.sink->minicapFrames()[1]);
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->width, 48);
  EXPECT_EQ(turned->height, 64);
  EXPECT_TRUE(f.logged("Tore down a frame pusher after a surface swap"));

  // A new surface of another size: mounted, the banner keeps the first size.
  f.displaySurface->surfaceChanged(surface(9, 32, 32));
  ASSERT_EQ(f.sink->waitForFrames(3), 3u);
  auto swapped = vn::testing::decodeJpeg(f.sink->minicapFrames()[2]);
  ASSERT_TRUE(swapped);
  EXPECT_EQ(swapped->width, 32);
  runTask(f.stream->stopStreaming());
}

TEST(SimulatorVideoStreamTests, RawFramesAreTheSurfacesBytes) {
  StreamFixture f(vn::VideoStreamFormat::bgra());
  f.displaySurface->current = surface(5, 64, 48);
  runTask(f.stream->startStreaming(f.sink));
  EXPECT_EQ(f.sink->bytes().size(), 64u * 4 * 48);
  runTask(f.stream->stopStreaming());
}

TEST(SimulatorVideoStreamTests, TheLazyCadencePushesOnRenderedFrames) {
  auto clock = std::make_shared<vn::testing::ManualClock>();
  StreamFixture f(clock);
  f.displaySurface->current = surface(5, 64, 48);
  runTask(f.stream->startStreaming(f.sink));
  ASSERT_EQ(f.sink->waitForFrames(1), 1u);
  // Time alone brings no frame; the next rendered one does, and only it.
  clock->advance(std::chrono::seconds(10));
  f.displaySurface->frame();
  ASSERT_GE(f.sink->waitForFrames(2), 2u);
  runTask(f.stream->stopStreaming());
  EXPECT_EQ(f.sink->minicapFrames().size(), 2u);

  StreamFixture eager(vn::VideoStreamFormat::minicap(), 20);
  eager.displaySurface->current = surface(5, 64, 48);
  runTask(eager.stream->startStreaming(eager.sink));
  EXPECT_GE(eager.sink->waitForFrames(4), 4u);
  runTask(eager.stream->stopStreaming());
}

// A surface write: the seed moves as the simulator's drawing moves it.
void draw(const vn::IOSurfaceRef& surface) {
  std::uint32_t seed = 0;
  surface->lock(0, &seed);
  surface->unlock(0, &seed);
}

// Whether an annex-B sample starts a key frame: the writer puts the parameter sets before each.
bool startsWithParameterSets(const vn::Bytes& sample) {
  return sample.size() > 4 && sample[0] == 0 && sample[1] == 0 && sample[2] == 0 && sample[3] == 1 &&
         (sample[4] & 0x1f) == 7;
}

// The sink's chunks once there are that many (annex-B writes one chunk per sample), within 5 s.
std::vector<vn::testing::RecordingConsumer::Chunk> chunksOnceThere(const vn::testing::RecordingConsumer& sink,
                                                                   std::size_t count) {
  eventually([&] { return sink.chunks().size() >= count; });
  return sink.chunks();
}

TEST(SimulatorVideoStreamTests, ALazyOverlayPushWaitsForAWholeFrameAndKeepsItsKeyFrame) {
  StreamFixture f(vn::VideoStreamFormat::compressedVideo(vn::VideoStreamCodec::h264, vn::VideoStreamTransport::annexB));
  auto displayed = surface(5, 64, 48);
  f.displaySurface->current = displayed;
  runTask(f.stream->startStreaming(f.sink));
  ASSERT_EQ(chunksOnceThere(*f.sink, 1).size(), 1u);

  // An overlay attached while the surface is as last rendered: pushed at once, as a key frame.
  runTask(f.stream->updateOverlayBuffer(surfaceBuffer(64, 48)));
  ASSERT_EQ(chunksOnceThere(*f.sink, 2).size(), 2u);

  // The simulator is drawing (the seed moved, no frame reported yet): the overlay's key frame waits.
  // Nothing marks a push held back, so this stays a window of real time: a frame rendered before
  // the push is looked at would rightly let it through.
  draw(displayed);
  runTask(f.stream->updateOverlayBuffer(surfaceBuffer(64, 48)));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(f.sink->chunks().size(), 2u);

  // The rendered frame carries the key frame held back; the next one is predicted again.
  f.displaySurface->frame();
  ASSERT_EQ(chunksOnceThere(*f.sink, 3).size(), 3u);
  f.displaySurface->frame();
  chunksOnceThere(*f.sink, 4);
  runTask(f.stream->stopStreaming());
  const auto chunks = f.sink->chunks();
  ASSERT_EQ(chunks.size(), 4u);
  std::vector<bool> keys;
  for (const auto& chunk : chunks) keys.push_back(startsWithParameterSets(chunk.bytes));
  EXPECT_EQ(keys, (std::vector<bool>{true, true, true, false}));
}

// A drawing as the simulator makes it, inside the write lock: the grey level tells the drawing in
// the frames.
void drawLevel(const vn::IOSurfaceRef& surface, int level) {
  surface->lock(0, nullptr);
  std::memset(surface->writableBaseAddress(), level, surface->bytesPerRow() * surface->height());
  surface->unlock(0, nullptr);
}

// The grey level of a frame's top and bottom rows.
std::pair<int, int> edgeLevels(const vn::Bytes& frame) {
  auto image = vn::testing::decodeJpeg(frame);
  if (!image) return {-1, -1};
  return {image->pixel(image->width / 2, 1)[0], image->pixel(image->width / 2, image->height - 2)[0]};
}

TEST(SimulatorVideoStreamTests, AFrameGoesOutOnlyWhenReadWholeBetweenTwoDrawings) {
  // Read by the encoder where the surface lies, and by the compositor blending an overlay first.
  for (const bool overlaid : {false, true}) {
    SCOPED_TRACE(overlaid ? "overlaid" : "plain");
    StreamFixture f;
    auto displayed = surface(5, 640, 480);
    drawLevel(displayed, 0x20);
    f.displaySurface->current = displayed;
    runTask(f.stream->startStreaming(f.sink));
    ASSERT_EQ(f.sink->waitForFrames(1), 1u);
    if (overlaid) {
      runTask(f.stream->updateOverlayBuffer(surfaceBuffer(640, 480)));
      ASSERT_EQ(f.sink->waitForFrames(2), 2u);
    }

    // A push while a drawing is under way sends nothing; its key frame goes out with the next.
    const std::size_t before = f.sink->minicapFrames().size();
    displayed->lock(0, nullptr);
    f.stream->requestKeyFrame();
    runTask(f.stream->currentEncoderStats());
    EXPECT_EQ(f.sink->minicapFrames().size(), before);
    displayed->unlock(0, nullptr);
    f.stream->requestKeyFrame();
    ASSERT_EQ(f.sink->waitForFrames(before + 1), before + 1);
    runTask(f.stream->currentEncoderStats());

    // Pushes while another thread keeps drawing, each drawing of another level, until reads were
    // torn and a whole one went out besides (a busy machine may keep the drawer off the processor
    // through a push or two, or tear the first pushes). No frame shows two drawings.
    std::atomic<bool> drawing{true};
    std::thread simulator([&] {
      for (int level = 0xe0; drawing; level ^= 0xc0) {
        drawLevel(displayed, level);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    std::uint64_t torn = 0;
    for (std::size_t push = 0; push < 1000 && (torn < 3 || f.sink->minicapFrames().size() < before + 3); ++push) {
      f.stream->requestKeyFrame();
      torn = runTask(f.stream->currentEncoderStats()).tornFrameCount;
    }
    drawing = false;
    simulator.join();
    runTask(f.stream->stopStreaming());
    EXPECT_GE(torn, 3u);
    const auto frames = f.sink->minicapFrames();
    EXPECT_GT(frames.size(), before + 2);
    for (std::size_t index = 0; index < frames.size(); ++index) {
      const auto [top, bottom] = edgeLevels(frames[index]);
      EXPECT_NEAR(top, bottom, 16) << "frame " << index;
    }
  }
}

// A small surface drawn at one level and mounted as a stream mounts it.
struct MountedSurface {
  vn::IOSurfaceRef displayed = surface(5, 64, 48);
  vn::SurfaceMount mount{vn::SurfaceMount::CanvasPolicy::followsSurface()};
  std::shared_ptr<vnp::cv::PixelBuffer> live = vn::SurfaceMount::wrap(displayed);

  MountedSurface() {
    drawLevel(displayed, 0x20);
    const vn::VideoFrameSource source{64, 48, vnp::cv::kPixelFormatType_32BGRA};
    mount.adopt(live, vn::bitmapStreamPixelBufferAttributes(*live), source, source);
  }
};

// A read of the surface is begun only between two drawings and is whole until the next begins; its
// copy holds one drawing whatever is drawn afterwards, and is refused once a drawing began since the
// read did.
TEST(SimulatorVideoStreamTests, ASurfaceReadIsWholeOnlyWhenNoDrawingBeganBeforeItWasDone) {
  MountedSurface mounted;
  auto& [displayed, mount, live] = mounted;

  // The level of an evenly drawn buffer, and where its pixels lie.
  auto level = [](vnp::cv::PixelBuffer& buffer) {
    buffer.lockBaseAddress(vnp::cv::kPixelBufferLock_ReadOnly);
    const std::span<const std::uint8_t> pixels(buffer.baseAddress(), buffer.dataSize());
    const bool even = std::all_of(pixels.begin(), pixels.end(), [&](std::uint8_t v) { return v == pixels[0]; });
    const int found = even ? pixels[0] : -1;
    buffer.unlockBaseAddress(vnp::cv::kPixelBufferLock_ReadOnly);
    return found;
  };
  auto memoryOf = [](vnp::cv::PixelBuffer& buffer) {
    buffer.lockBaseAddress(vnp::cv::kPixelBufferLock_ReadOnly);
    const std::uint8_t* base = buffer.baseAddress();
    buffer.unlockBaseAddress(vnp::cv::kPixelBufferLock_ReadOnly);
    return base;
  };

  displayed->lock(0, nullptr);
  EXPECT_FALSE(mount.beginRead());
  displayed->unlock(0, nullptr);
  auto read = mount.beginRead();
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->live());
  EXPECT_TRUE(read->whole());
  drawLevel(displayed, 0xe0);
  EXPECT_FALSE(read->whole());
  EXPECT_FALSE(read->copy());
  EXPECT_EQ(read->frame(), live);

  auto first = mount.beginRead();
  ASSERT_TRUE(first && first->copy());
  EXPECT_FALSE(first->live());
  EXPECT_EQ(first->frame()->ioSurface(), nullptr);
  drawLevel(displayed, 0x40);
  EXPECT_TRUE(first->whole());
  EXPECT_EQ(level(*first->frame()), 0xe0);

  // A copy made while the first is held has memory of its own; the first's, let go on another
  // thread, serves the copy after.
  auto second = mount.beginRead();
  ASSERT_TRUE(second && second->copy());
  EXPECT_EQ(level(*second->frame()), 0x40);
  const std::uint8_t* firstMemory = memoryOf(*first->frame());
  EXPECT_NE(memoryOf(*second->frame()), firstMemory);
  std::thread([held = std::move(first)]() mutable { held.reset(); }).join();
  second.reset();
  drawLevel(displayed, 0x60);
  auto third = mount.beginRead();
  ASSERT_TRUE(third && third->copy());
  EXPECT_EQ(memoryOf(*third->frame()), firstMemory);
  EXPECT_EQ(level(*third->frame()), 0x60);
}

// Reads copy the surface first only while drawings keep overlapping them: a copy costs every frame,
// a torn read only the frames it tears. A copied frame still tells whether reading in place would
// have torn.
TEST(SimulatorVideoStreamTests, ReadsCopyFirstOnlyWhileDrawingsKeepOverlappingThem) {
  struct Pattern {
    const char* name;
    int overlapEvery;  // frames
    bool copiesFirst;
  };
  for (const Pattern& pattern :
       {Pattern{"an overlap every 14th frame", 14, false}, Pattern{"an overlap every 10th frame", 10, false},
        Pattern{"an overlap every 4th frame", 4, true}, Pattern{"an overlap every 3rd frame", 3, true},
        Pattern{"an overlap every frame", 1, true}}) {
    SCOPED_TRACE(pattern.name);
    vn::ReadOverlapRate rate;
    bool everCopied = false;
    for (int frame = 1; frame <= 300; ++frame) {
      rate.note(frame % pattern.overlapEvery == 0);
      everCopied = everCopied || rate.copiesFirst();
    }
    EXPECT_EQ(everCopied, pattern.copiesFirst);
  }

  MountedSurface mounted;
  auto& [displayed, mount, live] = mounted;
  // A read judged, as the stream judges it, after a drawing began or before; a drawing after the
  // verdict tears nothing and counts for nothing.
  auto readOnce = [&](bool drawnMeanwhile) {
    auto read = mount.beginRead();
    ASSERT_TRUE(read);
    if (mount.copiesFirst()) ASSERT_TRUE(read->copy());
    if (drawnMeanwhile) drawLevel(displayed, 0x40);
    mount.noteRead(*read);
    if (!drawnMeanwhile) drawLevel(displayed, 0x60);
  };

  // Torn reads in a row: the third read copies, and so do the next while drawings keep overlapping
  // even the copied ones.
  int inPlace = 0;
  for (int frame = 0; frame < 40; ++frame) {
    inPlace += mount.copiesFirst() ? 0 : 1;
    readOnce(true);
  }
  EXPECT_EQ(inPlace, 2);
  // Quiet again: reads go back to the surface where it lies within about a dozen frames.
  int copied = 0;
  for (int frame = 0; frame < 40; ++frame) {
    copied += mount.copiesFirst() ? 1 : 0;
    readOnce(false);
  }
  EXPECT_GT(copied, 8);
  EXPECT_LT(copied, 16);
  EXPECT_FALSE(mount.copiesFirst());
}

// An overlay whose next read draws into the surface, and takes the clock that long: the stand-in
// runs a buffer's pending conversion at its next lock, and the compositor locks the overlay while
// it reads the frame, so the drawing lands in the middle of that read.
struct DrawingOverlay {
  std::shared_ptr<vnp::cv::PixelBuffer> buffer = surfaceBuffer(64, 48);
  vn::IOSurfaceRef surface;
  std::shared_ptr<vn::testing::ManualClock> clock;
  std::chrono::milliseconds drawing{4};

  void armForNextRead(const std::shared_ptr<DrawingOverlay>& self) {
    auto conversion = std::make_shared<vnp::cv::PendingConversion>();
    conversion->owner = self;
    conversion->draw = [](const vnp::cv::PendingConversion& armed, vnp::cv::PixelBuffer&) {
      auto& overlay = *static_cast<DrawingOverlay*>(armed.owner.get());
      drawLevel(overlay.surface, 0x60);
      overlay.clock->advance(overlay.drawing);
    };
    vnp::cv::PendingConversion::defer(*buffer, std::move(conversion));
  }
};

// A frame carries the time since the frame sent before it, whatever reads tore in between: the
// retry of a torn read is not timed from the torn attempt.
TEST(SimulatorVideoStreamTests, AFrameSentAfterATornReadLastsFromTheFrameBefore) {
  using std::chrono::milliseconds;
  auto clock = std::make_shared<vn::testing::ManualClock>();
  const vn::Clock::Instant origin = clock->now();
  StreamFixture f(clock, vn::VideoStreamCadence::eager(10),
                  vn::VideoStreamFormat::compressedVideo(vn::VideoStreamCodec::h264, vn::VideoStreamTransport::fmp4));
  auto displayed = surface(5, 64, 48);
  f.displaySurface->current = displayed;
  runTask(f.stream->startStreaming(f.sink));
  // The start's frame and the cadence's first.
  constexpr std::size_t before = 2;
  ASSERT_EQ(chunksOnceThere(*f.sink, before).size(), before);
  auto overlay = std::make_shared<DrawingOverlay>();
  overlay->surface = displayed;
  overlay->clock = clock;
  runTask(f.stream->updateOverlayBuffer(overlay->buffer));

  // Every tick's first read is drawn into; its retry, from a copy, is not.
  constexpr std::size_t kTicks = 6;
  for (std::size_t tick = 1; tick <= kTicks; ++tick) {
    overlay->armForNextRead(overlay);
    clock->advanceTo(origin + milliseconds(100) * tick);
    ASSERT_EQ(chunksOnceThere(*f.sink, before + tick).size(), before + tick) << "tick " << tick;
  }
  EXPECT_GE(runTask(f.stream->currentEncoderStats()).tornFrameCount, 1u);
  runTask(f.stream->stopStreaming());

  // Each tick's frame is timed after its drawing: the first lasts from the frames sent at the start,
  // the others a tick each (90 kHz).
  const auto chunks = f.sink->chunks();
  ASSERT_EQ(chunks.size(), before + kTicks);
  std::vector<std::int64_t> durations;
  for (std::size_t index = before; index < chunks.size(); ++index) {
    const auto trun = vn::testing::mp4Find(chunks[index].bytes, {{"moof", 0}, {"traf", 0}, {"trun", 0}});
    ASSERT_TRUE(trun) << "chunk " << index;
    durations.push_back(vn::testing::be32(chunks[index].bytes, trun->offset + 20));
  }
  const std::vector<std::int64_t> expected{9000 + 360, 9000, 9000, 9000, 9000, 9000};
  for (std::size_t index = 0; index < kTicks; ++index) EXPECT_NEAR(durations[index], expected[index], 1) << index;
}

// A drawing at a turn, as the simulator makes it: the grey level tells the turn in the frames.
void drawTurned(const vn::IOSurfaceRef& surface, vnp::iosurface::DrawnRotation rotation) {
  surface->lock(0, nullptr);
  const int level = rotation == vnp::iosurface::DrawnRotation::rot90 ? 0xe0 : 0x20;
  std::memset(surface->writableBaseAddress(), level, surface->bytesPerRow() * surface->height());
  surface->setDrawnRotation(rotation);
  surface->unlock(0, nullptr);
}

std::size_t logCount(const StreamFixture& f, std::string_view prefix) {
  const auto messages = f.logger->messages();
  return std::count_if(messages.begin(), messages.end(),
                       [&](const std::string& message) { return message.starts_with(prefix); });
}

// A configuration the stream has handled, with whatever push it made: a call on the stream runs
// after the handling.
void handled(const StreamFixture& f) {
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  runTask(f.stream->currentEncoderStats());
}

// A tick of a fixed rate that finds a drawing under way sends nothing then; the device's word that
// the drawing is done sends the frame, not the next tick.
TEST(SimulatorVideoStreamTests, ATickThatFindsADrawingUnderWaySendsItsFrameOnceTheDrawingIsDone) {
  auto clock = std::make_shared<vn::testing::ManualClock>();
  StreamFixture f(clock, vn::VideoStreamCadence::eager(10));
  auto displayed = surface(5, 64, 48);
  f.displaySurface->current = displayed;
  runTask(f.stream->startStreaming(f.sink));
  ASSERT_GE(f.sink->waitForFrames(1), 1u);
  handled(f);
  const std::size_t before = f.sink->minicapFrames().size();

  displayed->lock(0, nullptr);
  clock->advance(std::chrono::milliseconds(100));
  handled(f);
  EXPECT_EQ(f.sink->minicapFrames().size(), before);
  displayed->unlock(0, nullptr);
  f.displaySurface->frame();
  EXPECT_EQ(f.sink->waitForFrames(before + 1), before + 1);
  // Once: the next rendered frame waits for its tick.
  f.displaySurface->frame();
  handled(f);
  EXPECT_EQ(f.sink->minicapFrames().size(), before + 1);
  runTask(f.stream->stopStreaming());
}

TEST(SimulatorVideoStreamTests, FramesAreTurnedAsTheSurfaceWasDrawnWhateverTheDisplayReports) {
  using vnp::iosurface::DrawnRotation;
  auto clock = std::make_shared<vn::testing::ManualClock>();
  StreamFixture f(clock);
  auto displayed = surface(5, 64, 48);
  drawTurned(displayed, DrawnRotation::rot0);
  f.displaySurface->current = displayed;
  runTask(f.stream->startStreaming(f.sink));
  ASSERT_EQ(f.sink->waitForFrames(1), 1u);
  auto rendered = [&](std::size_t frames) {
    clock->advance(std::chrono::milliseconds(100));
    f.displaySurface->frame();
    return f.sink->waitForFrames(frames) == frames;
  };

  // The display reports the quarter turn before the simulator has drawn it: frames go on showing
  // the drawing as it lies, for as long as the report runs ahead of it.
  f.displaySurface->configuration(configuration(64, 48, vn::SimulatorDisplayRotation::clockwise));
  handled(f);
  ASSERT_TRUE(rendered(2));
  clock->advance(std::chrono::seconds(2));
  ASSERT_TRUE(rendered(3));
  EXPECT_EQ(logCount(f, "Mounting Surface"), 1u);

  // Drawn turned, the frame is turned with it; drawn back before the display reports that, back.
  drawTurned(displayed, DrawnRotation::rot90);
  ASSERT_TRUE(rendered(4));
  drawTurned(displayed, DrawnRotation::rot0);
  ASSERT_TRUE(rendered(5));
  f.displaySurface->configuration(configuration(64, 48, vn::SimulatorDisplayRotation::upright));
  handled(f);
  ASSERT_TRUE(rendered(6));
  runTask(f.stream->stopStreaming());

  // Every frame shows the drawing its size was turned for.
  std::vector<int> widths;
  for (const auto& frame : f.sink->minicapFrames()) {
    auto image = vn::testing::decodeJpeg(frame);
    ASSERT_TRUE(image);
    widths.push_back(image->width);
    const int level = image->pixel(image->width / 2, image->height / 2)[0];
    EXPECT_NEAR(level, image->width == 48 ? 0xe0 : 0x20, 16) << image->width << "x" << image->height;
  }
  EXPECT_EQ(widths, (std::vector<int>{64, 64, 64, 48, 64, 64}));
}

TEST(SimulatorVideoStreamTests, ASinkHoldingThreeWritesDropsTheFrame) {
  struct Case {
    std::ptrdiff_t queued;
    std::size_t frames;
  };
  for (const Case& c : {Case{2, 1}, Case{3, 0}}) {
    SCOPED_TRACE(c.queued);
    StreamFixture f;
    f.displaySurface->current = surface(5, 64, 48);
    auto sink = std::make_shared<vn::testing::RecordingConsumer>(vn::DataConsumption::queued(c.queued));
    runTask(f.stream->startStreaming(sink));
    runTask(f.stream->stopStreaming());
    EXPECT_EQ(runTask(f.stream->currentEncoderStats()).writeCount, c.frames);
    EXPECT_EQ(f.logged("Consumer is overflown. Number of unsent frames: 3"), c.frames == 0);
  }
}

// A sink whose backlog the test sets: three unsent writes leave no room for a frame.
class BackloggedSink final : public vn::testing::RecordingConsumer {
 public:
  vn::DataConsumption consumption() const override { return vn::DataConsumption::queued(backlog.load()); }
  std::atomic<std::ptrdiff_t> backlog{0};
};

TEST(SimulatorVideoStreamTests, AKeyFrameAskedForWhileTheSinkIsFullGoesOutWithTheNextFrameSent) {
  StreamFixture f(vn::VideoStreamFormat::compressedVideo(vn::VideoStreamCodec::h264, vn::VideoStreamTransport::annexB));
  f.displaySurface->current = surface(5, 64, 48);
  auto sink = std::make_shared<BackloggedSink>();
  runTask(f.stream->startStreaming(sink));
  ASSERT_EQ(chunksOnceThere(*sink, 1).size(), 1u);
  f.displaySurface->frame();
  ASSERT_EQ(chunksOnceThere(*sink, 2).size(), 2u);

  sink->backlog = 3;
  f.stream->requestKeyFrame();
  runTask(f.stream->currentEncoderStats());
  EXPECT_TRUE(f.logged("Consumer is overflown. Number of unsent frames: 3"));
  sink->backlog = 0;
  f.displaySurface->frame();
  ASSERT_EQ(chunksOnceThere(*sink, 3).size(), 3u);
  f.displaySurface->frame();
  chunksOnceThere(*sink, 4);
  runTask(f.stream->stopStreaming());
  std::vector<bool> keys;
  for (const auto& chunk : sink->chunks()) keys.push_back(startsWithParameterSets(chunk.bytes));
  EXPECT_EQ(keys, (std::vector<bool>{true, false, true, false}));
}

TEST(SimulatorVideoStreamTests, ASecondDisplayOfAnotherSizeGetsAPreparedPusher) {
  StreamFixture f;
  f.displaySurface->current = surface(5, 64, 48);
  runTask(f.stream->startStreaming(f.sink));
  ASSERT_EQ(f.sink->waitForFrames(1), 1u);

  auto both = configuration(64, 48, vn::SimulatorDisplayRotation::upright);
  auto second = both.displays[0];
  second.uniqueID = "second";
  second.activity = vn::SimulatorDisplayActivity::inactive;
  second.bounds = vnp::cg::CGRectMake(0, 0, 32, 32);
  both.displays.push_back(second);
  f.displaySurface->configuration(both);
  EXPECT_TRUE(eventually([&] { return f.logged("Prepared a frame pusher for a 32x32 BGRA surface"); }));

  // The second display becomes active: its surface is encoded by the prepared pusher, and the first
  // display's pusher is kept for the way back rather than torn down.
  f.displaySurface->surfaceChanged(surface(9, 32, 32));
  ASSERT_EQ(f.sink->waitForFrames(2), 2u);
  EXPECT_TRUE(f.logged("Mounting with the frame pusher prepared for a 32x32 BGRA surface"));
  auto switched = vn::testing::decodeJpeg(f.sink->minicapFrames()[1]);
  ASSERT_TRUE(switched);
  EXPECT_EQ(switched->width, 32);
  EXPECT_FALSE(f.logged("Tore down a frame pusher after a surface swap"));
  runTask(f.stream->stopStreaming());
  EXPECT_TRUE(f.logged("Tore down a frame pusher after the stream stopped"));
}

}  // namespace
