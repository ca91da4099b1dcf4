// Feeds arbitrary datagrams to the XPC stand-in's message decoder, with two real descriptors
// in the ancillary data. What a message decodes to is held in proportion to the datagram.
#include <fcntl.h>

#include <cstddef>
#include <cstdint>

#include "fuzz/Amplification.h"
#include "platform/linux/xpc/Wire.h"

namespace {

// A value of one byte (a null, a boolean) becomes an object of some 64 bytes; encoding it again
// makes the datagram anew.
constexpr vn::fuzz::Allowance kAllowance{.held = 128, .built = 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int descriptors[2] = {::open("/dev/null", O_RDONLY | O_CLOEXEC),
                                     ::open("/dev/null", O_WRONLY | O_CLOEXEC)};
  const vn::fuzz::Amplification bound(size, kAllowance);
  try {
    auto message = vnp::xpc::wire::decode({data, size}, descriptors);
    // What decodes must encode again.
    if (message.body) vnp::xpc::wire::encode(message.header, message.body.get());
  } catch (const vnp::xpc::wire::WireError&) {
  }
  return 0;
}
