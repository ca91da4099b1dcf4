// Feeds arbitrary bytes to the property-list reader (XML and binary): every input gives a value
// or an error, and a value writes back out in its own form. The values a read builds and what it holds at
// once grow with the list's bytes, whatever its offsets say.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/Amplification.h"
#include "tests/support/ValueTreeBytes.h"
#include "vnp/fnd/PropertyList.h"

namespace {

// A binary list holds and builds what its reader's budget lets it; "<true/>" in XML becomes a
// value of some 64 bytes.
constexpr vn::fuzz::Allowance kBinaryAllowance{.held = vn::fuzz::kBinaryPropertyListHeldPerByte,
                                               .built = vn::fuzz::kBinaryPropertyListHeldPerByte,
                                               .constant = vn::fuzz::kPropertyListErrorBytes};
constexpr vn::fuzz::Allowance kXMLAllowance{.held = vn::fuzz::kPropertyListHeldPerByte, .built = 144};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::optional<vnp::cf::Value> value;
  vnp::fnd::PropertyListFormat format{};
  {
    const vn::fuzz::Amplification bound(size,
                                        vn::fuzz::isBinaryPropertyList(data, size) ? kBinaryAllowance : kXMLAllowance);
    vnp::fnd::ErrorRef error;
    value = vnp::fnd::PropertyListSerialization::propertyListWithData(bytes, &error, &format);
    if (!value && !error) __builtin_trap();
    if (value) bound.built(vn::testing::treeBytes(*value));
  }
  // What a reader reads, its writer writes back.
  if (value && !vnp::fnd::PropertyListSerialization::dataWithPropertyList(*value, format)) __builtin_trap();
  return 0;
}
