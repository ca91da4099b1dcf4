/*
 * Words the error from the name it carries; the variant has a single alternative, so std::get
 * finds it.
 */
#include "VnSimulatorControl/Vocabulary/WeakTargetError.h"

namespace vn {

std::string WeakTargetErrorCases::describe(const Case& errorCase) {
  return std::get<WeakTargetError::Deallocated>(errorCase).name + " deallocated";
}

WeakTargetError WeakTargetError::simulator() { return WeakTargetError(Deallocated{"Simulator"}); }

}  // namespace vn
