// Feeds arbitrary bytes, split at an arbitrary point, to the stand-in debug server's packet
// reader: every packet it gives is within the bound and frames back to bytes it reads again as
// that same packet.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/Amplification.h"
#include "standin/common/GdbRemoteReader.h"

namespace {

// Each byte of "+", "-" or 0x03 is an event of its own, in a list that may hold twice its events;
// the target keeps both calls' lists and their join at once. Packets are copies of their bytes,
// each framed again once.
constexpr vn::fuzz::Allowance kAllowance{.held = 3 * sizeof(vnsim::GdbRemoteReader::Event) + 16, .built = 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vn::fuzz::Amplification bound(size, kAllowance);
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::size_t split = size == 0 ? 0 : data[0] % (size + 1);
  vnsim::GdbRemoteReader reader;
  auto events = reader.feed(bytes.substr(0, split));
  auto rest = reader.feed(bytes.substr(split));
  events.insert(events.end(), rest.begin(), rest.end());
  for (const auto& event : events) {
    if (event.payload.size() > vnsim::GdbRemoteReader::kLargestPacket) __builtin_trap();
    if (event.kind != vnsim::GdbRemoteReader::Event::Kind::packet) continue;
    vnsim::GdbRemoteReader again;
    const auto echoed = again.feed(vnsim::GdbRemoteReader::frame(event.payload));
    if (echoed.size() != 1 || echoed[0] != event) __builtin_trap();
  }
  return 0;
}
