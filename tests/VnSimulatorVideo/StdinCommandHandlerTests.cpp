/*
 * Drives StdinCommandHandler with lines of JSON and checks the log messages that result, along
 * with the effects on the overlay renderer, the screenshot directory and the shutdown state.
 * Channel builds the handler with its collaborators, and its handled() feeds lines one at a time
 * and returns just the messages they caused, so most tests compare input with expected log text.
 * With a stream, one renderer is shared: the handler is built on it and the stream takes it as
 * overlay layout. The last two tests go through driveUntilStoppedOrSignal instead, reading from a
 * pipe, to cover line splitting and the ways the reading ends.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnSimulatorVideo/Overlay/OverlayRenderer.h"
#include "VnSimulatorVideo/Recorder/StdinCommandHandler.h"
#include "VnSimulatorVideo/Stream/SimulatorVideoStream.h"
#include "tests/VnSimulatorControl/Fakes/FakeFramebufferSurface.h"
#include "tests/support/MainQueue.h"
#include "tests/support/Pipe.h"
#include "tests/support/RecordingConsumer.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"
#include "tests/support/ScratchDirectory.h"

namespace {

using namespace vn;
using namespace vn::testing;

// Binary mode keeps the byte count exact, since the screenshot test compares the size of this
// string with the size in the log. A file that cannot be opened reads as an empty string.
std::string contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A handler with its own log, over a started minicap stream of a 64 x 48 test surface when asked.
struct Channel {
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  // Kept apart from logger so that whatever the framebuffer and stream log cannot slip into the
  // exact message lists the tests compare.
  std::shared_ptr<RecordingLogger> streamLogger = std::make_shared<RecordingLogger>();
  std::shared_ptr<FakeFramebufferSurface> surface = std::make_shared<FakeFramebufferSurface>();
  std::shared_ptr<RecordingConsumer> sink = std::make_shared<RecordingConsumer>();
  std::shared_ptr<OverlayRenderer> renderer = OverlayRenderer::make(64, 48, 1);
  std::shared_ptr<SimulatorVideoStream> stream;
  std::shared_ptr<StdinCommandHandler> handler;

  // Without withStream the handler has no video stream, which is how the "no video stream
  // available" replies are reached. With it, the surface is filled before the stream is made, and
  // the stream is already running when the handler receives it.
  explicit Channel(std::optional<std::string> screenshotDir = std::nullopt, bool withStream = false) {
    serveMainQueue();
    handler = StdinCommandHandler::make(renderer, std::move(screenshotDir), logger);
    if (!withStream) return;
    std::string error;
    auto made = vnp::iosurface::Surface::create(9, 64, 48, &error);
    // The fill goes by bytesPerRow rather than 64 times the pixel size, because a surface's rows
    // may be padded.
    std::memset(made->writableBaseAddress(), 0x80, made->bytesPerRow() * 48);
    surface->current = made;
    stream = SimulatorVideoStream::make(
        Framebuffer::make(surface, std::nullopt, streamLogger),
        VideoStreamConfiguration::make(VideoStreamFormat::minicap(), std::nullopt, VideoStreamRateControl::quality(0.6),
                                       std::nullopt, std::nullopt, DisplaySelection::active()),
        {}, streamLogger);
    stream->setOverlayLayout(renderer);
    runTask(stream->startStreaming(sink));
    handler->setVideoStream(stream);
  }
  // A started stream is stopped and waited for while the members it uses are still alive.
  ~Channel() {
    if (stream) runTask(stream->stopStreaming());
  }

  // The lines each line logs.
  std::vector<std::string> handled(const std::vector<std::string>& lines) {
    // Remembering the count leaves out messages of earlier calls, so one Channel can serve several
    // handled() calls in a test. Each line runs to completion before the next, which keeps the
    // messages in input order.
    const std::size_t before = logger->messages().size();
    for (const auto& line : lines) runTask(handler->handleLine(line));
    const auto messages = logger->messages();
    return {messages.begin() + static_cast<std::ptrdiff_t>(before), messages.end()};
  }
};

// One element of the overlays array; tests join copies with commas to get the shape count they
// expect.
const std::string kCircle = R"({"circle":{"x":10,"y":10,"radius":5,"rgba":[255,0,0]}})";

// Fifteen lines give fifteen messages: the two blank ones log nothing, while the two deprecated
// commands log a notice and then the bar change they are turned into. Order matters, because fit
// is remembered per bar: the top bar gets fit=true once and keeps it through stats and topStatus,
// while the bottom bar, never given one, shows false. A topStatus without text hides the bar. The
// screenshot reply names the directory although the stream is absent too, so the directory is
// checked first.
TEST(StdinCommandHandlerTests, ReportsEveryCommandWithoutStreamOrDirectory) {
  Channel channel;
  EXPECT_EQ(channel.handled({
                "   \t",
                "",
                R"({"method":"chapter","params":{"text":"One"}})",
                R"({"method":"force_keyframe"})",
                R"({"method":"screenshot"})",
                R"({"method":"chapter","params":{"text":""}})",
                R"({"method":"bar","params":{}})",
                R"({"method":"bar","params":{"position":"top","content":"hidden"}})",
                R"({"method":"bar","params":{"position":"top","content":"text","text":"say \"hi\"","fit":true}})",
                R"({"method":"bar","params":{"position":"top","content":"stats"}})",
                R"({"method":"bottomStatus","params":{"text":"x"}})",
                R"({"method":"topStatus"})",
                R"({"method":"overlay","params":{"overlays":[)" + kCircle + "," + kCircle + "]}}",
                R"({"method":"overlay","params":{"overlays":[]}})",
                R"({"method":"record"})",
            }),
            (std::vector<std::string>{
                "Chapter command received but no video stream available",
                "force_keyframe requested but no video stream available",
                "Screenshot requested but no --screenshot-dir configured",
                "Chapter command missing text",
                "bar command missing position",
                "bar command unknown content type: hidden",
                R"(bar top set to text("say \"hi\"") (fit=true))",
                "bar top set to stats (fit=true)",
                R"(bottomStatus is deprecated; use {method:"bar", params:{position:"bottom", ...}})",
                R"(bar bottom set to text("x") (fit=false))",
                R"(topStatus is deprecated; use {method:"bar", params:{position:"top", ...}})",
                "bar top set to hidden (fit=true)",
                "Overlay updated with 2 shapes",
                "Overlay cleared",
                "Unknown stdin command: record",
            }));
  // The bar text is stored in the renderer even though no stream is there to show it.
  EXPECT_EQ(channel.renderer->barContent().at("bottom"), BarContent::showing("x"));
}

// Each of the five lines must give exactly one message, so a failed line neither stops the channel
// nor goes unreported. The fourth decodes, since its 2000 brackets sit inside a string and do not
// count as nesting; the fifth has 3000 real levels and is refused.
TEST(StdinCommandHandlerTests, UndecodableLinesAreReportedAndTheChannelGoesOn) {
  Channel channel;
  const std::vector<std::string> lines{
      "\x01\x02 not json",
      R"({"method":"screenshot","params":{"index":1.5}})",
      R"({"method":"overlay","params":{"overlays":[{"circle":{"x":1}}]}})",
      std::string(R"({"method":"chapter","params":{"text":")") + std::string(2000, '[') + "\"}}",
      R"({"method":"overlay","params":{"overlays":[)" + std::string(3000, '[') + std::string(3000, ']') + "]}}",
  };
  const auto logged = channel.handled(lines);
  ASSERT_EQ(logged.size(), 5u);
  // rfind with start position 0 can match only at the beginning, so a result of 0 means the
  // message starts with this prefix.
  for (std::size_t i : {0u, 1u, 2u}) EXPECT_EQ(logged[i].rfind("Failed to decode stdin command: ", 0), 0u) << logged[i];
  // The path leads through the array index to the incomplete circle. It is matched only up to the
  // dot, so the test does not depend on which absent field is reported first.
  EXPECT_NE(logged[2].find("(at \"params.overlays.0.circle."), std::string::npos) << logged[2];
  EXPECT_EQ(logged[3].rfind("Chapter command received", 0), 0u);
  // Nested past the coding layer's bound.
  EXPECT_EQ(logged[4].rfind("Failed to decode stdin command: ", 0), 0u) << logged[4];
}

// Both waiters are spawned before the command and both must finish. The second shutdown is logged
// again but must not disturb waiters already resumed.
TEST(StdinCommandHandlerTests, ShutdownResumesEveryWaiterOnce) {
  Channel channel;
  auto first = spawn(Strand(), channel.handler->waitForShutdown());
  auto second = spawn(Strand(), channel.handler->waitForShutdown());
  EXPECT_FALSE(channel.handler->shutdownRequested());
  EXPECT_EQ(channel.handled({R"({"method":"shutdown"})", R"({"method":"shutdown"})"}),
            std::vector<std::string>(2, "Shutdown requested via stdin"));
  runTask(first.value());
  runTask(second.value());
  EXPECT_TRUE(channel.handler->shutdownRequested());
  // A wait begun after the shutdown must finish too; if it waited for a new event, this call would
  // not return.
  runTask(channel.handler->waitForShutdown());
}

TEST(StdinCommandHandlerTests, CommandsReachTheStream) {
  ScratchDirectory directory("recorder");
  Channel channel(directory.path(), true);
  EXPECT_EQ(
      channel.handled({
          R"({"method":"chapter","params":{"text":"One"}})",
          R"({"method":"force_keyframe"})",
          R"({"method":"bar","params":{"position":"bottom","content":"text","text":"rec"}})",
          R"({"method":"overlay","params":{"overlays":[)" + kCircle + "]}}",
      }),
      (std::vector<std::string>{"Chapter marker emitted: One", "Forwarded force_keyframe to video stream",
                                R"(bar bottom set to text("rec") (fit=false))", "Overlay updated with 1 shapes"}));
}

TEST(StdinCommandHandlerTests, ScreenshotsGoThroughATemporaryFileThatIsNeverFollowed) {
  ScratchDirectory directory("recorder");
  Channel channel(directory.path(), true);
  // A screenshot is written under the .tmp.png name and then renamed to the final one, so the
  // final name never shows a half-written picture. The negative index goes into the name
  // unchanged.
  const std::string finalPath = directory / "screenshot_-3.png";
  const std::string temporaryPath = directory / "screenshot_-3.tmp.png";
  // An older picture is replaced, and a link planted at the temporary name is not followed.
  directory.write("screenshot_-3.png", "old");
  directory.write("victim", "keep");
  ASSERT_EQ(::symlink((directory / "victim").c_str(), temporaryPath.c_str()), 0);

  const auto logged = channel.handled({R"({"method":"screenshot","params":{"index":-3}})"});
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0], "Screenshot -3 requested (writing to " + finalPath + ")");
  const std::string png = contents(finalPath);
  // A PNG file starts with a non-text byte followed by the letters PNG, hence offset 1.
  EXPECT_EQ(png.substr(1, 3), "PNG");
  EXPECT_EQ(logged[1], "Screenshot -3 written to " + finalPath + " (" + std::to_string(png.size()) + " bytes)");
  EXPECT_EQ(contents(directory / "victim"), "keep");
  // symlink_status looks at the link itself; a plain exists would follow it to the victim file and
  // say nothing about the temporary name.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(temporaryPath)));

  // A huge index is still only a file name in the directory.
  EXPECT_EQ(channel.handled({R"({"method":"screenshot","params":{"index":9223372036854775807}})"}).back(),
            "Screenshot 9223372036854775807 written to " + (directory / "screenshot_9223372036854775807.png") + " (" +
                std::to_string(png.size()) + " bytes)");
}

TEST(StdinCommandHandlerTests, ScreenshotFailuresAreReported) {
  ScratchDirectory directory("recorder");
  {
    // The directory is not created on demand, so opening the temporary file already fails. Leaving
    // out the index gives screenshot 0.
    Channel missingDirectory(directory / "gone", true);
    EXPECT_EQ(missingDirectory.handled({R"({"method":"screenshot"})"}).back(),
              "Screenshot 0 failed: could not create file at " + (directory / "gone/screenshot_0.tmp.png"));
  }
  Channel channel(directory.path(), true);
  // A directory in the final file's place cannot be renamed over.
  std::filesystem::create_directories(directory / "screenshot_1.png/inside");
  // Here the temporary file can be written and only the last step fails; renaming a file onto a
  // directory gives EISDIR.
  EXPECT_EQ(channel.handled({R"({"method":"screenshot","params":{"index":1}})"}).back(),
            "Screenshot 1 failed: could not rename " + (directory / "screenshot_1.tmp.png") + " to " +
                (directory / "screenshot_1.png") + " (errno=" + std::to_string(EISDIR) + ")");
  Channel noStream(directory.path());
  EXPECT_EQ(noStream.handled({R"({"method":"screenshot"})"}).back(),
            "Screenshot requested but no video stream available");
}

// The event is a temporary that nothing else can reach, so it is never set and this task never
// finishes. As the signal, it leaves the input as the only thing that can end the drive.
Task<void> never() { co_await AsyncEvent<void>().wait(); }
// A signal that has already arrived when the drive first waits for it.
Task<void> atOnce() { co_return; }

// The input splits into a command ending in CR LF, an empty line that logs nothing, and a command
// cut off by the end of input. The last is handled before the shutdown message appears.
TEST(StdinCommandHandlerTests, TheEndOfInputIsAShutdownAndALastLineWithoutLineFeedCounts) {
  Channel channel;
  Pipe input;
  input.send("{\"method\":\"chapter\",\"params\":{\"text\":\"\"}}\r\n\n{\"method\":\"bar\"}");
  // Closing must come before the drive: with a signal that never fires and no shutdown command,
  // the end of input is all that lets it return.
  input.closeWrite();
  runTask(channel.handler->driveUntilStoppedOrSignal(never, input.read()));
  EXPECT_EQ(channel.logger->messages(),
            (std::vector<std::string>{"Chapter command missing text", "bar command missing position",
                                      "Shutdown requested via stdin"}));
  EXPECT_TRUE(channel.handler->shutdownRequested());
}

// Both commands arrive in one write, yet the one after shutdown must not be handled, or "Unknown
// stdin command: nope" would be logged. The write end stays open, so the command alone ends the
// reading.
TEST(StdinCommandHandlerTests, AShutdownCommandOrTheSignalStopsTheReading) {
  Channel channel;
  Pipe input;
  input.send("{\"method\":\"shutdown\"}\n{\"method\":\"nope\"}\n");
  runTask(channel.handler->driveUntilStoppedOrSignal(never, input.read()));
  EXPECT_EQ(channel.logger->messages(), std::vector<std::string>{"Shutdown requested via stdin"});

  Channel signalled;
  Pipe open;
  // Nothing is sent and the pipe stays open, so only the signal can end this drive. Unlike the end
  // of input, it neither marks a shutdown as requested nor logs anything.
  runTask(signalled.handler->driveUntilStoppedOrSignal(atOnce, open.read()));
  EXPECT_FALSE(signalled.handler->shutdownRequested());
  EXPECT_TRUE(signalled.logger->messages().empty());
}

}  // namespace
