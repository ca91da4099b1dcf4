// Feeds arbitrary messages, as the stand-in's wire decodes them, to the library's XPC value
// decoder: the untyped mirror and a recursive record type, each holding in proportion to the datagram.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VnSimulatorControl/XPC/XPCDecoder.h"
#include "fuzz/Amplification.h"
#include "platform/linux/xpc/Wire.h"

namespace {

struct Node {
  std::string name;
  std::optional<std::int32_t> weight;
  std::vector<std::optional<std::uint8_t>> flags;
  std::vector<Node> children;
  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("name", self.name);
    c.field("weight", self.weight);
    c.field("flags", self.flags);
    c.field("children", self.children);
  }
};

// A value of one byte becomes an object of the wire's, then a mirror and a record's field.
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
  try {
    vn::XPCValue value(body);
  } catch (const vn::XPCDecodingError&) {
  }
  try {
    vn::XPCDecoderImpl(body, {}).decode<Node>();
  } catch (const vn::XPCDecodingError&) {
  }
  return 0;
}
