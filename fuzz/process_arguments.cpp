// Feeds arbitrary bytes, as a process's argument area, to its parser: it reads within the area,
// and keeps no more arguments than the area counts.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "VnControlCore/Processes/ProcessFetcher.h"
#include "fuzz/Amplification.h"

namespace {

// An argument of one byte (its NUL) becomes a text of some 32 bytes.
constexpr vn::fuzz::Allowance kAllowance{.held = 64, .built = 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vn::fuzz::Amplification bound(size, kAllowance);
  // A copy of its own size, so that a read past the area is seen.
  std::vector<char> area(data, data + size);
  const auto info = vn::parseProcessArguments(1, area.data(), area.size());
  if (!info) return 0;
  std::int32_t count = 0;
  std::memcpy(&count, area.data(), sizeof count);
  if (count < 1 || info->arguments.size() > static_cast<std::size_t>(count)) __builtin_trap();
  return 0;
}
