/*
 * Checks the decisions taken around a display when a simulator is driven: whether a selection
 * still fits the bound display, which point bounds and accessibility ID a routed display gives,
 * whether a guest's inventory is acceptable, how errors are classified, which capabilities two
 * probes add up to, and whether a pose change is confirmed. Many cases are tables that compare
 * exact error texts, with one fixed word for success. The pose case runs real confirmation logic
 * over fake display commands and an orientation backend that replays scripted reads, so time-outs
 * and cancellation can be provoked.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "VnControlCore/Text/UnicodeText.h"
#include "VnSimulatorControl/Commands/SimulatorCapabilities.h"
#include "VnSimulatorControl/Commands/SimulatorPoseConfirmation.h"
#include "VnSimulatorControl/Display/RoutedDisplay.h"
#include "VnSimulatorControl/Display/SimulatorDisplayError.h"
#include "VnSimulatorControl/Display/SimulatorDisplayInteraction.h"
#include "VnSimulatorControl/Display/SimulatorDisplayInteractionError.h"
#include "VnSimulatorControl/Simulator/SimulatorNotificationObservationError.h"
#include "VnSimulatorControl/SimulatorFrameworkBridge/AXBridgeError.h"
#include "tests/VnSimulatorControl/Fakes/DisplayFixtures.h"
#include "tests/VnSimulatorControl/Fakes/FakeDisplayCommands.h"
#include "tests/support/Eventually.h"
#include "tests/support/RunTask.h"

namespace {

using namespace vn;
using namespace std::chrono_literals;
using vn::testing::FakeDisplayCommands;
using vn::testing::reportOf;
using vn::testing::runTask;
using vn::testing::testDisplay;
using Caps = AXBridgeDisplayCapabilities;
using FailureKind = SimulatorFailureKind;

// Turns a call into one comparable string, so a table can keep success and failure in the same
// column. Only exceptions derived from std::exception are turned into text; others pass through to
// the test framework.
template <class F>
std::string failureText(F&& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(passed)";
}

TEST(DisplaySelectionConfirmTests, EachSelectionAgainstTheBinding) {
  const auto a = SimulatorInteractionDisplay::identified(testDisplay("A"));
  const auto legacy = SimulatorInteractionDisplay::legacy(testDisplay("A").geometry());
  // Generation 4 with no displays and an unknown active display: a configuration row that passes
  // can do so only through the generation number.
  const SimulatorDisplayConfiguration latest{
      4, {}, SimulatorDisplayConfiguration::ActiveDisplay::unknown(), SimulatorDisplayConfiguration::Phase::settled()};
  const std::string inactive = "Display A is not the active integrated display";
  const std::string changed = "Simulator display changed during the operation";
  struct Row {
    DisplaySelection selection;
    std::optional<SimulatorInteractionDisplay> bound;
    std::optional<SimulatorDisplayConfiguration> latest;
    std::string expected;
  };
  // A display selection needs a bound display that is identified and has the same identity, so a
  // legacy, missing or different binding fails, while a matching one passes even without a latest
  // configuration. A configuration selection compares generations instead: 4 against 4 passes with
  // nothing bound, 3 against 4 fails, and a missing latest counts as a change. The main display is
  // refused although a binding and a configuration are both present, and the active selection
  // passes with neither.
  const Row rows[] = {
      {DisplaySelection::display("A"), a, std::nullopt, "(passed)"},
      {DisplaySelection::display("A"), legacy, latest, inactive},
      {DisplaySelection::display("A"), std::nullopt, latest, inactive},
      {DisplaySelection::display("A"), SimulatorInteractionDisplay::identified(testDisplay("B")), latest, inactive},
      {DisplaySelection::configuration(4), std::nullopt, latest, "(passed)"},
      {DisplaySelection::configuration(3), a, latest, changed},
      {DisplaySelection::configuration(4), a, std::nullopt, changed},
      {DisplaySelection::main(), a, latest, "Simulator does not support an interaction bound to the main display"},
      {DisplaySelection::active(), std::nullopt, std::nullopt, "(passed)"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(failureText([&] { confirm(row.selection, row.bound, row.latest); }), row.expected)
        << row.selection.description();
  }
}

TEST(RoutedDisplayTests, EachCaseItsDisplayPointBoundsAndIdentifier) {
  using Routed = RoutedDisplay<AccessibilityRoute>;
  auto turned = testDisplay("A", SimulatorDisplayActivity::active, true, SimulatorDisplayRotation::clockwise);
  // These bounds are in pixels and already turned. Dividing by scale 3 gives 844 x 390 points, and
  // undoing the quarter turn swaps the sides to the 390 x 844 expected below.
  turned.bounds = vnp::cg::CGRectMake(0, 0, 2532, 1170);
  turned.scale = 3;
  const auto upright = testDisplay("B");
  // Built from the same geometry as the selected row, so the legacy row must reach the same point
  // bounds without having an identity.
  const auto legacy = SimulatorInteractionDisplay::legacy(turned.geometry());
  struct Row {
    std::string name;
    Routed routed;
    SimulatorInteractionDisplay interaction;
    CGRect bounds;
    std::optional<std::uint32_t> accessibilityID;
  };
  // Only the selected route carries an accessibility ID, here 9. A sole display, identified or
  // legacy, is routed without one, and the optional stays empty rather than becoming 0.
  const Row rows[] = {
      {"selected, a quarter turn", Routed::selected(turned, 9), SimulatorInteractionDisplay::identified(turned),
       vnp::cg::CGRectMake(0, 0, 390, 844), 9u},
      {"sole identified", Routed::sole(SimulatorInteractionDisplay::identified(upright)),
       SimulatorInteractionDisplay::identified(upright), vnp::cg::CGRectMake(0, 0, 320, 568), std::nullopt},
      {"sole legacy, a quarter turn", Routed::sole(legacy), legacy, vnp::cg::CGRectMake(0, 0, 390, 844), std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(row.routed.interactionDisplay(), row.interaction) << row.name;
    EXPECT_EQ(row.routed.geometry(), row.interaction.geometry()) << row.name;
    EXPECT_EQ(row.routed.bounds(), row.bounds) << row.name;
    EXPECT_EQ(row.routed.accessibilityID(), row.accessibilityID) << row.name;
  }
}

// The three flags are positional: interactions, trees, quiescence. All default to true so that a
// row turns off just the capability it is about.
BridgeAXAnswer inventoryAnswer(std::vector<BridgeAXDisplayInventory::Display> displays, bool interactions = true,
                               bool trees = true, bool quiescence = true) {
  BridgeAXDisplayInventory inventory;
  inventory.displayScopedInteractions = interactions;
  inventory.displayScopedTrees = trees;
  inventory.displayScopedQuiescence = quiescence;
  inventory.displays = std::move(displays);
  return BridgeAXAnswer::displays(inventory);
}

BridgeAXAnswer failureAnswer(std::string message, BridgeAXWire::ErrorKind kind) {
  BridgeAXFailure failure;
  failure.message = std::move(message);
  failure.kind = kind;
  return BridgeAXAnswer::failure(failure);
}

// The decoded value is dropped, so rows built on this check only acceptance or the error text, not
// the contents of the inventory.
std::string decodedAnswer(const BridgeAXAnswer& answer, Caps requiring = {}) {
  return failureText([&] { AXBridgeDisplayInventory::decode(answer, requiring); });
}

TEST(AXBridgeDisplayInventoryTests, CapabilitiesAndSoundness) {
  // All soundness faults share this one text. A row therefore has to break a single rule, or a
  // pass would not show which rule refused it.
  const std::string invalid = "The axbridge guest failed: Invalid accessibility display inventory";
  std::vector<BridgeAXDisplayInventory::Display> thirtyTwo;
  // IDs begin at 1 because 0 is refused in its own right, and identities are all different, so the
  // count is the only thing that can fail in the 33-display row.
  for (std::uint32_t i = 1; i <= 32; ++i) thirtyTwo.push_back({"D" + std::to_string(i), i});
  auto thirtyThree = thirtyTwo;
  thirtyThree.push_back({"D33", 33});
  // "e" with a combining acute, a CRLF and a family emoji joined by ZWJs: one character each.
  const std::string combining = "e\xCC\x81";
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  // 1022 accented letters, one CRLF and one family emoji make 1024 characters, yet 1022 x 3 + 2 +
  // 18 = 3086 bytes and 2051 code points. A limit measured in either of those would refuse a
  // string that has to pass; one more letter then crosses the real limit.
  std::string clusters1024;
  for (int i = 0; i < 1022; ++i) clusters1024 += combining;
  clusters1024 += "\r\n" + family;
  const std::string clusters1025 = clusters1024 + "x";
  // The second argument caps the count: 5000 is high enough to leave 1024 untouched, and a cap of
  // 1025 is just enough to tell a string over the limit from one at it.
  EXPECT_EQ(graphemeClusterCount(clusters1024, 5000), 1024u);
  EXPECT_EQ(graphemeClusterCount(clusters1025, 1025), 1025u);
  EXPECT_EQ(graphemeClusterCount(clusters1025, 10), 10u) << "counting stops at the limit";

  struct Row {
    const char* name;
    BridgeAXAnswer answer;
    Caps requiring;
    std::string expected;
  };
  // A missing capability matters only when the row requires it, so absent trees pass when
  // interactions alone are asked for. The row with display ID 0 and no interactions breaks two
  // rules at once, and its text shows which is tested first. For failures sent by the guest, an
  // unavailable capability drops the guest's message "no", while an unavailable reader appends its
  // message "gone". An answer of another type is refused by naming both the received and the
  // expected type.
  const Row rows[] = {
      {"32 displays", inventoryAnswer(thirtyTwo), {}, "(passed)"},
      {"33 displays", inventoryAnswer(thirtyThree), {}, invalid},
      {"1024 characters", inventoryAnswer({{clusters1024, 1}}), {}, "(passed)"},
      {"1025 characters", inventoryAnswer({{clusters1025, 1}}), {}, invalid},
      {"empty identity", inventoryAnswer({{"", 1}}), {}, invalid},
      {"display ID 0", inventoryAnswer({{"A", 0}}), {}, invalid},
      {"repeated identity", inventoryAnswer({{"A", 1}, {"A", 2}}), {}, invalid},
      {"repeated display ID", inventoryAnswer({{"A", 1}, {"B", 1}}), {}, invalid},
      {"interactions missing", inventoryAnswer({{"A", 1}}, false), Caps::scopedInteractions(),
       "Simulator does not support display-scoped accessibility interactions in this guest"},
      {"trees missing but not required", inventoryAnswer({{"A", 1}}, true, false), Caps::scopedInteractions(),
       "(passed)"},
      {"trees missing", inventoryAnswer({{"A", 1}}, true, false), Caps::scopedTrees(),
       "Simulator does not support display-scoped accessibility trees in this guest"},
      {"quiescence missing", inventoryAnswer({{"A", 1}}, true, true, false), Caps::scopedQuiescence(),
       "Simulator does not support display-scoped quiescence in this guest"},
      {"capabilities come before soundness", inventoryAnswer({{"A", 0}}, false), Caps::scopedInteractions(),
       "Simulator does not support display-scoped accessibility interactions in this guest"},
      {"capability unavailable",
       failureAnswer("no", BridgeAXWire::ErrorKind::capabilityUnavailable),
       {},
       "Simulator does not support accessibility display discovery"},
      {"reader unavailable",
       failureAnswer("gone", BridgeAXWire::ErrorKind::readerUnavailable),
       {},
       "The axbridge guest reader could not bind the simulator's accessibility runtime: gone"},
      {"another answer",
       BridgeAXAnswer::setting({true}),
       {},
       "The axbridge guest failed: display inventory: the guest answered with BridgeAXSettingResponse where "
       "BridgeAXDisplayInventory was expected"},
  };
  for (const auto& row : rows) EXPECT_EQ(decodedAnswer(row.answer, row.requiring), row.expected) << row.name;
}

TEST(SimulatorFailureKindTests, ClassifiesEveryRow) {
  // The auto parameter keeps the concrete error type. Taking a base class here would slice the
  // error before it is stored, and the classification would no longer see its case.
  const auto kind = [](auto error) { return SimulatorFailureKind::of(std::make_exception_ptr(error)); };
  using IE = SimulatorDisplayInteractionError;
  // The capability name travels into the kind. An empty name leaves nothing to report as
  // unsupported, so it falls back to plain failed; the interaction error further down follows the
  // same rule.
  EXPECT_EQ(kind(SimulatorCoreDeviceError(SimulatorCoreDeviceError::Unsupported{"motion"})),
            FailureKind::unsupported("motion"));
  EXPECT_EQ(kind(SimulatorCoreDeviceError(SimulatorCoreDeviceError::Unsupported{""})), FailureKind::failed())
      << "an empty capability";
  // Unavailable and timed out count as not ready, whereas a malformed answer counts as failed.
  EXPECT_EQ(kind(SimulatorCoreDeviceError(SimulatorCoreDeviceError::Unavailable{"x"})), FailureKind::notReady());
  EXPECT_EQ(kind(SimulatorCoreDeviceError(SimulatorCoreDeviceError::TimedOut{})), FailureKind::notReady());
  EXPECT_EQ(kind(SimulatorCoreDeviceError(SimulatorCoreDeviceError::Malformed{"x"})), FailureKind::failed());
  // These display errors all map to not ready, including the ambiguous and the missing active
  // display. The interaction errors below map to failed instead, apart from a named unsupported
  // capability.
  for (const auto& error : {SimulatorDisplayError(SimulatorDisplayError::AmbiguousActiveDisplays{{"A"}}),
                            SimulatorDisplayError(SimulatorDisplayError::ScreensNotReported{5}),
                            SimulatorDisplayError(SimulatorDisplayError::Changed{}),
                            SimulatorDisplayError(SimulatorDisplayError::Transitioning{}),
                            SimulatorDisplayError(SimulatorDisplayError::NoActiveIntegratedDisplay{})}) {
    EXPECT_EQ(kind(error), FailureKind::notReady()) << error.description();
  }
  EXPECT_EQ(kind(IE(IE::UnsupportedCapability{"one integrated display"})),
            FailureKind::unsupported("one integrated display"));
  EXPECT_EQ(kind(IE(IE::UnsupportedCapability{""})), FailureKind::failed());
  for (const auto& error : {IE(IE::InactiveDisplay{"A"}), IE(IE::MissingMapping{"A"}),
                            IE(IE::InvalidPoint{{1, 1}, {0, 0}}), IE(IE::NonFinitePoint{{1, 1}})}) {
    EXPECT_EQ(kind(error), FailureKind::failed()) << error.description();
  }
  const auto portrait = SimulatorPose::orientation(SimulatorDeviceOrientation::portrait);
  EXPECT_EQ(kind(SimulatorPoseConfirmationError(SimulatorPoseConfirmationError::NotReached{portrait, portrait})),
            FailureKind::failed());
  // This error carries no capability name of its own, so the classification supplies the fixed
  // text.
  EXPECT_EQ(kind(SimulatorNotificationObservationError(SimulatorNotificationObservationError::Unsupported{})),
            FailureKind::unsupported("Darwin notification observation"));
  EXPECT_EQ(kind(SimulatorNotificationObservationError(SimulatorNotificationObservationError::NotBooted{})),
            FailureKind::notReady());
  EXPECT_EQ(kind(SimulatorNotificationObservationError(SimulatorNotificationObservationError::MissingToken{})),
            FailureKind::failed());
  EXPECT_EQ(kind(std::runtime_error("other")), FailureKind::failed());
  // An int is a legal thing to throw in C++, so the classification needs a fallback for pointers
  // that hold no std::exception.
  EXPECT_EQ(kind(42), FailureKind::failed()) << "not even an exception";
  // Equality includes the capability name, without which the unsupported checks above would accept
  // a wrong name.
  EXPECT_NE(FailureKind::unsupported("a"), FailureKind::unsupported("b"));
}

TEST(SimulatorCapabilitiesTests, BuiltFromTheTwoProbes) {
  using Config = SimulatorDisplayConfiguration;
  const auto configuration = [](std::vector<SimulatorDisplay> displays) {
    return Config{1, std::move(displays), Config::ActiveDisplay::unknown(), Config::Phase::settled()};
  };
  const MotionCapabilities none{};
  // The first answer is missing rather than false; the capabilities built from it must still say
  // false.
  const MotionCapabilities motionOnly{std::nullopt, true};
  using Displays = std::variant<Config, std::exception_ptr>;
  // The first two flags come from the motion probe and the third from the display list. One
  // display leaves the third false.
  EXPECT_EQ(SimulatorCapabilities::from(motionOnly, Displays(configuration({testDisplay("A")}))),
            (SimulatorCapabilities{false, true, false}));
  // Two integrated displays set the third flag, even though B is inactive: activity plays no part,
  // only the number of integrated displays.
  EXPECT_EQ(SimulatorCapabilities::from(
                MotionCapabilities{true, false},
                Displays(configuration({testDisplay("A"), testDisplay("B", SimulatorDisplayActivity::inactive)}))),
            (SimulatorCapabilities{true, false, true}));
  EXPECT_EQ(
      SimulatorCapabilities::from(
          none, Displays(configuration({testDisplay("A"), testDisplay("X", SimulatorDisplayActivity::active, false)}))),
      (SimulatorCapabilities{false, false, false}))
      << "external displays do not count";
  // A display probe that reports the feature as unsupported is an answer, so it gives all flags
  // false. A time-out below is no answer and is thrown on, so that a caller can't take it for an
  // absent capability.
  EXPECT_EQ(SimulatorCapabilities::from(none, Displays(std::make_exception_ptr(SimulatorCoreDeviceError(
                                                  SimulatorCoreDeviceError::Unsupported{"displays"})))),
            (SimulatorCapabilities{}));
  EXPECT_THROW(
      SimulatorCapabilities::from(
          none, Displays(std::make_exception_ptr(SimulatorCoreDeviceError(SimulatorCoreDeviceError::TimedOut{})))),
      SimulatorCoreDeviceError);
}

// An orientation backend whose reads the test scripts.
class FakeOrientation final : public PoseCommands<SimulatorDeviceOrientation> {
 public:
  // The script needs at least one read. With an empty one, the index worked out in current() ends
  // at 0 and at() throws.
  FakeOrientation(std::shared_ptr<DisplayCommands> displays, std::vector<SimulatorDeviceOrientation> reads)
      : displays_(std::move(displays)), reads_(std::move(reads)) {}
  std::shared_ptr<DisplayCommands> displays() const override { return displays_; }
  // Writing only records the value. It has no effect on the scripted reads, so a case decides by
  // its script alone whether the target is ever reached.
  Task<void> set(SimulatorDeviceOrientation value) override {
    written.push_back(value);
    co_return;
  }
  Task<SimulatorDeviceOrientation> current() override {
    ++readCount;
    // Read n returns entry n - 1, and once the script runs out the last entry repeats: with three
    // entries, the fourth read gives the third again. A one-entry script therefore models a device
    // that never changes.
    auto value = reads_.at(std::min<std::size_t>(readCount - 1, reads_.size() - 1));
    co_return value;
  }
  bool reached(const SimulatorDeviceOrientation& read, const SimulatorDeviceOrientation& target) const override {
    return read == target;
  }
  SimulatorPose pose(const SimulatorDeviceOrientation& value) const override {
    return SimulatorPose::orientation(value);
  }

  std::vector<SimulatorDeviceOrientation> written;
  // Atomic because the cancellation case polls it from the test thread while the task is still
  // reading. The list of written values is looked at only after its task has finished.
  std::atomic<int> readCount = 0;

 private:
  std::shared_ptr<DisplayCommands> displays_;
  std::vector<SimulatorDeviceOrientation> reads_;
};

TEST(PoseConfirmationTests, WritesReadsBackAndSettles) {
  using O = SimulatorDeviceOrientation;
  // All the backends below share these fake displays, which serve a single settled report; the
  // first confirmation therefore returns generation 1.
  auto displays = FakeDisplayCommands::make({reportOf({testDisplay("A")})});
  auto reachedAtOnce = std::make_shared<FakeOrientation>(displays, std::vector<O>{O::landscapeLeft});
  auto configuration = runTask(reachedAtOnce->setConfirming(O::landscapeLeft, 1s, 10ms));
  EXPECT_EQ(configuration.generation, 1u);
  EXPECT_EQ(reachedAtOnce->readCount, 1);
  EXPECT_EQ(reachedAtOnce->written, std::vector<O>{O::landscapeLeft});

  // Two misses and then a hit: the loop has to stop at the third read, well inside the five
  // seconds allowed.
  auto later = std::make_shared<FakeOrientation>(displays, std::vector<O>{O::portrait, O::portrait, O::landscapeLeft});
  runTask(later->setConfirming(O::landscapeLeft, 5s, 10ms));
  EXPECT_EQ(later->readCount, 3);

  // The script stays at landscapeLeft while portrait is the target, so the confirmation can end
  // only by its time-out. The error names the target first and the last value read second.
  auto never = std::make_shared<FakeOrientation>(displays, std::vector<O>{O::landscapeLeft});
  EXPECT_EQ(failureText([&] { runTask(never->setConfirming(O::portrait, 0s, 10ms)); }),
            "Simulator did not reach device orientation portrait; last read device orientation landscapeLeft");
  EXPECT_EQ(never->readCount, 1) << "a zero time-out: the write and one read";
  EXPECT_EQ(never->written, std::vector<O>{O::portrait});
  EXPECT_EQ(SimulatorPose::hinge(SimulatorHingeAngle(90)).description(), "hinge at 90.0 degrees");

  // Cancelled while sleeping between reads: the cancellation, not notReached.
  auto slow = std::make_shared<FakeOrientation>(displays, std::vector<O>{O::portrait});
  // With five seconds between reads and ten in total, the cancel arrives long before a second read
  // or the time-out could end the task.
  auto task = spawn(Strand(), slow->setConfirming(O::landscapeLeft, 10s, 5s));
  // Waiting for the first read makes sure the confirmation has begun; cancelling straight after
  // the spawn might stop it before it ever read.
  ASSERT_TRUE(vn::testing::eventually([&] { return slow->readCount >= 1; }));
  task.cancel();
  std::exception_ptr error;
  // Everything is caught here because the check below decides what counts as a cancellation. If
  // nothing is thrown, the pointer stays null.
  try {
    runTask(task.value());
  } catch (...) {
    error = std::current_exception();
  }
  EXPECT_TRUE(isCancellation(error));
}

}  // namespace
