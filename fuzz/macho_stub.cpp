// Feeds arbitrary bytes, as an app could write them over its installed binary, to the stand-in's
// stub reader: it ends on every input, and a target it names is a non-empty text without NUL.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/Amplification.h"
#include "standin/common/MachOStub.h"

namespace {

// A copy of the stub, and the target it names.
constexpr vn::fuzz::Allowance kAllowance{.held = 8, .built = 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vn::fuzz::Amplification bound(size, kAllowance);
  const auto target = vnsim::MachOStub::targetOf(std::vector<std::uint8_t>(data, data + size));
  if (target && (target->empty() || target->find('\0') != std::string::npos)) __builtin_trap();
  return 0;
}
