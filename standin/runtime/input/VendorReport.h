// The runtime's reading of a virtual-machine control report: the data of a vendor-defined HID
// event, a binary property list holding exactly provider, source, type and value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vnsim::runtime {

struct VendorReport {
  std::string provider;
  std::string source;
  std::string type;
  std::string value;
};

// The report, or why the bytes are none (the reason goes to `reason`).
std::optional<VendorReport> readVendorReport(const std::vector<std::uint8_t>& data, std::string* reason);

// The device orientation an orientation-picker value sets ("pud" -> "portraitUpsideDown"), or
// none for another value.
std::optional<std::string> orientationOfPickerValue(const std::string& value);

}  // namespace vnsim::runtime
