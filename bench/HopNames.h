// The hop trace's names as a TextSet, so that the bench reading traces knows each hop by its member.
#pragma once

#include "VnControlCore/Text/TextSet.h"
#include "vnp/trace/HopTrace.h"

namespace vn {

template <>
struct TextSet<vnp::trace::Hop> {
  static constexpr auto texts = vnp::trace::kHopNames;
};

}  // namespace vn
