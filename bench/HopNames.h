// The hop trace's names as a TextSet, so that the bench reading traces knows each hop by its member.
#pragma once

#include "VnControlCore/Text/TextSet.h"
#include "vnp/posix/HopTrace.h"

namespace vn {

template <>
struct TextSet<vnp::posix::Hop> {
  static constexpr auto texts = vnp::posix::kHopNames;
};

}  // namespace vn
