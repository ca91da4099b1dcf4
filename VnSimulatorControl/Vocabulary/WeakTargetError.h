// The error of a command object that holds its simulator weakly and finds it gone.
#pragma once

#include "VnControlCore/Errors/Error.h"

namespace vn {

class WeakTargetError : public Error {
 public:
  // "Simulator deallocated"
  WeakTargetError();
  ~WeakTargetError() override;
};

}  // namespace vn
