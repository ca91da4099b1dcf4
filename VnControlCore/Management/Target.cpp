/*
 * Answers a details request from the keys alone, awaiting nothing.
 */
#include "VnControlCore/Management/Target.h"

namespace vn {

Task<TargetDetails> Target::details(std::set<TargetDetailKey> keys) { co_return TargetDetails::unsupported(keys); }

}  // namespace vn
