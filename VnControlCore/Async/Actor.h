// The base of an actor: an object whose asynchronous methods run one at a time on its strand.
// Each method hands an owning copy of the object to a static coroutine and returns
// isolated(impl(self, args...)).
#pragma once

#include "VnControlCore/Async/TaskHandle.h"

namespace vn {

class Actor {
 public:
  const Strand& strand() const { return strand_; }

 protected:
  Actor() = default;
  explicit Actor(Strand strand) : strand_(std::move(strand)) {}
  ~Actor() = default;

  // Runs the operation on this actor's strand. State may change at every co_await inside it.
  template <class T>
  Task<T> isolated(Task<T> operation) const {
    return runOn(strand_, std::move(operation));
  }

 private:
  Strand strand_;
};

}  // namespace vn
