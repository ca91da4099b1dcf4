#include "VnControlCore/Utility/Error.h"

namespace vn {

Error::~Error() = default;

}  // namespace vn
