// A modal element reported beside a tree: whose it is, its element type and its label.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "VnControlCore/Text/JSONCoding.h"
#include "vnp/cf/Value.h"

namespace vn {

struct BridgeAXModal {
  enum class Kind { system, app };

  Kind kind = Kind::system;
  std::string elementType;
  std::optional<std::string> label;

  // The modal read from its dictionary form; absent unless "kind" is a known text and
  // "elementType" a text. A "label" that is not a text is ignored.
  static std::optional<BridgeAXModal> fromPayload(const vnp::cf::Dict& payload);
  // "kind" and "elementType", and "label" only when present.
  std::map<std::string, std::string> payload() const;

  bool operator==(const BridgeAXModal&) const = default;

  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("kind", self.kind);
    c.field("elementType", self.elementType);
    c.field("label", self.label);
  }
};
VN_JSON_EXTERN_CODER(BridgeAXModal);

template <>
struct TextSet<BridgeAXModal::Kind> {
  static constexpr std::array<std::string_view, 2> texts{"system", "app"};
};

}  // namespace vn
