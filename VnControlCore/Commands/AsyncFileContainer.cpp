/*
 * Gives the container interface's virtual destructor its single out-of-line definition.
 */
#include "VnControlCore/Commands/AsyncFileContainer.h"

namespace vn {

AsyncFileContainer::~AsyncFileContainer() = default;

}  // namespace vn
