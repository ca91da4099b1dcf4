// Feeds arbitrary bytes to the WebM reader: every input ends in a summary or a reader error.
#include <cstddef>
#include <cstdint>

#include "VnVideoCore/Writers/WebMFileReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    auto summary = vn::WebMFileReader::read(vn::ByteView(data, size));
    if (summary.firstKeyFrame == nullptr || !summary.firstKeyFrame->dataIsReady()) __builtin_trap();
  } catch (const vn::WebMFileReaderError&) {
  }
  return 0;
}
