#include "VnSimulatorControl/Vocabulary/WeakTargetError.h"

namespace vn {

WeakTargetError::WeakTargetError(std::string name) : Error(name + " deallocated"), name_(std::move(name)) {}

WeakTargetError::~WeakTargetError() = default;

WeakTargetError WeakTargetError::deallocated(std::string name) { return WeakTargetError(std::move(name)); }

}  // namespace vn
