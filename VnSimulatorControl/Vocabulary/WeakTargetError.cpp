#include "VnSimulatorControl/Vocabulary/WeakTargetError.h"

namespace vn {

WeakTargetError::WeakTargetError() : Error("Simulator deallocated") {}

WeakTargetError::~WeakTargetError() = default;

}  // namespace vn
