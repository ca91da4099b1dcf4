// Feeds the device's reading of virtual-machine control reports arbitrary bytes, through the
// property-list reader.
#include <cstddef>
#include <cstdint>

#include "fuzz/Amplification.h"
#include "standin/runtime/input/VendorReport.h"

namespace {

// A one-byte reference in a binary list becomes a value of some 64 bytes.
constexpr vn::fuzz::Allowance kAllowance{.held = 64, .built = 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vn::fuzz::Amplification bound(size, kAllowance);
  std::string reason;
  auto report = vnsim::runtime::readVendorReport(std::vector<std::uint8_t>(data, data + size), &reason);
  if (report) vnsim::runtime::orientationOfPickerValue(report->value);
  return 0;
}
