// Feeds arbitrary text to the concatenated-JSON splitter: it merges objects or fails with the JSON
// reader's error, and never crashes or hangs.
#include <cstddef>
#include <cstdint>

#include "VnControlCore/Text/ConcatedJsonParser.h"
#include "vnp/fnd/Error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    (void)vn::ConcatedJsonParser::parseConcatenatedJSON(text);
  } catch (const vnp::fnd::Error&) {
  }
  return 0;
}
