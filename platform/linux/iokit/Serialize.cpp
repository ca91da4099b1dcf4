#include "vnp/iokit/Serialize.h"

#include "vnp/fnd/PropertyList.h"

namespace vnp::iokit {

// A binary property list ("bplist00") through the property-list writer: the device's reader
// takes it back the same way.
std::optional<cf::Data> IOCFSerialize(const cf::Dict& dictionary, unsigned options) {
  if (options != kIOCFSerializeToBinary) return std::nullopt;
  return fnd::PropertyListSerialization::dataWithPropertyList(dictionary, fnd::PropertyListFormat::binary);
}

}  // namespace vnp::iokit
