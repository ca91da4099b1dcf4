/*
 * Supplies one shared, stateless verdict for frames that nothing draws into: it is never live and
 * always whole.
 */
#include "VnSimulatorVideo/Encoding/FrameReadVerdict.h"

namespace vn {
namespace {

class Settled final : public FrameReadVerdict {
 public:
  bool live() const override { return false; }
  bool whole() const override { return true; }
};

}  // namespace

const FrameReadVerdict& FrameReadVerdict::settled() {
  static const Settled verdict{};
  return verdict;
}

}  // namespace vn
