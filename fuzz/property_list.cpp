// Feeds arbitrary bytes to the property-list reader (XML and binary): every input gives a value
// or an error, and a value writes back out as XML. The binary list's check looks at no more than
// twice the input's size, whatever its offsets say.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/linux/fnd/BinaryPropertyListCheck.h"
#include "vnp/fnd/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  vnp::fnd::BinaryPropertyListCheck check(bytes);
  if (check.work() > 2 * size + 1024) __builtin_trap();
  vnp::fnd::ErrorRef error;
  auto value = vnp::fnd::PropertyListSerialization::propertyListWithData(bytes, &error);
  if (!value && !error) __builtin_trap();
  if (value) {
    (void)vnp::fnd::PropertyListSerialization::dataWithPropertyList(*value, vnp::fnd::PropertyListFormat::xml);
  }
  return 0;
}
