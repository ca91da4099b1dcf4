#include "VnControlCore/Commands/FileContainerTailOperation.h"

#include <csignal>

namespace vn {

Task<void> FileContainerTailOperation::cancel() const {
  // The status is of no interest: the follow ends when it is told to.
  co_await running_.terminate(SIGTERM, 1.0);
}

}  // namespace vn
