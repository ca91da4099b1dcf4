// Feeds the device's reading of virtual-machine control reports arbitrary bytes, through the
// property-list reader.
#include <cstddef>
#include <cstdint>

#include "standin/runtime/input/VendorReport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string reason;
  auto report = vnsim::runtime::readVendorReport(std::vector<std::uint8_t>(data, data + size), &reason);
  if (report) vnsim::runtime::orientationOfPickerValue(report->value);
  return 0;
}
