// Feeds arbitrary bytes to the WebM reader: every input ends in a summary or a reader error, and
// the read holds no more than a few times the recording's size.
#include <cstddef>
#include <cstdint>

#include "VnVideoCore/Writers/WebMFileReader.h"
#include "fuzz/Amplification.h"

namespace {

// The summary keeps the first key frame, a copy of bytes of the recording.
constexpr vn::fuzz::Allowance kAllowance{.held = 8, .built = 0};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const vn::fuzz::Amplification bound(size, kAllowance);
  try {
    auto summary = vn::WebMFileReader::read(vn::ByteView(data, size));
    if (summary.firstKeyFrame == nullptr || !summary.firstKeyFrame->dataIsReady()) __builtin_trap();
  } catch (const vn::WebMFileReaderError&) {
  }
  return 0;
}
