// The shapes a controlling program draws over a recording, as it sends them in JSON:
//
//   {"circle": {"x": 100, "y": 200, "radius": 20, "rgba": [255, 0, 0, 0.5],
//               "effect": {"fadeout": {"durationMs": 500}}}}
//
// A shape object may carry other keys; the first of "circle", "rectangle", "label" wins, and an
// effect object likewise takes the first of "fadeout", "fadein", "translate". Values are not
// validated here: sizes, positions and durations of any sign or size reach the renderer, which
// decides what it can draw.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VnControlCore/Text/JSONCoding.h"

namespace vn {

struct OverlayFadeEffect {
  double durationMs = 0;

  bool operator==(const OverlayFadeEffect&) const = default;
  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("durationMs", self.durationMs);
  }
};

// Moves the shape from its own position to (x, y).
struct OverlayTranslateEffect {
  double x = 0;
  double y = 0;
  double durationMs = 0;

  bool operator==(const OverlayTranslateEffect&) const = default;
  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("x", self.x);
    c.field("y", self.y);
    c.field("durationMs", self.durationMs);
  }
};

struct OverlayEffect : JSONVariant<OverlayFadeEffect, OverlayFadeEffect, OverlayTranslateEffect> {
  using FadeEffect = OverlayFadeEffect;
  using TranslateEffect = OverlayTranslateEffect;
  enum class Case { fadeout, fadein, translate };
  static constexpr std::array<std::string_view, 3> keys{"fadeout", "fadein", "translate"};

  static OverlayEffect fadeout(double durationMs) { return make<OverlayEffect, 0>(FadeEffect{durationMs}); }
  static OverlayEffect fadein(double durationMs) { return make<OverlayEffect, 1>(FadeEffect{durationMs}); }
  static OverlayEffect translate(TranslateEffect effect) { return make<OverlayEffect, 2>(effect); }
  Case kind() const { return static_cast<Case>(index()); }
  double durationMs() const;
};

struct OverlayCircle {
  double x = 0;  // the centre
  double y = 0;
  double radius = 0;
  std::vector<double> rgba;
  std::optional<OverlayEffect> effect;

  bool operator==(const OverlayCircle&) const = default;
  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("x", self.x);
    c.field("y", self.y);
    c.field("radius", self.radius);
    c.field("rgba", self.rgba);
    c.field("effect", self.effect);
  }
};

struct OverlayRectangle {
  double x = 0;  // the top-left corner
  double y = 0;
  // A negative size ends the rectangle that many pixels before the screen's far edge.
  double width = 0;
  double height = 0;
  std::vector<double> rgba;
  std::optional<OverlayEffect> effect;

  bool operator==(const OverlayRectangle&) const = default;
  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("x", self.x);
    c.field("y", self.y);
    c.field("width", self.width);
    c.field("height", self.height);
    c.field("rgba", self.rgba);
    c.field("effect", self.effect);
  }
};

struct OverlayLabel {
  std::string text;
  double padding = 0;  // points
  std::string font;    // a name, a space and a size in points: "Monaco 12"

  bool operator==(const OverlayLabel&) const = default;
  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("text", self.text);
    c.field("padding", self.padding);
    c.field("font", self.font);
  }
};

struct OverlayShape : JSONVariant<OverlayCircle, OverlayRectangle, OverlayLabel> {
  using Circle = OverlayCircle;
  using Rectangle = OverlayRectangle;
  using Label = OverlayLabel;
  using Effect = OverlayEffect;
  enum class Case { circle, rectangle, label };
  static constexpr std::array<std::string_view, 3> keys{"circle", "rectangle", "label"};

  static OverlayShape circle(Circle shape) { return make<OverlayShape, 0>(std::move(shape)); }
  static OverlayShape rectangle(Rectangle shape) { return make<OverlayShape, 1>(std::move(shape)); }
  static OverlayShape label(Label shape) { return make<OverlayShape, 2>(std::move(shape)); }
  Case kind() const { return static_cast<Case>(index()); }
  // The effect of a circle or rectangle; labels have none.
  const std::optional<Effect>& effect() const;
};

// A colour of "rgba": red, green and blue on 0-255, alpha on 0-1; missing components are 0 and a
// missing alpha is 1, components past the fourth are ignored. Here every component is on 0-1.
struct OverlayColor {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;

  static OverlayColor fromRGBA(const std::vector<double>& rgba);
  bool operator==(const OverlayColor&) const = default;
};

// First key wins, unlike the guest protocol's variants, which want exactly one.
template <>
struct JSONCoding<OverlayShape> {
  static void encode(JSONValue& out, const OverlayShape& shape, const JSONCodingPath& path);
  static void decode(const JSONValue& json, const JSONCodingPath& path, OverlayShape& out);
};

template <>
struct JSONCoding<OverlayEffect> {
  static void encode(JSONValue& out, const OverlayEffect& effect, const JSONCodingPath& path);
  static void decode(const JSONValue& json, const JSONCodingPath& path, OverlayEffect& out);
};

}  // namespace vn
