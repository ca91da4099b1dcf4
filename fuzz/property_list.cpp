// Feeds arbitrary bytes to the property-list reader (XML and binary): every input gives a value
// or an error, and a value writes back out as XML.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vnp/fnd/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vnp::fnd::ErrorRef error;
  auto value = vnp::fnd::PropertyListSerialization::propertyListWithData(
      std::string_view(reinterpret_cast<const char*>(data), size), &error);
  if (!value && !error) __builtin_trap();
  if (value) {
    (void)vnp::fnd::PropertyListSerialization::dataWithPropertyList(*value, vnp::fnd::PropertyListFormat::xml);
  }
  return 0;
}
