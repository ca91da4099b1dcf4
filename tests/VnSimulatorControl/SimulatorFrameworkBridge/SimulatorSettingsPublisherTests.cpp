// The settings publisher over sources fed by the test: which answers become events, repeated
// snapshots, the one final event, and a consumer that gives up early.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/Async/TaskHandle.h"
#include "VnSimulatorControl/SimulatorFrameworkBridge/AXBridgeError.h"
#include "VnSimulatorControl/SimulatorFrameworkBridge/SimulatorSettingsPublisher.h"
#include "tests/support/Eventually.h"
#include "tests/support/RunTask.h"

namespace {

using namespace vn;
using vn::testing::runTask;
using AXErrorKind = BridgeAXWire::ErrorKind;
using Availability = SimulatorSettingsAvailability;
using Reading = SimulatorSettingsReading;
using SettingsEvent = SimulatorSettingsEvent;

// The answers the test hands the publisher, one by one.
struct Feed {
  BufferedStream<BridgeAXAnswer> stream;
  // Taken while the stream is still here, so the test can go on feeding answers after handOver has
  // moved the stream away. It must be declared after stream, which it is initialised from.
  BufferedStream<BridgeAXAnswer>::Continuation answers = stream.continuation();
  // Happens when the answers stream terminates, whether it was finished or its reader let go of
  // it.
  std::shared_ptr<AsyncEvent<>> released = std::make_shared<AsyncEvent<>>();
};

// Moves the stream out, so one Feed serves one run of a publisher. The hook captures the event
// alone, not the whole feed, and is set before the move so that no termination is missed.
Task<BufferedStream<BridgeAXAnswer>> handOver(std::shared_ptr<Feed> feed) {
  feed->stream.setOnTermination([released = feed->released](auto) { released->happen(); });
  co_return std::move(feed->stream);
}

SimulatorSettingsPublisher publisherOf(const std::shared_ptr<Feed>& feed) {
  return SimulatorSettingsPublisher([feed] { return handOver(feed); });
}

BridgeAXFailure settingsFailure(std::optional<AXErrorKind> kind, std::optional<std::string> message) {
  BridgeAXFailure failure;
  failure.kind = kind;
  failure.message = std::move(message);
  return failure;
}

// The contrast argument has three useful forms: a successful reading, a failure outcome, and
// nullopt, which leaves the key out of the snapshot altogether. The publisher treats the last two
// differently, as the cases below show.
BridgeAXAnswer stateSettings(bool reduceMotion, bool transparency, bool shapes,
                             std::optional<BridgeAXOutcome<BridgeAXSettingResponse>> contrast =
                                 BridgeAXOutcome<BridgeAXSettingResponse>::success({false})) {
  BridgeAXSettingSnapshot snapshot{"state-settings", reduceMotion, {}};
  snapshot.otherSettings["reduce-transparency"] = BridgeAXOutcome<BridgeAXSettingResponse>::success({transparency});
  snapshot.otherSettings["button-shapes"] = BridgeAXOutcome<BridgeAXSettingResponse>::success({shapes});
  if (contrast) snapshot.otherSettings["increase-contrast"] = *contrast;
  return BridgeAXAnswer::settingSnapshot(snapshot);
}

// The event that stateSettings with the same arguments should give; the default contrast matches
// the default there.
SettingsEvent snapshotEvent(bool reduceMotion, bool transparency, bool shapes,
                            Reading contrast = Reading::available(false)) {
  return SettingsEvent::snapshot(
      {reduceMotion, Reading::available(transparency), Reading::available(shapes), contrast});
}

// Takes the shared pointer by value so that the stream lives as long as the read, also when the
// read is spawned as a task of its own.
Task<std::optional<SettingsEvent>> nextOf(std::shared_ptr<BufferedStream<SettingsEvent>> events) {
  co_return co_await events->next();
}

// Each step feeds one answer (or ends the answers, with an error or without) and reads the one
// event it must give; a step without an event reads nothing. The stream must end after the last.
struct Step {
  // An answer is yielded, an exception ends the answers with that error, and monostate ends them
  // normally.
  std::variant<BridgeAXAnswer, std::exception_ptr, std::monostate> feed;
  std::optional<SettingsEvent> expected;
};

void play(const std::vector<Step>& steps) {
  auto feed = std::make_shared<Feed>();
  auto events = std::make_shared<BufferedStream<SettingsEvent>>(publisherOf(feed).events());
  for (const auto& step : steps) {
    if (const auto* answer = std::get_if<BridgeAXAnswer>(&step.feed)) feed->answers.yield(*answer);
    if (const auto* error = std::get_if<std::exception_ptr>(&step.feed)) feed->answers.finish(*error);
    if (std::holds_alternative<std::monostate>(step.feed)) feed->answers.finish();
    // A step that expects nothing is proved by a later read: had a repeated snapshot given an
    // event, the next read would return that one in place of the expected event.
    if (step.expected) EXPECT_EQ(runTask(nextOf(events)), step.expected);
  }
  // Several sequences never finish their feed, so here the end of the stream shows that the
  // publisher itself stopped after a final event.
  EXPECT_EQ(runTask(nextOf(events)), std::nullopt);
}

// Step two equals step one, and step three is about a setting that isn't observed, so neither
// gives an event. Step four differs from the last published snapshot in Button Shapes alone, which
// is enough for a new event.
TEST(SimulatorSettingsPublisher, RepeatedSnapshotsAndOtherSettingsGiveNoEvent) {
  play({
      {stateSettings(true, false, false), snapshotEvent(true, false, false)},
      {stateSettings(true, false, false), std::nullopt},
      {BridgeAXAnswer::settingSnapshot({"voiceover", true, {}}), std::nullopt},
      {stateSettings(true, false, true), snapshotEvent(true, false, true)},
      {std::monostate{}, SettingsEvent::sourceEnded()},
  });
}

TEST(SimulatorSettingsPublisher, EachAnswerEndsOrGoesOnAsItSays) {
  // Used for a state-settings snapshot that lacks one of its keys. That ends the stream, whereas a
  // key present with a failed reading doesn't.
  const auto omitted =
      Availability::failed("The axbridge guest failed: simulator settings response omitted an observed setting");
  // A source that answers with the "reduce-motion" snapshot knows that one value, so the other
  // three readings are marked unsupported and the stream goes on.
  const auto notPublished = [](const char* name) {
    return Reading::unavailable(Availability::unsupported(std::string("Source does not publish ") + name));
  };
  // Each entry is a whole sequence played on a fresh feed. The first two go on after their first
  // event and end when the feed ends; in the second, a failed contrast reading without a message
  // becomes notReady for that reading alone. In the others the first answer is final. Among guest
  // failures, capabilityUnavailable and badRequest give unsupported, applicationUnavailable gives
  // notReady, and runtimeFailed or no kind gives failed.
  const std::vector<std::vector<Step>> cases = {
      {{BridgeAXAnswer::settingSnapshot({"reduce-motion", true, {}}),
        SettingsEvent::snapshot({true, notPublished("Reduce Transparency"), notPublished("Button Shapes"),
                                 notPublished("Increase Contrast")})},
       {std::monostate{}, SettingsEvent::sourceEnded()}},
      {{stateSettings(
            false, true, true,
            BridgeAXOutcome<BridgeAXSettingResponse>::failure(settingsFailure(AXErrorKind::frontmostUnresolved, {}))),
        snapshotEvent(false, true, true, Reading::unavailable(Availability::notReady("Setting read failed")))},
       {std::make_exception_ptr(AXBridgeError(AXBridgeError::GuestFailure{"gone"})),
        SettingsEvent::unavailable(Availability::failed("The axbridge guest failed: gone"))}},
      {{stateSettings(false, true, true, std::nullopt), SettingsEvent::unavailable(omitted)}},
      {{BridgeAXAnswer::failure(settingsFailure(AXErrorKind::capabilityUnavailable, "no watcher")),
        SettingsEvent::unavailable(Availability::unsupported("no watcher"))}},
      {{BridgeAXAnswer::failure(settingsFailure(AXErrorKind::badRequest, "what")),
        SettingsEvent::unavailable(Availability::unsupported("what"))}},
      {{BridgeAXAnswer::failure(settingsFailure(AXErrorKind::applicationUnavailable, "no app yet")),
        SettingsEvent::unavailable(Availability::notReady("no app yet"))}},
      {{BridgeAXAnswer::failure(settingsFailure(AXErrorKind::runtimeFailed, "broke")),
        SettingsEvent::unavailable(Availability::failed("broke"))}},
      {{BridgeAXAnswer::failure(settingsFailure(std::nullopt, std::nullopt)),
        SettingsEvent::unavailable(Availability::failed("the guest reported no detail"))}},
      {{BridgeAXAnswer::settingSnapshot({"", true, {}}),
        SettingsEvent::unavailable(Availability::failed(
            "The axbridge guest failed: simulator settings response was not a settings snapshot"))}},
      {{BridgeAXAnswer::settingSnapshot({"state-settings", std::nullopt, {}}),
        SettingsEvent::unavailable(Availability::failed(
            "The axbridge guest failed: simulator settings response was not a Reduce Motion snapshot"))}},
      {{BridgeAXAnswer::setting({true}), SettingsEvent::unavailable(Availability::failed(
                                             "The axbridge guest failed: simulator settings: the guest answered with "
                                             "BridgeAXSettingResponse where BridgeAXSettingSnapshot was expected"))}},
  };
  for (std::size_t index = 0; index < cases.size(); ++index) {
    SCOPED_TRACE("case " + std::to_string(index));
    play(cases[index]);
  }
}

// Snapshots that nobody has read may be replaced by newer ones, but the final event must not push
// out the newest snapshot: both have to arrive, in that order.
TEST(SimulatorSettingsPublisher, ASlowConsumerGetsTheNewestSnapshotBeforeTheEnd) {
  struct Case {
    std::optional<std::exception_ptr> end;  // none: the answers end normally
    SettingsEvent last;
  };
  const std::vector<Case> cases{
      {std::nullopt, SettingsEvent::sourceEnded()},
      {std::make_exception_ptr(AXBridgeError(AXBridgeError::GuestFailure{"gone"})),
       SettingsEvent::unavailable(Availability::failed("The axbridge guest failed: gone"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.end ? "answers that fail" : "answers that end");
    auto feed = std::make_shared<Feed>();
    auto pipelineHolds = std::make_shared<int>();
    // Ties a token to the answers stream. This has to come before events(), because handOver moves
    // the stream out of the feed.
    feed->stream.retain(pipelineHolds);
    const std::weak_ptr<int> held = pipelineHolds;
    // With the test's own reference gone, the weak pointer expires once the pipeline has dropped
    // the stream, which makes the moment visible from outside.
    pipelineHolds.reset();
    auto events = std::make_shared<BufferedStream<SettingsEvent>>(publisherOf(feed).events());
    feed->answers.yield(stateSettings(false, false, false));
    feed->answers.yield(stateSettings(true, false, false));
    feed->answers.yield(stateSettings(true, true, false));
    if (c.end) {
      feed->answers.finish(*c.end);
    } else {
      feed->answers.finish();
    }
    // Nothing is read until the pipeline has sent everything and let go of its answers.
    ASSERT_TRUE(vn::testing::eventually([&] { return held.expired(); }, std::chrono::seconds(30)));
    // Of the three snapshots fed, (false, false, false) and (true, false, false) are gone and the
    // third is what the consumer sees.
    EXPECT_EQ(runTask(nextOf(events)), snapshotEvent(true, true, false));
    EXPECT_EQ(runTask(nextOf(events)), c.last);
    EXPECT_EQ(runTask(nextOf(events)), std::nullopt);
  }
}

TEST(SimulatorSettingsPublisher, AFailingSourceIsTheOnlyEvent) {
  // The lambda has no co_ keyword, so it isn't a coroutine and throws when it is called, before
  // there is a task to await. The publisher must turn that into an event as well.
  // BridgeUnavailable becomes unsupported, while the GuestFailure used above becomes failed.
  SimulatorSettingsPublisher unavailable(
      []() -> Task<BufferedStream<BridgeAXAnswer>> { throw AXBridgeError(AXBridgeError::BridgeUnavailable{}); });
  auto events = std::make_shared<BufferedStream<SettingsEvent>>(unavailable.events());
  EXPECT_EQ(runTask(nextOf(events)), SettingsEvent::unavailable(Availability::unsupported(
                                         AXBridgeError(AXBridgeError::BridgeUnavailable{}).description())));
  EXPECT_EQ(runTask(nextOf(events)), std::nullopt);
}

TEST(SimulatorSettingsPublisher, AConsumerThatGivesUpEndsThePipelineWithoutAFinalEvent) {
  auto feed = std::make_shared<Feed>();
  auto events = std::make_shared<BufferedStream<SettingsEvent>>(publisherOf(feed).events());
  feed->answers.yield(stateSettings(true, true, true));
  // Reading one event first makes sure the pipeline is running and holds the answers before the
  // consumer gives up.
  EXPECT_EQ(runTask(nextOf(events)), snapshotEvent(true, true, true));

  // No further answer has been fed, so this read has nothing to return and ends through the
  // cancellation.
  auto waiting = spawn(Strand(), nextOf(events));
  waiting.cancel();
  EXPECT_THROW(runTask(waiting.value()), std::exception);
  // The pipeline lets go of its answers; what it would still send goes nowhere.
  runTask(feed->released->wait(30.0, "the pipeline to release its answers"));
  // In a live pipeline this would produce sourceEnded. After the cancellation it must produce
  // nothing, so the read below finds the end of the stream.
  feed->answers.finish();
  EXPECT_EQ(runTask(nextOf(events)), std::nullopt);
}

}  // namespace
