// Optional facts a target reports on request: diagnostics and displays.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "vnp/cf/Value.h"

namespace vn {

enum class TargetDetailKey { diagnostics, displays };

// One requested detail: its value, the failure that prevented reading it, or no support for it.
template <typename Value>
class TargetDetail {
 public:
  struct Read {
    Value value;
  };
  struct Failed {
    std::exception_ptr error;
  };
  struct Unsupported {};

  static TargetDetail read(Value value) { return TargetDetail(Read{std::move(value)}); }
  static TargetDetail failed(std::exception_ptr error) { return TargetDetail(Failed{std::move(error)}); }
  static TargetDetail unsupported() { return TargetDetail(Unsupported{}); }

  const std::variant<Read, Failed, Unsupported>& value() const { return value_; }

 private:
  explicit TargetDetail(std::variant<Read, Failed, Unsupported> value) : value_(std::move(value)) {}
  std::variant<Read, Failed, Unsupported> value_;
};

struct TargetDisplayDescription {
  std::string uniqueID;
  std::string name;
  bool isActive = false;
  bool isIntegrated = false;
  std::uint64_t widthPixels = 0;
  std::uint64_t heightPixels = 0;
  double scale = 0;

  bool operator==(const TargetDisplayDescription&) const = default;
};

// An absent field was not requested.
struct TargetDetails {
  std::optional<TargetDetail<vnp::cf::Dict>> diagnostics;
  std::optional<TargetDetail<std::vector<TargetDisplayDescription>>> displays;

  // Each requested key answered as unsupported.
  static TargetDetails unsupported(const std::set<TargetDetailKey>& keys) {
    TargetDetails details;
    if (keys.contains(TargetDetailKey::diagnostics)) details.diagnostics = TargetDetail<vnp::cf::Dict>::unsupported();
    if (keys.contains(TargetDetailKey::displays)) {
      details.displays = TargetDetail<std::vector<TargetDisplayDescription>>::unsupported();
    }
    return details;
  }
};

}  // namespace vn
