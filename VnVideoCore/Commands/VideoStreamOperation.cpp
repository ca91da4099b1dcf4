/*
 * Defines the interface's virtual destructor out of line, in one place.
 */
#include "VnVideoCore/Commands/VideoStreamOperation.h"

namespace vn {

VideoStreamOperation::~VideoStreamOperation() = default;

}  // namespace vn
