// One element of an accessibility tree as the guest reports it, and the small values it is made of.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "VnControlCore/Text/JSONCoding.h"
#include "VnSimulatorBridgeProtocol/BridgeAXWire.h"

namespace vn {

// A text, Bool, integer or floating-point attribute, written as a bare JSON value.
class BridgeAXScalar {
 public:
  using Value = std::variant<std::string, bool, std::int64_t, double>;
  // In the order of the alternatives of Value, because kind() casts the variant's index to it.
  enum class Case { string, boolean, integer, number };

  // Holds the first alternative, so a default-built scalar is an empty text and kind() returns
  // Case::string.
  BridgeAXScalar() = default;
  // Each factory names its alternative by index, so the choice does not depend on conversions
  // between bool, integer and double.
  static BridgeAXScalar string(std::string v) { return BridgeAXScalar(Value(std::in_place_index<0>, std::move(v))); }
  static BridgeAXScalar boolean(bool v) { return BridgeAXScalar(Value(std::in_place_index<1>, v)); }
  static BridgeAXScalar integer(std::int64_t v) { return BridgeAXScalar(Value(std::in_place_index<2>, v)); }
  static BridgeAXScalar number(double v) { return BridgeAXScalar(Value(std::in_place_index<3>, v)); }

  Case kind() const { return static_cast<Case>(value_.index()); }
  const Value& value() const { return value_; }
  // The alternative counts as well as the value: integer(1), number(1.0) and boolean(true) are
  // three different scalars.
  bool operator==(const BridgeAXScalar&) const = default;

 private:
  explicit BridgeAXScalar(Value v) : value_(std::move(v)) {}
  Value value_;
};

// Has to be declared before anything codes a scalar; a use that came first would instantiate the
// general template instead.
template <>
struct JSONCoding<BridgeAXScalar> {
  static void encode(JSONValue& out, const BridgeAXScalar& value, const JSONCodingPath& path);
  // Tries text, Bool, signed 64-bit integer, then floating point; the first that fits decides.
  static void decode(const JSONValue& json, const JSONCodingPath& path, BridgeAXScalar& out);
};

// Components that are not finite are dropped when built; setting one afterwards stores it as given.
struct BridgeAXRect {
  // Each component is filtered separately: building from (infinity, 2, 3, 4) leaves x absent and
  // keeps y 2, width 3 and height 4.
  std::optional<double> x;
  std::optional<double> y;
  std::optional<double> width;
  std::optional<double> height;

  // The constructor below suppresses the implicit default one, so it is asked for here; it leaves
  // all four components absent.
  BridgeAXRect() = default;
  BridgeAXRect(std::optional<double> x, std::optional<double> y, std::optional<double> width,
               std::optional<double> height);
  bool operator==(const BridgeAXRect&) const = default;

  template <class C, class S>
  static void codingFields(C& c, S& self) {
    // The keys start with capitals, unlike the members, and are matched as exact text.
    c.field("X", self.x);
    c.field("Y", self.y);
    c.field("Width", self.width);
    c.field("Height", self.height);
  }
};

// Filters its coordinates in the constructor as BridgeAXRect does. Either one can be absent alone,
// so check both before using the point.
struct BridgeAXPoint {
  std::optional<double> x;
  std::optional<double> y;

  BridgeAXPoint() = default;
  BridgeAXPoint(std::optional<double> x, std::optional<double> y);
  bool operator==(const BridgeAXPoint&) const = default;

  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("X", self.x);
    c.field("Y", self.y);
  }
};

// One T in a shared heap box with value semantics: writing puts a new box in place and never
// changes a box another copy still holds.
template <class T>
class BridgeAXIndirect {
 public:
  // Allocates nothing; an empty box reads as a default-built T.
  BridgeAXIndirect() = default;
  // Not explicit, so a plain T can be given wherever a box is expected.
  BridgeAXIndirect(T value) : box_(std::make_shared<const T>(std::move(value))) {}

  // The reference points into the shared box or to the static empty value. Do not keep it across
  // setWrappedValue() or the end of this object, which may release the box.
  const T& wrappedValue() const { return box_ ? *box_ : emptyValue(); }
  void setWrappedValue(T value) { box_ = std::make_shared<const T>(std::move(value)); }

  // Compares contents and not pointers, so an empty box equals one that holds a default-built T.
  // Decoding always fills the box of a node, and without this rule a decoded node would differ
  // from one built by hand with no explanation.
  bool operator==(const BridgeAXIndirect& other) const { return wrappedValue() == other.wrappedValue(); }

 private:
  static const T& emptyValue() {
    // Built on first use and shared by all empty boxes of this T. Being inside a function, it does
    // not need T to be complete where the class is only a member.
    static const T value{};
    return value;
  }
  std::shared_ptr<const T> box_;
};

// Attributes whose JSON type can vary are held as BridgeAXScalar, the others have fixed types.
// Apart from explainedBy, which wraps its optional in a box, each member is directly optional.
struct BridgeAXNode {
  std::optional<BridgeAXScalar> elementType;
  std::optional<BridgeAXScalar> elementBaseType;
  std::optional<BridgeAXScalar> label;
  std::optional<BridgeAXScalar> value;
  std::optional<BridgeAXScalar> identifier;
  std::optional<BridgeAXRect> frame;
  std::optional<BridgeAXScalar> automationType;
  std::optional<std::uint64_t> xcTraits;
  // A vector may name the still incomplete BridgeAXNode, which makes the recursion possible. An
  // absent list and an empty one are different values.
  std::optional<std::vector<BridgeAXNode>> children;
  std::optional<std::uint32_t> windowDisplayID;
  std::optional<bool> isVisible;
  std::optional<BridgeAXPoint> visiblePoint;
  std::optional<BridgeAXPoint> centerPoint;
  std::optional<bool> userInteractionEnabled;
  // A node cannot contain an optional of itself directly, as its size would be unbounded; the box
  // keeps only a pointer. Copies of a node share the explanation until one of them replaces it.
  BridgeAXIndirect<std::optional<BridgeAXNode>> explainedBy;
  std::optional<bool> isEnabled;
  std::optional<std::int64_t> translatorRole;
  std::optional<std::int64_t> translatorSubrole;
  std::optional<std::uint64_t> traits;
  std::optional<std::uint64_t> elementIdentity;
  std::optional<std::map<std::string, std::string>> attributeReadFailures;

  bool operator==(const BridgeAXNode&) const = default;

  template <class C, class S>
  static void codingFields(C& c, S& self) {
    using BridgeAXWire::Node;
    c.field(rawValue(Node::elementType), self.elementType);
    c.field(rawValue(Node::elementBaseType), self.elementBaseType);
    c.field(rawValue(Node::label), self.label);
    c.field(rawValue(Node::value), self.value);
    c.field(rawValue(Node::identifier), self.identifier);
    c.field(rawValue(Node::frame), self.frame);
    c.field(rawValue(Node::automationType), self.automationType);
    c.field(rawValue(Node::xcTraits), self.xcTraits);
    c.field(rawValue(Node::children), self.children);
    c.field(rawValue(Node::windowDisplayID), self.windowDisplayID);
    c.field(rawValue(Node::isVisible), self.isVisible);
    c.field(rawValue(Node::visiblePoint), self.visiblePoint);
    c.field(rawValue(Node::centerPoint), self.centerPoint);
    c.field(rawValue(Node::userInteractionEnabled), self.userInteractionEnabled);
    // The box offers no writable reference to its content, so the two directions need separate
    // code. A const self is being encoded and is read in place.
    if constexpr (std::is_const_v<S>) {
      c.field(rawValue(Node::explainedBy), self.explainedBy.wrappedValue());
    } else {
      // Decoding fills a local and then stores it in a new box, which leaves other copies of the
      // old box untouched.
      std::optional<BridgeAXNode> explanation;
      c.field(rawValue(Node::explainedBy), explanation);
      self.explainedBy.setWrappedValue(std::move(explanation));
    }
    c.field(rawValue(Node::isEnabled), self.isEnabled);
    c.field(rawValue(Node::translatorRole), self.translatorRole);
    c.field(rawValue(Node::translatorSubrole), self.translatorSubrole);
    c.field(rawValue(Node::traits), self.traits);
    c.field(rawValue(Node::elementIdentity), self.elementIdentity);
    c.field(rawValue(Node::attributeReadFailures), self.attributeReadFailures);
  }
};
VN_JSON_EXTERN_CODER(BridgeAXNode);

}  // namespace vn
