/*
 * Checks how a framebuffer turns the callbacks of a surface into an ordered stream of events for
 * an attachment, drops repeated surfaces, and counts frames and surface changes. The tests fire
 * callbacks on a fake surface directly, then read the attachment's stream to its end and compare
 * the events as short texts. Cancelling closes the stream but leaves the events already held
 * readable, and the tests rely on this to finish reading. A manual clock makes the timing of the
 * statistics exact.
 */
#include <gtest/gtest.h>

#include "VnControlCore/Errors/Overloaded.h"
#include "VnSimulatorControl/Framebuffer/Framebuffer.h"
#include "tests/VnSimulatorControl/Fakes/DisplayFixtures.h"
#include "tests/VnSimulatorControl/Fakes/FakeFramebufferSurface.h"
#include "tests/support/ManualClock.h"
#include "tests/support/RecordingLogger.h"
#include "tests/support/RunTask.h"

namespace {

using namespace vn;
using vn::testing::FakeFramebufferSurface;
using vn::testing::RecordingLogger;
using vn::testing::surfaceWithID;

// The generation is the part that matters here: it is compared with the framebuffer's bound and
// printed by text().
SimulatorDisplayConfiguration configurationOf(std::uint64_t generation) {
  SimulatorDisplayConfiguration configuration;
  configuration.generation = generation;
  configuration.displays = {vn::testing::testDisplay("A")};
  return configuration;
}

std::string text(const FramebufferEvent& event) {
  // std::visit needs a handler for each alternative, so a new kind of event does not compile until
  // it is given a text here.
  return std::visit(Overloaded{
                        [](const FramebufferEvent::SurfaceChanged& e) {
                          return "surface " + (e.surface ? std::to_string(e.surface->id()) : std::string("nil"));
                        },
                        [](const FramebufferEvent::ConfigurationChanged& e) {
                          return "configuration " + std::to_string(e.configuration.generation);
                        },
                        [](const FramebufferEvent::Ended& e) { return "ended " + e.error.description(); },
                        [](const FramebufferEvent::FrameRendered&) { return std::string("frame"); },
                    },
                    event.value());
}

// Reads what the stream holds now, then cancels the attachment and reads to its end, so the test
// sees every event and whether the stream ended on its own ("end") before that.
Task<std::vector<std::string>> eventsOf(std::shared_ptr<FramebufferAttachment> attachment, bool endedAlready) {
  // When endedAlready is true the stream must close without help. If it did not, the loop below
  // would keep waiting for an event.
  if (!endedAlready) attachment->cancel();
  std::vector<std::string> events;
  for (;;) {
    // An empty result marks the end of the stream. The attachment was passed by value, so the
    // coroutine keeps it alive while it is suspended here.
    auto event = co_await attachment->events().next();
    if (!event) break;
    events.push_back(text(*event));
  }
  co_return events;
}

struct FramebufferFixture {
  std::shared_ptr<RecordingLogger> logger = std::make_shared<RecordingLogger>();
  std::shared_ptr<FakeFramebufferSurface> surface = std::make_shared<FakeFramebufferSurface>();
  std::shared_ptr<vn::testing::ManualClock> clock = std::make_shared<vn::testing::ManualClock>();
  // Without a bound the framebuffer accepts any generation; with one, a configuration of another
  // generation ends the attachment.
  std::shared_ptr<Framebuffer> framebuffer(std::optional<std::uint64_t> bound = std::nullopt) {
    return Framebuffer::make(surface, bound, logger, clock);
  }
  std::vector<std::string> ignoredLines() {
    std::vector<std::string> lines;
    // Filters by prefix because the log also holds other lines, such as those for the first
    // callbacks.
    for (const auto& message : logger->messages()) {
      if (message.starts_with("Framebuffer: ignoring")) lines.push_back(message);
    }
    return lines;
  }
};

TEST(FramebufferTests, AttachmentsReportOnlyRealChanges) {
  const auto A = surfaceWithID(10), B = surfaceWithID(11);
  // duringRegistration fires while attach() is still running, and afterwards fires once it has
  // returned. An events list that finishes with "end" says that the stream must close without
  // being cancelled.
  struct Case {
    const char* name;
    IOSurfaceRef initial;
    std::function<void(FakeFramebufferSurface::Callbacks&)> duringRegistration;
    std::function<void(FakeFramebufferSurface&)> afterwards;
    std::optional<std::uint64_t> bound;
    bool expectInitialSurface;
    std::optional<std::uint64_t> expectInitialConfiguration;
    std::vector<std::string> events;
    std::vector<std::string> ignored;
    std::uint64_t changes;
  };
  // The change count covers callbacks, including ignored ones, but not the initial surface. In "B,
  // A, A after A" three callbacks arrive, the last repeats the current surface and is ignored, so
  // there are two events and a count of 3. Repeats are judged against the latest surface alone,
  // which is why going back to A is reported.
  const Case cases[] = {
      {"no initial surface: nil dropped, a surface reported",
       nullptr,
       nullptr,
       [&](FakeFramebufferSurface& s) {
         s.surfaceChanged(nullptr);
         s.surfaceChanged(A);
       },
       std::nullopt,
       false,
       std::nullopt,
       {"surface 10"},
       {"Framebuffer: ignoring surface change for the already-current surface nil"},
       2},
      {"the initial surface repeated at once",
       A,
       [&](FakeFramebufferSurface::Callbacks& c) { c.ioSurfaceChanged(A); },
       nullptr,
       std::nullopt,
       true,
       std::nullopt,
       {},
       {"Framebuffer: ignoring surface change for the already-current surface 10"},
       1},
      {"B, A, A after A",
       A,
       nullptr,
       [&](FakeFramebufferSurface& s) {
         s.surfaceChanged(B);
         s.surfaceChanged(A);
         s.surfaceChanged(A);
       },
       std::nullopt,
       true,
       std::nullopt,
       {"surface 11", "surface 10"},
       {"Framebuffer: ignoring surface change for the already-current surface 10"},
       3},
      {"a configuration replayed during registration",
       nullptr,
       [&](FakeFramebufferSurface::Callbacks& c) { c.configurationChanged(configurationOf(3)); },
       nullptr,
       std::nullopt,
       false,
       3,
       {"configuration 3"},
       {},
       0},
      {"bound to 4, then 4",
       nullptr,
       nullptr,
       [&](FakeFramebufferSurface& s) { s.configuration(configurationOf(4)); },
       4,
       false,
       std::nullopt,
       {"configuration 4"},
       {},
       0},
      {"bound to 4, then 5",
       nullptr,
       nullptr,
       [&](FakeFramebufferSurface& s) {
         // Generation 5 differs from the bound 4. The configuration itself is still delivered, and
         // the error that ends the stream follows it.
         s.configuration(configurationOf(5));
         s.frame();  // goes nowhere: the stream has ended
       },
       4,
       false,
       std::nullopt,
       {"configuration 5", "ended Simulator display changed during the operation", "end"},
       {},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FramebufferFixture f;
    // Both settings must be in place before attach(), which reads the current surface and triggers
    // the registration hook.
    f.surface->current = c.initial;
    f.surface->duringRegistration = c.duringRegistration;
    auto framebuffer = f.framebuffer(c.bound);
    auto attachment = framebuffer->attach();
    EXPECT_EQ(attachment->initialSurface() != nullptr, c.expectInitialSurface);
    // A configuration that arrives during registration is available here and also stays in the
    // stream as an event.
    EXPECT_EQ(attachment->initialConfiguration() ? std::optional(attachment->initialConfiguration()->generation)
                                                 : std::nullopt,
              c.expectInitialConfiguration);
    if (c.afterwards) c.afterwards(*f.surface);
    const bool ended = !c.events.empty() && c.events.back() == "end";
    auto events = vn::testing::runTask(eventsOf(attachment, ended));
    // "end" is not a stream event. It is added once eventsOf has returned without cancelling,
    // which shows that the stream closed by itself.
    if (ended) events.push_back("end");
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(f.ignoredLines(), c.ignored);
    EXPECT_EQ(framebuffer->currentStats().ioSurfaceChangeCount, c.changes);
    // A bound framebuffer's ended attachment stays registered until it is cancelled.
    EXPECT_EQ(f.surface->registrations(), ended ? 1u : 0u);
  }
}

TEST(FramebufferTests, FailedRegistrationUnregistersTheTokenAndPassesTheErrorOn) {
  FramebufferFixture f;
  // Set before attaching, so that the registration inside attach() is the call that throws.
  f.surface->refuse = "the display said no";
  try {
    f.framebuffer()->attach();
    FAIL() << "attach() succeeded";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "the display said no");
  }
  ASSERT_EQ(f.surface->journal.size(), 2u);
  // "register " is nine characters long, so the rest of the first entry is the token. The failed
  // registration must be undone with that same token.
  EXPECT_EQ(f.surface->journal[1], "unregister " + f.surface->journal[0].substr(9));
}

TEST(FramebufferTests, CancellingTwiceAndDroppingUnregisterOnce) {
  FramebufferFixture f;
  auto framebuffer = f.framebuffer();
  auto attachment = framebuffer->attach();
  f.surface->frame();
  attachment->cancel();
  attachment->cancel();
  // Fired after cancelling, so it goes nowhere: the single "frame" read below is the one from
  // before.
  f.surface->frame();
  EXPECT_EQ(vn::testing::runTask(eventsOf(attachment, true)), std::vector<std::string>{"frame"});
  attachment.reset();
  // Two entries are one registration and one unregistration, although the attachment was cancelled
  // twice and then dropped.
  EXPECT_EQ(f.surface->journal.size(), 2u);
  EXPECT_TRUE(f.surface->journal[1].starts_with("unregister "));

  // Dropping an attachment cancels it; it held its framebuffer alive until then.
  std::weak_ptr<Framebuffer> weak = framebuffer;
  auto second = framebuffer->attach();
  // From here on the attachment is the framebuffer's last owner.
  framebuffer.reset();
  EXPECT_FALSE(weak.expired());
  second.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(f.surface->journal.size(), 4u);
  EXPECT_EQ(f.surface->registrations(), 0u);
}

TEST(FramebufferTests, StalledConsumerHoldsAHandfulOfEventsInOrder) {
  FramebufferFixture f;
  auto framebuffer = f.framebuffer();
  auto attachment = framebuffer->attach();
  // Unread frames in a row collapse into one event, and a surface change starts a new run. Frames
  // 0 to 3000, 3001 to 6000 and 6001 to 9999 therefore leave three "frame" entries around the two
  // surfaces, so a slow reader does not make the stream grow with the frame count.
  for (int i = 0; i < 10000; ++i) {
    f.surface->frame();
    if (i == 3000) f.surface->surfaceChanged(surfaceWithID(21));
    if (i == 6000) f.surface->surfaceChanged(surfaceWithID(22));
  }
  EXPECT_EQ(vn::testing::runTask(eventsOf(attachment, false)),
            (std::vector<std::string>{"frame", "surface 21", "frame", "surface 22", "frame"}));
  // The statistics count callbacks rather than stream entries, so the merged frames are all
  // included.
  EXPECT_EQ(framebuffer->currentStats(), (FramebufferStats{10000, 2}));
}

TEST(FramebufferTests, StatisticsLinesEveryFiveSeconds) {
  FramebufferFixture f;
  auto framebuffer = f.framebuffer();
  auto attachment = framebuffer->attach();
  // The measured time starts with the first frame, not with attaching, so idle time beforehand
  // does not lower the rate.
  EXPECT_FALSE(framebuffer->statsStartTime());
  f.surface->frame();
  EXPECT_TRUE(framebuffer->statsStartTime());
  f.surface->surfaceChanged(surfaceWithID(5));
  f.surface->frame();
  // One nanosecond short of the interval. The frame that follows is counted but must not cause a
  // report.
  f.clock->advance(std::chrono::seconds(5) - std::chrono::nanoseconds(1));
  f.surface->frame();
  // The two lines so far announce the first frame and the first surface change.
  EXPECT_EQ(f.logger->lines().size(), 2u) << "a report a nanosecond early";
  f.clock->advance(std::chrono::nanoseconds(1));
  // The fourth frame arrives at exactly five seconds, which is enough for a report, and it is
  // included in the numbers.
  f.surface->frame();
  const auto lines = f.logger->lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].message, "First frame-rendered callback received");
  EXPECT_EQ(lines[1].message, "First IOSurface change callback, surface=<IOSurface id=5 4x4 BGRA bytesPerRow=64>");
  // 4 frames / 5.0 s gives 0.8 per second. This is the first interval, so the interval and total
  // lines show the same figures.
  EXPECT_EQ(lines[2].message, "Framebuffer stats (interval): 4 frames in 5.0s (0.8/s) \u2014 1 IOSurface changes");
  EXPECT_EQ(lines[3].message, "Framebuffer stats (total): 4 frames in 5.0s (0.8/s) \u2014 1 IOSurface changes");
  for (const auto& line : lines) EXPECT_EQ(line.level, ControlCoreLogLevel::info);
}

}  // namespace
