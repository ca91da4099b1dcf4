/*
 * Reads a behaviour from the words of a command: either a single plain word, or "error" with its
 * details, where anything unexpected gives no behaviour at all.
 */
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
  if (kind != "error" || words.size() < 3 || words.size() > 5 || words[1].empty()) return std::nullopt;
  std::int64_t code = 0;
  const std::string& number = words[2];
  auto [end, failure] = std::from_chars(number.data(), number.data() + number.size(), code);
  // Trailing characters refuse the code, so "5x" is not read as 5.
  if (failure != std::errc() || end != number.data() + number.size()) return std::nullopt;
  ServiceBehaviour behaviour{Kind::error, words[1], code, std::nullopt, false};
  std::vector<std::string> rest(words.begin() + 3, words.end());
  // A last word "once" is always the flag: "error D 5 once" has no text, while "error D 5 busy
  // once" has the text "busy".
  if (!rest.empty() && rest.back() == "once") {
    behaviour.once = true;
    rest.pop_back();
  }
  // Five words without a closing "once" leave two here and are refused.
  if (rest.size() > 1) return std::nullopt;
  if (!rest.empty()) behaviour.text = rest.front();
  return behaviour;
}

}  // namespace vnsim::runtime
