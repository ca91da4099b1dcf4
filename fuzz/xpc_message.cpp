// Feeds arbitrary datagrams to the XPC stand-in's message decoder, with two real descriptors
// in the ancillary data.
#include <fcntl.h>

#include <cstddef>
#include <cstdint>

#include "platform/linux/xpc/Wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const int descriptors[2] = {::open("/dev/null", O_RDONLY | O_CLOEXEC),
                                     ::open("/dev/null", O_WRONLY | O_CLOEXEC)};
  try {
    auto message = vnp::xpc::wire::decode({data, size}, descriptors);
    // What decodes must encode again.
    if (message.body) vnp::xpc::wire::encode(message.header, message.body.get());
  } catch (const vnp::xpc::wire::WireError&) {
  }
  return 0;
}
