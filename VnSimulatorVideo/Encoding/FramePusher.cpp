/*
 * Holds the out-of-line virtual destructor of the frame pusher interface.
 */
#include "VnSimulatorVideo/Encoding/FramePusher.h"

namespace vn {

FramePusher::~FramePusher() = default;

}  // namespace vn
