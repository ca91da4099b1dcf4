#include "VnSimulatorControl/HID/SimulatorHIDEvent.h"

#include <cmath>
#include <functional>

#include "VnControlCore/Errors/Overloaded.h"
#include "VnControlCore/Text/DoubleDescription.h"
#include "VnSimulatorControl/HID/SimulatorHIDError.h"

namespace vn {

namespace {

using Event = SimulatorHIDEvent;
constexpr auto down = SimulatorHIDDirection::down;
constexpr auto up = SimulatorHIDDirection::up;

void requireFinite(double value, const char* argument) {
  if (!std::isfinite(value)) {
    throw SimulatorHIDError(SimulatorHIDError::GestureArgumentRefused{
        argument, "is " + doubleDescription(value) + ", not a finite number"});
  }
}

// The whole steps of a count computed in doubles, refused when it is not finite or above the cap
// (so it always fits a signed 64-bit integer), raised to `minimum`.
std::int64_t stepsOf(double count, std::int64_t minimum, const char* argument) {
  if (!std::isfinite(count) || count > static_cast<double>(Event::maximumGestureSteps)) {
    throw SimulatorHIDError(SimulatorHIDError::GestureArgumentRefused{
        argument, "asks for " + doubleDescription(std::trunc(count)) + " steps, more than the " +
                      std::to_string(Event::maximumGestureSteps) + " a gesture may take"});
  }
  return std::max(static_cast<std::int64_t>(count), minimum);
}

Event touchAt(SimulatorHIDDirection direction, double x, double y, SimulatorHIDEdge edge) {
  return Event::Touch{direction, x, y, edge};
}

Event delay(double seconds) { return Event::Delay{seconds}; }

Event twoFinger(SimulatorHIDDirection direction, double x, double y, double radius) {
  return Event::TwoFingerTouch{direction, {x - radius, y}, {x + radius, y}};
}

std::string point(double x, double y) { return "(" + doubleDescription(x) + "," + doubleDescription(y) + ")"; }

void combine(std::size_t& seed, std::size_t value) {
  seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

std::size_t hashOf(double value) { return std::hash<double>()(value); }

}  // namespace

const std::vector<SimulatorHIDEvent>& SimulatorHIDEvent::subEvents() const {
  static const std::vector<SimulatorHIDEvent> none;
  const auto* composite = as<Composite>();
  return composite ? composite->events : none;
}

std::size_t SimulatorHIDEvent::hash() const {
  std::size_t seed = value_.index();
  std::visit(Overloaded{
                 [&](const Touch& c) {
                   combine(seed, static_cast<std::size_t>(c.direction));
                   combine(seed, hashOf(c.x));
                   combine(seed, hashOf(c.y));
                   combine(seed, static_cast<std::size_t>(c.edge));
                 },
                 [&](const Button& c) {
                   combine(seed, static_cast<std::size_t>(c.direction));
                   combine(seed, static_cast<std::size_t>(c.button));
                 },
                 [&](const RemoteButton& c) {
                   combine(seed, static_cast<std::size_t>(c.direction));
                   combine(seed, static_cast<std::size_t>(c.button));
                 },
                 [&](const Keyboard& c) {
                   combine(seed, static_cast<std::size_t>(c.direction));
                   combine(seed, c.keyCode);
                 },
                 [&](const TwoFingerTouch& c) {
                   combine(seed, static_cast<std::size_t>(c.direction));
                   for (double v : {c.finger1.x, c.finger1.y, c.finger2.x, c.finger2.y}) combine(seed, hashOf(v));
                 },
                 [&](const Trackpad& c) {
                   combine(seed, static_cast<std::size_t>(c.phase));
                   combine(seed, hashOf(c.point.x()));
                   combine(seed, hashOf(c.point.y()));
                 },
                 [&](const Delay& c) { combine(seed, hashOf(c.seconds)); },
                 [&](const Composite& c) {
                   for (const auto& event : c.events) combine(seed, event.hash());
                 },
             },
             value_);
  return seed;
}

std::string SimulatorHIDEvent::logDescription(SimulatorHIDEventLogging logging) const {
  const bool detailed = logging == SimulatorHIDEventLogging::detailed;
  auto direction = [](SimulatorHIDDirection d) { return std::string(displayName(d)); };
  return std::visit(Overloaded{
                        [&](const Touch& c) {
                          if (!detailed) return std::string("Touch <hidden>");
                          std::string text = "Touch " + direction(c.direction) + " at " + point(c.x, c.y);
                          if (c.edge != SimulatorHIDEdge::none) {
                            text += " from the " + std::string(displayName(c.edge)) + " edge";
                          }
                          return text;
                        },
                        [&](const Button& c) {
                          if (!detailed) return std::string("Button <hidden>");
                          return "Button " + std::string(displayName(c.button)) + " " + direction(c.direction);
                        },
                        [&](const RemoteButton& c) {
                          if (!detailed) return std::string("Remote <hidden>");
                          return "Remote " + std::string(displayName(c.button)) + " " + direction(c.direction);
                        },
                        [&](const Keyboard& c) {
                          if (!detailed) return std::string("Key <hidden>");
                          return "Keyboard Code=" + std::to_string(c.keyCode) + " " + direction(c.direction);
                        },
                        [&](const TwoFingerTouch& c) {
                          if (!detailed) return std::string("TwoFingerTouch <hidden>");
                          return "TwoFingerTouch " + direction(c.direction) + " at " + point(c.finger1.x, c.finger1.y) +
                                 " " + point(c.finger2.x, c.finger2.y);
                        },
                        [&](const Trackpad& c) {
                          if (!detailed) return std::string("Trackpad <hidden>");
                          return "Trackpad " + std::string(displayName(c.phase)) + " at " +
                                 point(c.point.x(), c.point.y());
                        },
                        [&](const Delay& c) { return "Delay for " + doubleDescription(c.seconds); },
                        [&](const Composite& c) {
                          std::string text = "Composite [";
                          for (std::size_t i = 0; i < c.events.size(); ++i) {
                            if (i > 0) text += ", ";
                            text += c.events[i].logDescription(logging);
                          }
                          return text + "]";
                        },
                    },
                    value_);
}

SimulatorHIDEvent SimulatorHIDEvent::touch(SimulatorHIDDirection direction, double x, double y) {
  return touchAt(direction, x, y, SimulatorHIDEdge::none);
}

SimulatorHIDEvent SimulatorHIDEvent::tapAt(double x, double y) {
  return Composite{{touch(down, x, y), touch(up, x, y)}};
}

SimulatorHIDEvent SimulatorHIDEvent::tapAt(double x, double y, double duration) {
  return Composite{{touch(down, x, y), delay(duration), touch(up, x, y)}};
}

SimulatorHIDEvent SimulatorHIDEvent::shortButtonPress(SimulatorHIDButton button) {
  return Composite{{Button{down, button}, Button{up, button}}};
}

SimulatorHIDEvent SimulatorHIDEvent::shortKeyPress(std::uint32_t keyCode) {
  return Composite{{Keyboard{down, keyCode}, Keyboard{up, keyCode}}};
}

SimulatorHIDEvent SimulatorHIDEvent::shortKeyPressSequence(const std::vector<std::uint32_t>& keyCodes) {
  Composite composite;
  for (std::uint32_t keyCode : keyCodes) {
    composite.events.push_back(Keyboard{down, keyCode});
    composite.events.push_back(Keyboard{up, keyCode});
  }
  return composite;
}

SimulatorHIDEvent SimulatorHIDEvent::remoteButton(SimulatorHIDRemoteButton button) {
  return Composite{{RemoteButton{down, button}, RemoteButton{up, button}}};
}

SimulatorHIDEvent SimulatorHIDEvent::swipe(double xStart, double yStart, double xEnd, double yEnd, double delta,
                                           double duration, SimulatorHIDEdge edge) {
  for (auto [value, name] : {std::pair{xStart, "start x"},
                             {yStart, "start y"},
                             {xEnd, "end x"},
                             {yEnd, "end y"},
                             {delta, "delta"},
                             {duration, "duration"}}) {
    requireFinite(value, name);
  }
  const double d = delta > 0 ? delta : defaultSwipeDelta;
  const std::int64_t n = stepsOf(std::hypot(xEnd - xStart, yEnd - yStart) / d, 1, "delta");
  const double t = duration / static_cast<double>(n + 2);
  const double dx = (xEnd - xStart) / static_cast<double>(n);
  const double dy = (yEnd - yStart) / static_cast<double>(n);
  Composite composite;
  composite.events.reserve(static_cast<std::size_t>(2 * n + 5));
  for (std::int64_t i = 0; i <= n; ++i) {
    const double step = static_cast<double>(i);
    composite.events.push_back(touchAt(down, xStart + dx * step, yStart + dy * step, edge));
    composite.events.push_back(delay(t));
  }
  const double last = static_cast<double>(n);
  composite.events.push_back(touchAt(down, xStart + dx * last, yStart + dy * last, edge));
  composite.events.push_back(delay(t));
  composite.events.push_back(touchAt(up, xEnd, yEnd, edge));
  return composite;
}

SimulatorHIDEvent SimulatorHIDEvent::edgeSwipe(SimulatorHIDEdge edge, vnp::cg::CGSize screenSize, double duration,
                                               double delta) {
  const double w = screenSize.width;
  const double h = screenSize.height;
  const double f = edgeSwipeTravelFraction;
  vnp::cg::CGPoint start{w * f, h * f};
  vnp::cg::CGPoint end{w * f, h * f};
  switch (edge) {
    case SimulatorHIDEdge::none:
      break;
    case SimulatorHIDEdge::top:
      start = {w * f, 1};
      break;
    case SimulatorHIDEdge::left:
      start = {1, h * f};
      break;
    case SimulatorHIDEdge::bottom:
      start = {w * f, h - 1};
      end = {w * f, h - h * f};
      break;
    case SimulatorHIDEdge::right:
      start = {w - 1, h * f};
      end = {w - w * f, h * f};
      break;
  }
  return swipe(start.x, start.y, end.x, end.y, delta, duration, edge);
}

SimulatorHIDEvent SimulatorHIDEvent::drag(double xStart, double yStart, double xEnd, double yEnd, double delta,
                                          double pressDuration, double duration, double releaseDuration) {
  for (auto [value, name] : {std::pair{xStart, "start x"},
                             {yStart, "start y"},
                             {xEnd, "end x"},
                             {yEnd, "end y"},
                             {delta, "delta"},
                             {pressDuration, "press duration"},
                             {duration, "duration"},
                             {releaseDuration, "release duration"}}) {
    requireFinite(value, name);
  }
  const double d = delta > 0 ? delta : defaultSwipeDelta;
  const std::int64_t n = stepsOf(std::hypot(xEnd - xStart, yEnd - yStart) / d, 1, "delta");
  const double dx = (xEnd - xStart) / static_cast<double>(n);
  const double dy = (yEnd - yStart) / static_cast<double>(n);
  const double t = duration / static_cast<double>(n);
  Composite composite;
  composite.events.reserve(static_cast<std::size_t>(2 * n + 4));
  composite.events.push_back(touch(down, xStart, yStart));
  composite.events.push_back(delay(pressDuration));
  for (std::int64_t i = 1; i <= n; ++i) {
    const double step = static_cast<double>(i);
    composite.events.push_back(touch(down, xStart + dx * step, yStart + dy * step));
    composite.events.push_back(delay(t));
  }
  composite.events.push_back(delay(releaseDuration));
  composite.events.push_back(touch(up, xEnd, yEnd));
  return composite;
}

SimulatorHIDEvent SimulatorHIDEvent::pan(SimulatorTrackpadPoint from, SimulatorTrackpadPoint to, std::int64_t steps,
                                         double duration) {
  requireFinite(duration, "duration");
  const std::int64_t n = stepsOf(static_cast<double>(steps), 1, "step count");
  const double t = duration / static_cast<double>(n + 1);
  Composite composite;
  composite.events.reserve(static_cast<std::size_t>(2 * n + 3));
  composite.events.push_back(Trackpad{SimulatorTrackpadPhase::began, from});
  for (std::int64_t i = 1; i <= n; ++i) {
    const double fraction = static_cast<double>(i) / static_cast<double>(n + 1);
    auto sample = SimulatorTrackpadPoint::make(from.x() + (to.x() - from.x()) * fraction,
                                               from.y() + (to.y() - from.y()) * fraction);
    composite.events.push_back(delay(t));
    composite.events.push_back(Trackpad{SimulatorTrackpadPhase::changed, sample.value_or(from)});
  }
  composite.events.push_back(delay(t));
  composite.events.push_back(Trackpad{SimulatorTrackpadPhase::ended, to});
  return composite;
}

SimulatorHIDEvent SimulatorHIDEvent::pinchAt(double x, double y, double scale, double duration, double radius) {
  for (auto [value, name] :
       {std::pair{x, "centre x"}, {y, "centre y"}, {scale, "scale"}, {duration, "duration"}, {radius, "radius"}}) {
    requireFinite(value, name);
  }
  const double r1 = radius * scale;
  requireFinite(r1, "end radius");
  const std::int64_t n = stepsOf(std::fabs(r1 - radius) / 10, 2, "scale");
  const double t = duration / static_cast<double>(n + 2);
  const double dr = (r1 - radius) / static_cast<double>(n);
  Composite composite;
  composite.events.reserve(static_cast<std::size_t>(2 * n + 5));
  composite.events.push_back(twoFinger(down, x, y, radius));
  composite.events.push_back(delay(t));
  for (std::int64_t i = 1; i <= n; ++i) {
    composite.events.push_back(twoFinger(down, x, y, radius + dr * static_cast<double>(i)));
    composite.events.push_back(delay(t));
  }
  composite.events.push_back(twoFinger(down, x, y, r1));
  composite.events.push_back(delay(t));
  composite.events.push_back(twoFinger(up, x, y, r1));
  return composite;
}

}  // namespace vn
