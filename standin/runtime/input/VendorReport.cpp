/*
 * Accepts a report only if its bytes are a binary property list whose dictionary has exactly the
 * four expected string keys and the expected provider. The checks run from the outer format
 * inwards, and the first that fails sets the reason and returns none. A second function maps
 * picker values to device orientations by exact match.
 */
#include "standin/runtime/input/VendorReport.h"

#include <string_view>

#include "vnp/fnd/PropertyList.h"

namespace vnsim::runtime {

std::optional<VendorReport> readVendorReport(const std::vector<std::uint8_t>& data, std::string* reason) {
  // Overwritten with the format found; starting from xml means only a detected binary list passes
  // the check below.
  vnp::fnd::PropertyListFormat format = vnp::fnd::PropertyListFormat::xml;
  auto value = vnp::fnd::PropertyListSerialization::propertyListWithData(
      std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), nullptr, &format);
  if (!value) {
    *reason = "the report's data is not a property list";
    return std::nullopt;
  }
  if (format != vnp::fnd::PropertyListFormat::binary) {
    *reason = "the report's data is not a binary property list";
    return std::nullopt;
  }
  const auto* dictionary = value->get<vnp::cf::Dict>();
  if (!dictionary) {
    *reason = "the report's property list is not a dictionary";
    return std::nullopt;
  }
  VendorReport report;
  const std::pair<const char*, std::string*> fields[] = {
      {"provider", &report.provider}, {"source", &report.source}, {"type", &report.type}, {"value", &report.value}};
  for (const auto& [key, target] : fields) {
    auto it = dictionary->find(key);
    const auto* text = it == dictionary->end() ? nullptr : it->second.get<std::string>();
    if (!text) {
      *reason = std::string("the report's \"") + key + "\" is missing or not a string";
      return std::nullopt;
    }
    *target = *text;
  }
  // All four keys were found above, so a size other than 4 can only mean extra ones.
  if (dictionary->size() != std::size(fields)) {
    *reason = "the report holds keys beyond provider, source, type and value";
    return std::nullopt;
  }
  if (report.provider != "com.apple.Virtualization.VirtualMachines") {
    *reason = "the report's provider is \"" + report.provider + "\"";
    return std::nullopt;
  }
  return report;
}

// Left and right keep their sides here, unlike the Purple port's interface orientations, where the
// landscapes swap.
std::optional<std::string> orientationOfPickerValue(const std::string& value) {
  if (value == "portrait") return "portrait";
  if (value == "pud") return "portraitUpsideDown";
  if (value == "landscape-right") return "landscapeRight";
  if (value == "landscape-left") return "landscapeLeft";
  return std::nullopt;
}

}  // namespace vnsim::runtime
