// A video stream's spare frame pushers: set up and warmed ahead for the sources of the simulator's
// other displays, so that a display switch does not wait for an encoder to start. At most one per
// source. Used on the stream's actor only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "VnSimulatorControl/Display/SimulatorDisplayConfiguration.h"
#include "VnSimulatorVideo/Encoding/FramePusher.h"
#include "VnSimulatorVideo/Encoding/FramePusherPool.h"
#include "VnSimulatorVideo/Encoding/VideoFrameSource.h"
#include "VnSimulatorVideo/Encoding/VideoStreamEdgeInsets.h"

namespace vn {

class SpareFramePushers {
 public:
  using Make = std::function<std::shared_ptr<FramePusher>()>;

  SpareFramePushers(VideoStreamEdgeInsets edgeInsets, Logger logger)
      : edgeInsets_(edgeInsets), logger_(std::move(logger)) {}

  // One for each source other than the mounted one that the integrated displays, or the display
  // coming in, could show; none while they show only one.
  void prepare(const SimulatorDisplayConfiguration& configuration, const VideoFrameSource& mounted, const Make& make);
  // The pusher prepared for the source, taken out, or null.
  std::shared_ptr<FramePusher> take(const VideoFrameSource& source);
  // The pusher a mount replaced: kept for a switch back to its display once spares are prepared,
  // else torn down.
  void retire(const std::shared_ptr<FramePusher>& previous, const std::optional<VideoFrameSource>& previousSource,
              const VideoFrameSource& mounted);
  // At the stop: every spare torn down, none prepared until the next prepare.
  void tearDownAll();

 private:
  // Tears a pusher down, logging the outcome.
  void tearDown(const std::shared_ptr<FramePusher>& pusher, const std::string& reason);
  void keep(const VideoFrameSource& source, std::shared_ptr<FramePusher> pusher, const std::string& reason);

  const VideoStreamEdgeInsets edgeInsets_;
  const Logger logger_;
  FramePusherPool pool_;
  bool preparesForDisplaySwitches_ = false;
};

}  // namespace vn
