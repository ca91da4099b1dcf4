// Cumulative counters of one encoder: what its output callbacks reported and what the stream saw.
#pragma once

#include <cstdint>

namespace vn {

struct VideoEncoderStats {
  std::uint64_t callbackCount = 0;
  std::uint64_t writeCount = 0;
  std::uint64_t dropCount = 0;
  std::uint64_t writeFailureCount = 0;
  std::uint64_t encodeErrorCount = 0;
  std::uint64_t tornFrameCount = 0;
  std::uint64_t totalEncodedBytes = 0;
  double totalEncodeSubmitSeconds = 0;

  bool operator==(const VideoEncoderStats&) const = default;
};

}  // namespace vn
