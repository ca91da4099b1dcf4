// A movie table's samples one by one, its runs spelled out, for tests that hold each sample to
// what was written or probed.
#pragma once

#include <vector>

#include "platform/linux/vtavcodec/MovieBoxes.h"

namespace vn::testing {

inline std::vector<vnp::av::MovieSample> samplesOf(const vnp::av::VideoTrackTable& track) {
  std::vector<vnp::av::MovieSample> samples;
  for (const vnp::av::MovieSampleRun& run : track.runs) {
    for (std::uint64_t i = 0; i < run.count; ++i) samples.push_back(run.at(i));
  }
  return samples;
}

}  // namespace vn::testing
