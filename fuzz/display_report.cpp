// Feeds arbitrary messages, as the stand-in's wire decodes them, to the display report's decoding
// and interpretation, and to the pushed reports' element decoder. A report never throws; a
// display list is sorted, unique and at most 32 long.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>

#include "VnSimulatorControl/Display/SimulatorDisplayProtocol.h"
#include "VnSimulatorControl/Display/SimulatorDisplayUpdatesProtocol.h"
#include "fuzz/Amplification.h"
#include "platform/linux/xpc/Wire.h"

namespace {

void checkList(const vn::SimulatorDisplayReport& report) {
  const auto* list = std::get_if<vn::SimulatorDisplayReport::Displays>(&report.value());
  if (!list) return;
  if (list->displays.size() > 32) std::abort();
  std::set<std::string> seen;
  for (std::size_t i = 0; i < list->displays.size(); ++i) {
    if (!seen.insert(list->displays[i].uniqueID).second) std::abort();
    if (i > 0 && list->displays[i - 1].uniqueID > list->displays[i].uniqueID) std::abort();
  }
}

// A value of one byte becomes an object of the wire's, then an entry of the report.
constexpr vn::fuzz::Allowance kAllowance{.held = 256, .built = 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vn::fuzz::Amplification bound(size, kAllowance);
  vnp::xpc::ObjectRef body;
  try {
    body = vnp::xpc::wire::decode({data, size}, {}).body;
  } catch (const vnp::xpc::wire::WireError&) {
    return 0;
  }
  if (!body) return 0;
  checkList(vn::SimulatorDisplayProtocol::report(body));
  // The same tree as a push on a fixed channel.
  static const auto channel = *vnp::fnd::UUID::fromString("0F8E3C59-1D2B-4A7E-9C61-3B5D7E2F4A10");
  try {
    if (auto pushed = vn::SimulatorDisplayUpdatesProtocol::report(body, channel)) checkList(*pushed);
  } catch (const vn::SimulatorCoreDeviceError&) {
  }
  return 0;
}
