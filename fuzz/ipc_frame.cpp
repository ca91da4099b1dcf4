// Feeds arbitrary bytes to the frame reader from memory, as a guest's stream would arrive, and
// reads frames until the stream ends or is refused.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "SimulatorIPC/IPCError.h"
#include "SimulatorIPC/IPCFrame.h"
#include "fuzz/Amplification.h"

namespace {

// A frame at a time, a copy of its bytes; a frame's claimed length is taken 64 KiB at a time, so a
// short input that claims a long frame holds one such chunk before its end is found.
constexpr vn::fuzz::Allowance kAllowance{.held = 4, .built = 0, .constant = 2 * 64 * 1024};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vn::fuzz::Amplification bound(size, kAllowance);
  std::size_t offset = 0;
  auto fromMemory = [&](std::uint8_t* bytes, std::size_t count) {
    if (size - offset < count) throw vn::IPCError(vn::IPCError::Closed{});
    std::memcpy(bytes, data + offset, count);
    offset += count;
  };
  try {
    for (;;) {
      const vn::Bytes payload = vn::IPCFrame::read(fromMemory);
      if (payload.empty()) std::abort();
    }
  } catch (const vn::IPCError&) {
  }
  return 0;
}
