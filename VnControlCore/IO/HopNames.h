// The hop trace's names as a TextSet, so that a reader of a trace knows each hop by its member.
#pragma once

#include "VnControlCore/Text/TextSet.h"
#include "vnp/posix/HopTrace.h"

namespace vn {

template <>
struct TextSet<vnp::posix::Hop> {
  static constexpr auto texts = vnp::posix::kHopNames;
};

}  // namespace vn
