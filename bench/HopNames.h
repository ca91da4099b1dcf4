// The hop trace's names as a TextSet, so that the bench reading traces knows each hop by its member.
#pragma once

#include "VnControlCore/Text/TextSet.h"
#include "vnbase/trace/HopTrace.h"

namespace vn {

template <>
struct TextSet<vnbase::trace::Hop> {
  static constexpr auto texts = vnbase::trace::kHopNames;
};

}  // namespace vn
