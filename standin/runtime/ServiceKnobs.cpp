#include "standin/runtime/ServiceKnobs.h"

#include <charconv>

namespace vnsim::runtime {

std::optional<ServiceBehaviour> ServiceBehaviour::parse(const std::vector<std::string>& words) {
  using Kind = ServiceBehaviour::Kind;
  if (words.empty()) return std::nullopt;
  const std::string& kind = words[0];
  if (words.size() == 1) {
    ServiceBehaviour behaviour;
    if (kind == "normal") {
      behaviour.kind = Kind::normal;
    } else if (kind == "silent") {
      behaviour.kind = Kind::silent;
    } else if (kind == "malformed") {
      behaviour.kind = Kind::malformed;
    } else if (kind == "interrupt") {
      behaviour.kind = Kind::interrupt;
    } else {
      return std::nullopt;
    }
    return behaviour;
  }
  if (kind != "error" || words.size() != 3 || words[1].empty()) return std::nullopt;
  std::int64_t code = 0;
  const std::string& text = words[2];
  auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), code);
  if (failure != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return ServiceBehaviour{Kind::error, words[1], code};
}

}  // namespace vnsim::runtime
