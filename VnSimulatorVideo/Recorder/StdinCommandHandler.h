// Carries out the commands of a recorder's standard input against the overlay renderer and the
// video stream. Every outcome is one line on the logger; no line can stop the channel except a
// shutdown. Everything runs on the main queue, one line at a time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/Async/Task.h"
#include "VnControlCore/Async/TaskHandle.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "VnSimulatorVideo/Overlay/OverlayRenderer.h"
#include "VnSimulatorVideo/Recorder/StdinCommand.h"
#include "vnbase/threading/Mutex.h"

namespace vn {

class SimulatorVideoStream;

class StdinCommandHandler : public std::enable_shared_from_this<StdinCommandHandler> {
 public:
  static std::shared_ptr<StdinCommandHandler> make(std::shared_ptr<OverlayRenderer> renderer,
                                                   std::optional<std::string> screenshotDir, Logger logger);
  ~StdinCommandHandler();

  const std::shared_ptr<OverlayRenderer>& renderer() const { return renderer_; }
  // The stream is held weakly: each command holds it only while it runs.
  std::shared_ptr<SimulatorVideoStream> videoStream() const;
  void setVideoStream(std::weak_ptr<SimulatorVideoStream> stream);
  bool shutdownRequested() const;

  // Decodes and carries out one line.
  Task<void> handleLine(std::string line);
  // Returns once a shutdown was requested (at once if one already was). Any number may wait.
  Task<void> waitForShutdown();
  // Handles the lines of the input until a shutdown command, the end of the input (which counts as
  // a shutdown command) or the end of `waitForSignal`, whichever comes first.
  Task<void> driveUntilStoppedOrSignal(std::function<Task<void>()> waitForSignal, int inputDescriptor = 0);

 private:
  StdinCommandHandler(std::shared_ptr<OverlayRenderer> renderer, std::optional<std::string> screenshotDir,
                      Logger logger);

  static Task<void> handle(std::shared_ptr<StdinCommandHandler> self, std::string line);
  static Task<void> carryOut(std::shared_ptr<StdinCommandHandler> self, StdinCommand command);
  static Task<void> showOverlay(std::shared_ptr<StdinCommandHandler> self, std::vector<OverlayShape> shapes);
  static Task<void> takeScreenshot(std::shared_ptr<StdinCommandHandler> self, std::int64_t index);
  static Task<void> setBar(std::shared_ptr<StdinCommandHandler> self, std::string position, BarContent content,
                           std::optional<bool> fit);
  static Task<void> emitChapter(std::shared_ptr<StdinCommandHandler> self, std::string text);
  static Task<void> readLines(std::shared_ptr<StdinCommandHandler> self, int inputDescriptor);
  static Task<void> pushOverlayWhileChanged(std::weak_ptr<StdinCommandHandler> handler);
  void requestShutdown();
  // From the renderer's effect queue: the picture changed.
  void overlayChanged();

  const std::shared_ptr<OverlayRenderer> renderer_;
  const std::optional<std::string> screenshotDir_;
  const Logger logger_;
  const std::shared_ptr<AsyncEvent<void>> shutdown_ = std::make_shared<AsyncEvent<void>>();

  mutable vnbase::Mutex mutex_;
  std::weak_ptr<SimulatorVideoStream> videoStream_ VN_GUARDED_BY(mutex_);
  bool shutdownRequested_ VN_GUARDED_BY(mutex_) = false;
  // The one task that hands the animated overlay to the stream; ticks that come while it runs make
  // it go round once more instead of starting another.
  std::optional<TaskHandle<void>> overlayPush_ VN_GUARDED_BY(mutex_);
  bool overlayChangedAgain_ = false;
};

}  // namespace vn
