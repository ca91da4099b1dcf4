// Feeds the device's reading of virtual-machine control reports arbitrary bytes, through the
// property-list reader.
#include <cstddef>
#include <cstdint>

#include "fuzz/Amplification.h"
#include "standin/runtime/input/VendorReport.h"

namespace {

// The report is copied, then read whole as a property list before its shape is checked.
constexpr vn::fuzz::Allowance kBinaryAllowance{
    .held = vn::fuzz::kBinaryPropertyListHeldPerByte + 1, .built = 0, .constant = vn::fuzz::kPropertyListErrorBytes};
constexpr vn::fuzz::Allowance kXMLAllowance{.held = vn::fuzz::kPropertyListHeldPerByte, .built = 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vn::fuzz::Amplification bound(size,
                                      vn::fuzz::isBinaryPropertyList(data, size) ? kBinaryAllowance : kXMLAllowance);
  std::string reason;
  auto report = vnsim::runtime::readVendorReport(std::vector<std::uint8_t>(data, data + size), &reason);
  if (report) vnsim::runtime::orientationOfPickerValue(report->value);
  return 0;
}
