/*
 * Anchors the vtables of both interfaces by defining their destructors here.
 */
#include "VnControlCore/Management/TargetSet.h"

namespace vn {

TargetSetDelegate::~TargetSetDelegate() = default;
TargetSet::~TargetSet() = default;

}  // namespace vn
