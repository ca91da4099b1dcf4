// Feeds arbitrary bytes to the property-list reader (XML and binary): every input gives a value
// or an error, and a value writes back out as XML. The binary list's check looks at no more than
// a few times the input's size, whatever its offsets say.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/linux/fnd/BinaryPropertyListCheck.h"
#include "vnp/fnd/PropertyList.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  vnp::fnd::BinaryPropertyListCheck check(bytes);
  (void)check.fault();
  // The 65,536 values that shared objects may add to what the list's bytes make.
  if (check.work() > 4 * (size + 65'536)) __builtin_trap();
  vnp::fnd::ErrorRef error;
  auto value = vnp::fnd::PropertyListSerialization::propertyListWithData(bytes, &error);
  if (!value && !error) __builtin_trap();
  if (value) {
    (void)vnp::fnd::PropertyListSerialization::dataWithPropertyList(*value, vnp::fnd::PropertyListFormat::xml);
  }
  return 0;
}
