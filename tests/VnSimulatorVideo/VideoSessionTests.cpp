/*
 * Checks how a video session is put together: the text of its statistics line, the handler it
 * makes without a stream, and the timers that refresh statistics bars from a running one.
 * VideoSession::makeHandler ties stream, renderer and bars together and returns the command
 * handler along with one timer for each statistics bar. The timer test runs on a manual clock, so
 * a second passes only when the test advances it, and the timers must be asleep on that clock
 * beforehand.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <regex>

#include "VnSimulatorVideo/Overlay/OverlayRenderer.h"
#include "VnSimulatorVideo/Recorder/VideoSession.h"
#include "VnSimulatorVideo/Stream/SimulatorVideoStream.h"
#include "tests/VnSimulatorControl/Fakes/FakeFramebufferSurface.h"
#include "tests/support/Eventually.h"
#include "tests/support/MainQueue.h"
#include "tests/support/ManualClock.h"
#include "tests/support/RecordingConsumer.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"

namespace {

using namespace vn;
using namespace vn::testing;
using VideoSession::StatisticsSample;

TEST(VideoSessionTests, StatisticsLineRatesAndTotals) {
  VideoEncoderStats totals;
  totals.writeCount = 58;
  totals.dropCount = 2;
  totals.encodeErrorCount = 1;
  totals.tornFrameCount = 3;
  struct Case {
    const char* name;
    std::optional<StatisticsSample> previous;
    StatisticsSample current;
    std::string expected;
  };
  // Rates are differences divided by the elapsed seconds. Over two seconds that gives (161 - 100)
  // / 2 = 30.5, (99 - 40) / 2 = 29.5 and 250,000 bytes * 8 / 2 = 1000 kbps. Without an earlier
  // sample or elapsed time the rates are zero. When the encoder's count falls, as from 4000 to 30,
  // only its own rates become zero; the surface still shows (130 - 100) / 1 = 30.0.
  const Case cases[] = {
      {"first tick", std::nullopt, {120, 60, 500'000, 10}, "fb:0.0/s enc:0.0fps 0kbps | w:58 d:2 e:1 t:3"},
      {"over two seconds",
       StatisticsSample{100, 40, 250'000, 8},
       {161, 99, 500'000, 10},
       "fb:30.5/s enc:29.5fps 1000kbps | w:58 d:2 e:1 t:3"},
      {"no time elapsed",
       StatisticsSample{100, 40, 0, 10},
       {161, 99, 500'000, 10},
       "fb:0.0/s enc:0.0fps 0kbps | w:58 d:2 e:1 t:3"},
      {"a new encoder counts from zero",
       StatisticsSample{100, 4000, 9'000'000, 9},
       {130, 30, 125'000, 10},
       "fb:30.0/s enc:0.0fps 0kbps | w:58 d:2 e:1 t:3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VideoSession::statisticsLine(c.previous, c.current, totals), c.expected);
  }
}

TEST(VideoSessionTests, WithoutAStreamTheBarsArePreparedAndNothingRuns) {
  serveMainQueue();
  auto logger = std::make_shared<RecordingLogger>();
  auto renderer = OverlayRenderer::make(64, 48, 1);
  auto made =
      VideoSession::makeHandler(nullptr, renderer, std::nullopt,
                                {{"top", 24, BarMode::overlay}, {"bottom", 24, BarMode::pad}}, {"bottom"}, logger);
  // A timer reads its figures from the stream, so without one no timer is made, although a
  // statistics bar was asked for.
  EXPECT_TRUE(made.statsTimers.empty());
  EXPECT_EQ(renderer->barMode(), (std::map<std::string, BarMode>{{"top", BarMode::overlay}, {"bottom", BarMode::pad}}));
  // Only the bar named in the statistics list gets content; top has a mode but no entry here.
  EXPECT_EQ(renderer->barContent(), (std::map<std::string, BarContent>{{"bottom", BarContent::stats()}}));
  // Both commands need a stream. Without one they finish normally and leave a log message, so a
  // recorder's input loop is not ended by them.
  runTask(made.handler->handleLine(R"({"method":"chapter","params":{"text":"A"}})"));
  runTask(made.handler->handleLine(R"({"method":"force_keyframe"})"));
  EXPECT_EQ(logger->messages(), (std::vector<std::string>{"Chapter command received but no video stream available",
                                                          "force_keyframe requested but no video stream available"}));
}

TEST(VideoSessionTests, AStatisticsBarShowsTheStreamsFiguresEverySecondUntilCancelled) {
  serveMainQueue();
  auto logger = std::make_shared<RecordingLogger>();
  auto surface = std::make_shared<FakeFramebufferSurface>();
  std::string error;
  auto made = vnp::iosurface::Surface::create(3, 64, 48, &error);
  // The fill uses bytesPerRow, because a row in memory can be longer than its 64 pixels.
  std::memset(made->writableBaseAddress(), 0x40, made->bytesPerRow() * 48);
  surface->current = made;
  auto clock = std::make_shared<vn::testing::ManualClock>();
  auto stream = SimulatorVideoStream::make(
      Framebuffer::make(surface, std::nullopt, logger),
      VideoStreamConfiguration::make(VideoStreamFormat::minicap(), std::nullopt, VideoStreamRateControl::quality(0.6),
                                     std::nullopt, std::nullopt, DisplaySelection::active()),
      {}, VideoStreamCadence::lazy(), logger, nullptr, clock);
  runTask(stream->startStreaming(std::make_shared<RecordingConsumer>()));
  auto renderer = OverlayRenderer::make(64, 48, 1);

  // makeHandler is given no clock. The timers sleep on the one the stream was made with, which is
  // how the test controls them.
  auto session = VideoSession::makeHandler(stream, renderer, std::nullopt, {}, {"top", "bottom"}, logger);
  ASSERT_EQ(session.statsTimers.size(), 2u);
  // Both timers must be asleep before the clock moves. One that went to sleep later would count
  // its second from the new time and miss the refresh.
  ASSERT_TRUE(clock->waitForSleepers(2));
  // Stopping one nanosecond short shows that the bars wait for the full second; the next advance
  // completes it exactly.
  clock->advance(std::chrono::seconds(1) - std::chrono::nanoseconds(1));
  EXPECT_TRUE(renderer->statsText().empty()) << "a refresh before its second";
  clock->advance(std::chrono::nanoseconds(1));
  // Advancing the clock only wakes the timers. Their refreshes finish on their own, so the test
  // waits until both bars have text.
  ASSERT_TRUE(vn::testing::eventually([&] { return renderer->statsText().size() == 2; }));
  // The first line has no rates yet; the totals are the stream's (each refresh hands the stream a
  // new overlay, which it writes as a frame).
  const std::regex firstLine(R"(fb:0\.0/s enc:0\.0fps 0kbps \| w:[0-9]+ d:0 e:0 t:0)");
  for (const auto& [position, text] : renderer->statsText()) {
    EXPECT_TRUE(std::regex_match(text, firstLine)) << position << ": " << text;
  }

  for (auto& timer : session.statsTimers) timer.cancel();
  // A cancelled timer ends by throwing. Waiting for that end makes sure no refresh is still under
  // way when the last texts are read below.
  for (auto& timer : session.statsTimers) {
    EXPECT_THROW(runTask(timer.value()), std::exception);
  }
  const auto last = renderer->statsText();
  clock->advance(std::chrono::seconds(5));
  EXPECT_EQ(renderer->statsText(), last);
  runTask(stream->stopStreaming());
}

}  // namespace
