// Which exit codes of a tool run inside the simulator are acceptable. Callers consult it only for
// non-zero codes.
#pragma once

#include <cstdint>
#include <set>

namespace vn {

class ExitCodePolicy {
 public:
  static ExitCodePolicy any() { return ExitCodePolicy(true, {}); }
  static ExitCodePolicy allowed(std::set<std::int32_t> codes) { return ExitCodePolicy(false, std::move(codes)); }

  bool accepts(std::int32_t code) const { return acceptsAny_ || codes_.contains(code); }

  bool operator==(const ExitCodePolicy&) const = default;

 private:
  ExitCodePolicy(bool acceptsAny, std::set<std::int32_t> codes) : acceptsAny_(acceptsAny), codes_(std::move(codes)) {}
  bool acceptsAny_;
  std::set<std::int32_t> codes_;
};

}  // namespace vn
