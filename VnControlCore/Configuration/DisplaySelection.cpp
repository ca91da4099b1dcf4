/*
 * Gives a display selection its text and its hash, each chosen by the case its variant holds. The
 * hash draws on the same data that equality compares, the case and its payload, so equal
 * selections hash alike and can serve as keys in unordered containers.
 */
#include "VnControlCore/Configuration/DisplaySelection.h"

#include "VnControlCore/Errors/Overloaded.h"

namespace vn {

std::string DisplaySelection::description() const {
  return std::visit(Overloaded{
                        [](const Main&) -> std::string { return "main"; },
                        [](const Active&) -> std::string { return "active"; },
                        [](const Display& display) { return display.uniqueID; },
                        [](const Configuration& configuration) {
                          return "configuration " + std::to_string(configuration.generation);
                        },
                    },
                    value_);
}

}  // namespace vn

std::size_t std::hash<vn::DisplaySelection>::operator()(const vn::DisplaySelection& selection) const noexcept {
  using Selection = vn::DisplaySelection;
  // Main (0) and active (1) have no payload, so their position alone tells them apart.
  std::size_t hash = selection.value().index();
  std::size_t payload = 0;
  if (const auto* display = std::get_if<Selection::Display>(&selection.value())) {
    payload = std::hash<std::string>{}(display->uniqueID);
  } else if (const auto* configuration = std::get_if<Selection::Configuration>(&selection.value())) {
    payload = std::hash<std::uint64_t>{}(configuration->generation);
  }
  // The payload is mixed with the position, so a display and a configuration whose payloads hash
  // alike still tend to get different results.
  return hash ^ (payload + 0x9e3779b97f4a7c15ULL + (hash << 6) + (hash >> 2));
}
