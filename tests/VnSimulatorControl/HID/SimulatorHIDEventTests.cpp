// The event model: gesture sampling, log texts, raw values and the refusals of arguments that
// would make no gesture or an unbounded one.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "VnControlCore/Management/ProductFamily.h"
#include "VnSimulatorControl/HID/SimulatorHIDError.h"
#include "VnSimulatorControl/HID/SimulatorHIDEvent.h"

namespace {

using namespace vn;
using Event = SimulatorHIDEvent;
using enum SimulatorHIDDirection;

// What a sampled gesture came to: its event and delay counts, the sum of its delays and its
// first and last touching events.
struct Shape {
  std::size_t events = 0;
  std::size_t delays = 0;
  double delaySum = 0;
  Event first = Event::Delay{};
  Event last = Event::Delay{};
};

// Pass only gestures with at least one sub-event, because front() and back() are undefined on an
// empty list. The ends are taken as they stand, without skipping delays, so a gesture that began
// or ended with a delay would fail the comparison with the expected touch.
Shape shapeOf(const Event& gesture) {
  Shape shape;
  const auto& events = gesture.subEvents();
  shape.events = events.size();
  for (const auto& event : events) {
    if (const auto* delay = event.as<Event::Delay>()) {
      ++shape.delays;
      shape.delaySum += delay->seconds;
    }
  }
  shape.first = events.front();
  shape.last = events.back();
  return shape;
}

// Dereferences the optional unchecked, so both coordinates must lie within 0 to 1; make gives an
// empty optional for a point outside.
SimulatorTrackpadPoint pad(double x, double y) { return *SimulatorTrackpadPoint::make(x, y); }

// With n steps, a swipe comes to 2n + 5 events of which n + 2 are delays, a drag to 2n + 4 with n
// + 2 delays, and a pan to 2n + 3 with n + 1 delays. The swipe from (0,0) to (30,40) covers 50,
// which at delta 10 is 5 steps, hence 15 events and 7 delays.
TEST(SimulatorHIDEvent, SampledGesturesHaveTheirCountsEndsAndDurations) {
  struct Case {
    const char* name;
    Event gesture;
    std::size_t events;
    std::size_t delays;
    double duration;
    Event first;
    Event last;
  };
  const auto none = SimulatorHIDEdge::none;
  // Steps are distance over delta rounded down, but at least one for a swipe or drag: 29 at delta
  // 15 gives one step, 30 gives two, and the top edge swipe covers 99, so nine at delta 10. A
  // drag's duration column is the sum of its three times, 0.5 + 1 + 0.2. A pinch multiplies its
  // radius by the scale, so 50 ends at 100 for scale 2, and at scale 0 both fingers meet in the
  // centre; at scale 1 nothing moves, yet nine events remain.
  const Case cases[] = {
      {"swipe (0,0)->(30,40) delta 10", Event::swipe(0, 0, 30, 40, 10, 1.4, none), 15, 7, 1.4,
       Event::Touch{down, 0, 0, none}, Event::Touch{up, 30, 40, none}},
      {"swipe to its start", Event::swipe(5, 5, 5, 5, 10, 0.9, none), 7, 3, 0.9, Event::Touch{down, 5, 5, none},
       Event::Touch{up, 5, 5, none}},
      {"swipe with delta 0 uses 10", Event::swipe(0, 0, 0, 30, 0, 1, SimulatorHIDEdge::left), 11, 5, 1,
       Event::Touch{down, 0, 0, SimulatorHIDEdge::left}, Event::Touch{up, 0, 30, SimulatorHIDEdge::left}},
      {"swipe with a negative delta uses 10", Event::swipe(0, 0, 0, 30, -4, 1, none), 11, 5, 1,
       Event::Touch{down, 0, 0, none}, Event::Touch{up, 0, 30, none}},
      {"swipe of 29 at delta 15: one step", Event::swipe(0, 0, 29, 0, 15, 1, none), 7, 3, 1,
       Event::Touch{down, 0, 0, none}, Event::Touch{up, 29, 0, none}},
      {"swipe of 30 at delta 15: two steps", Event::swipe(0, 0, 30, 0, 15, 1, none), 9, 4, 1,
       Event::Touch{down, 0, 0, none}, Event::Touch{up, 30, 0, none}},
      {"edge swipe from the top", Event::edgeSwipe(SimulatorHIDEdge::top, {100, 200}, 1, 10), 23, 11, 1,
       Event::Touch{down, 50, 1, SimulatorHIDEdge::top}, Event::Touch{up, 50, 100, SimulatorHIDEdge::top}},
      {"edge swipe from no edge", Event::edgeSwipe(none, {100, 200}, 1, 10), 7, 3, 1, Event::Touch{down, 50, 100, none},
       Event::Touch{up, 50, 100, none}},
      {"drag (0,0)->(0,100)", Event::drag(0, 0, 0, 100, 10, 0.5, 1, 0.2), 24, 12, 1.7, Event::Touch{down, 0, 0, none},
       Event::Touch{up, 0, 100, none}},
      {"drag to its start", Event::drag(3, 4, 3, 4, 10, 0.5, 1, 0.2), 6, 3, 1.7, Event::Touch{down, 3, 4, none},
       Event::Touch{up, 3, 4, none}},
      {"pan of 3 steps", Event::pan(pad(0, 0), pad(1, 1), 3, 2), 9, 4, 2,
       Event::Trackpad{SimulatorTrackpadPhase::began, pad(0, 0)},
       Event::Trackpad{SimulatorTrackpadPhase::ended, pad(1, 1)}},
      {"pan of 0 steps is one", Event::pan(pad(0, 0), pad(1, 1), 0, 2), 5, 2, 2,
       Event::Trackpad{SimulatorTrackpadPhase::began, pad(0, 0)},
       Event::Trackpad{SimulatorTrackpadPhase::ended, pad(1, 1)}},
      {"pan of -3 steps is one", Event::pan(pad(0, 0), pad(1, 1), -3, 2), 5, 2, 2,
       Event::Trackpad{SimulatorTrackpadPhase::began, pad(0, 0)},
       Event::Trackpad{SimulatorTrackpadPhase::ended, pad(1, 1)}},
      {"pinch at scale 2", Event::pinchAt(100, 200, 2, 1, 50), 15, 7, 1,
       Event::TwoFingerTouch{down, {50, 200}, {150, 200}}, Event::TwoFingerTouch{up, {0, 200}, {200, 200}}},
      {"pinch at scale 1", Event::pinchAt(100, 200, 1, 1, 50), 9, 4, 1,
       Event::TwoFingerTouch{down, {50, 200}, {150, 200}}, Event::TwoFingerTouch{up, {50, 200}, {150, 200}}},
      {"pinch at scale 0", Event::pinchAt(100, 200, 0, 1, 50), 15, 7, 1,
       Event::TwoFingerTouch{down, {50, 200}, {150, 200}}, Event::TwoFingerTouch{up, {100, 200}, {100, 200}}},
  };
  for (const auto& c : cases) {
    Shape shape = shapeOf(c.gesture);
    EXPECT_EQ(shape.events, c.events) << c.name;
    EXPECT_EQ(shape.delays, c.delays) << c.name;
    // The duration is split over the delays and added up again here, so rounding calls for a
    // tolerance.
    EXPECT_NEAR(shape.delaySum, c.duration, 1e-9) << c.name;
    // The ends are compared exactly: a gesture has to start and finish on the points asked for,
    // without drift from the sampling.
    EXPECT_EQ(shape.first, c.first) << c.name << ": " << shape.first.logDescription(SimulatorHIDEventLogging::detailed);
    EXPECT_EQ(shape.last, c.last) << c.name << ": " << shape.last.logDescription(SimulatorHIDEventLogging::detailed);
  }
}

TEST(SimulatorHIDEvent, TheWorkedExamplesSampleWhereTheySay) {
  const auto swipe = Event::swipe(0, 0, 30, 40, 10, 1.4, SimulatorHIDEdge::none).subEvents();
  // Touches sit at even indices and delays at odd ones, so index 2 is the first step, a fifth of
  // the way: 30 / 5 and 40 / 5. Each of the 7 delays gets 1.4 / 7 seconds.
  EXPECT_EQ(swipe[2], (Event::Touch{down, 6, 8, SimulatorHIDEdge::none}));
  // The samples end at index 10; the same point is pressed once more before the up at index 14.
  EXPECT_EQ(swipe[12], (Event::Touch{down, 30, 40, SimulatorHIDEdge::none})) << "the last sample, pressed again";
  EXPECT_NEAR(swipe[1].as<Event::Delay>()->seconds, 0.2, 1e-12);

  const auto pan = Event::pan(pad(0, 0), pad(1, 0.5), 0, 2).subEvents();
  // The step count of 0 is raised to one, and that single changed event falls halfway between
  // began and ended, not at the end point.
  EXPECT_EQ(pan[2], (Event::Trackpad{SimulatorTrackpadPhase::changed, pad(0.5, 0.25)})) << "the midpoint";

  const auto pinch = Event::pinchAt(100, 200, 2, 1, 50).subEvents();
  for (std::size_t i = 0; i <= 5; ++i) {
    const double r = 50 + 10 * static_cast<double>(i);
    EXPECT_EQ(pinch[2 * i], (Event::TwoFingerTouch{down, {100 - r, 200}, {100 + r, 200}})) << i;
  }
}

TEST(SimulatorHIDEvent, RefusesArgumentsThatMakeNoGestureOrAnUnboundedOne) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    // Deferred in a function so that the throw happens inside the try below and not while the
    // table is built.
    std::function<Event()> build;
    const char* text;
  };
  // Finite arguments can still fail after the arithmetic: 1e9 over a delta of 1e-3 is 1e12 steps,
  // the distance between -1.7e308 and 1.7e308 overflows to infinity, and so does the radius 1e10
  // times 1e300. The step count is reported as a double, which is why the largest int64 prints as
  // 9.223372036854776e+18.
  const Case cases[] = {
      {"NaN start", [&] { return Event::swipe(nan, 0, 1, 1, 10, 1, SimulatorHIDEdge::none); },
       "The gesture's start x is nan, not a finite number"},
      {"infinite duration", [&] { return Event::drag(0, 0, 1, 1, 10, 0, inf, 0); },
       "The gesture's duration is inf, not a finite number"},
      {"a billion samples", [] { return Event::swipe(0, 0, 1e9, 0, 1e-3, 1, SimulatorHIDEdge::none); },
       "The gesture's delta asks for 1000000000000.0 steps, more than the 100000 a gesture may take"},
      {"a distance beyond doubles", [] { return Event::swipe(-1.7e308, 0, 1.7e308, 0, 10, 1, SimulatorHIDEdge::none); },
       "The gesture's delta asks for inf steps, more than the 100000 a gesture may take"},
      {"the largest pan", [] { return Event::pan(pad(0, 0), pad(1, 1), std::numeric_limits<std::int64_t>::max(), 1); },
       "The gesture's step count asks for 9.223372036854776e+18 steps, more than the 100000 a gesture may take"},
      {"a pinch to a huge radius", [] { return Event::pinchAt(0, 0, 1e300, 1, 1e10); },
       "The gesture's end radius is inf, not a finite number"},
      {"a NaN scale", [&] { return Event::pinchAt(0, 0, nan, 1, 50); },
       "The gesture's scale is nan, not a finite number"},
  };
  for (const auto& c : cases) {
    try {
      c.build();
      ADD_FAILURE() << c.name << " was built";
    } catch (const SimulatorHIDError& error) {
      EXPECT_TRUE(error.is<SimulatorHIDError::GestureArgumentRefused>()) << c.name;
      EXPECT_EQ(error.description(), c.text) << c.name;
    }
  }
  // Two events per step plus three: 100,002 trackpad events with 100,001 delays between them.
  EXPECT_EQ(Event::pan(pad(0, 0), pad(1, 1), 100'000, 1).subEvents().size(), 200'003u) << "the cap itself is allowed";
}

TEST(SimulatorHIDEvent, LogTextsAtBothLevels) {
  const auto detailed = SimulatorHIDEventLogging::detailed;
  const auto redacted = SimulatorHIDEventLogging::redacted;
  struct Case {
    Event event;
    const char* detailedText;
    const char* redactedText;
  };
  // Redaction keeps the kind of event and the length of a delay, and hides direction, position,
  // button and key code; a composite applies the level to its children. The edge is named only
  // when there is one, and a tap given a duration gains a delay between down and up.
  const Case cases[] = {
      {Event::tapAt(10, 20), "Composite [Touch down at (10.0,20.0), Touch up at (10.0,20.0)]",
       "Composite [Touch <hidden>, Touch <hidden>]"},
      {Event::tapAt(1, 2, 0.5), "Composite [Touch down at (1.0,2.0), Delay for 0.5, Touch up at (1.0,2.0)]",
       "Composite [Touch <hidden>, Delay for 0.5, Touch <hidden>]"},
      {Event::Touch{up, 0.25, 3, SimulatorHIDEdge::bottom}, "Touch up at (0.25,3.0) from the bottom edge",
       "Touch <hidden>"},
      {Event::shortButtonPress(SimulatorHIDButton::applePay), "Composite [Button apple_pay down, Button apple_pay up]",
       "Composite [Button <hidden>, Button <hidden>]"},
      {Event::remoteButton(SimulatorHIDRemoteButton::select), "Composite [Remote select down, Remote select up]",
       "Composite [Remote <hidden>, Remote <hidden>]"},
      {Event::Keyboard{down, 40}, "Keyboard Code=40 down", "Key <hidden>"},
      {Event::TwoFingerTouch{up, {1, 2}, {3, 4.5}}, "TwoFingerTouch up at (1.0,2.0) (3.0,4.5)",
       "TwoFingerTouch <hidden>"},
      {Event::Trackpad{SimulatorTrackpadPhase::began, pad(1, 0)}, "Trackpad began at (1.0,0.0)", "Trackpad <hidden>"},
      {Event::shortKeyPressSequence({}), "Composite []", "Composite []"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.event.logDescription(detailed), c.detailedText);
    EXPECT_EQ(c.event.logDescription(redacted), c.redactedText);
    // description() must equal the redacted text, so that an event printed without choosing a
    // level does not reveal what was typed or touched.
    EXPECT_EQ(c.event.description(), c.redactedText);
  }
}

TEST(SimulatorHIDEvent, RawValuesAndTrackpadPointsAcceptOnlyTheirRange) {
  EXPECT_FALSE(SimulatorHIDEdges::fromRawValue(5));
  EXPECT_FALSE(SimulatorHIDDirections::fromRawValue(0));
  EXPECT_EQ(SimulatorHIDDirections::fromRawValue(2), up);
  EXPECT_FALSE(SimulatorHIDRemoteButtons::fromRawValue(0));
  EXPECT_EQ(SimulatorHIDRemoteButtons::fromRawValue(6), SimulatorHIDRemoteButton::menu);
  EXPECT_FALSE(SimulatorHIDDeviceOrientations::fromRawValue(0));
  EXPECT_FALSE(SimulatorHIDDeviceOrientations::fromRawValue(5));
  EXPECT_EQ(displayName(SimulatorHIDDeviceOrientation::portraitUpsideDown), "portrait_upside_down");
  EXPECT_TRUE(SimulatorTrackpadPoint::make(1, 0));
  EXPECT_FALSE(SimulatorTrackpadPoint::make(1.0000001, 0));
  EXPECT_FALSE(SimulatorTrackpadPoint::make(-0.0001, 0.5));
  // NaN compares false with both limits, so a check that only looked for values too small or too
  // large would let it through.
  EXPECT_FALSE(SimulatorTrackpadPoint::make(std::nan(""), 0.5));
  EXPECT_FALSE(hasTouchscreen(ProductFamily::appleTV));
  EXPECT_TRUE(hasTouchscreen(ProductFamily::appleWatch));
  // Equal events have to hash alike to work as keys in hashed containers.
  EXPECT_EQ(Event::tapAt(1, 2).hash(), Event::tapAt(1, 2).hash());
  EXPECT_NE(Event::tapAt(1, 2), Event::tapAt(2, 1));
}

}  // namespace
