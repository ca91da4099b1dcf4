// The error of a command object that holds its simulator weakly and finds it gone.
#pragma once

#include <string>

#include "VnControlCore/Errors/Error.h"

namespace vn {

class WeakTargetError : public Error {
 public:
  // "<name> deallocated"
  static WeakTargetError deallocated(std::string name);
  // The simulator is gone.
  static WeakTargetError simulator() { return deallocated("Simulator"); }
  ~WeakTargetError() override;

  const std::string& name() const { return name_; }

 private:
  explicit WeakTargetError(std::string name);
  std::string name_;
};

}  // namespace vn
