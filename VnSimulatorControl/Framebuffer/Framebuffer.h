// A display's live picture source as consumers see it: one surface, optionally bound to one
// display-configuration generation, handing out attachments and counting their callbacks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "VnSimulatorControl/Framebuffer/FramebufferAttachment.h"
#include "VnSimulatorControl/Framebuffer/FramebufferStatsRecorder.h"
#include "VnSimulatorControl/Framebuffer/FramebufferSurface.h"

namespace vn {

class Simulator;

class Framebuffer : public std::enable_shared_from_this<Framebuffer> {
 public:
  // A framebuffer bound to a generation ends its attachments' streams when a configuration of
  // another generation arrives.
  // Its statistics count intervals on the clock.
  static std::shared_ptr<Framebuffer> make(std::shared_ptr<FramebufferSurface> surface,
                                           std::optional<std::uint64_t> boundTo, Logger logger,
                                           std::shared_ptr<const Clock> clock = continuousClock());
  // Over the main display's surface, bound to nothing.
  static std::shared_ptr<Framebuffer> mainScreenSurface(const Simulator& simulator, Logger logger);

  // Registers a new consumer. Throws what the surface's registration throws.
  std::shared_ptr<FramebufferAttachment> attach();

  const std::shared_ptr<FramebufferSurface>& surface() const { return surface_; }
  const std::optional<std::uint64_t>& boundGeneration() const { return boundGeneration_; }
  FramebufferStats currentStats() const { return statsRecorder_->currentStats(); }
  std::optional<Clock::Instant> statsStartTime() const { return statsRecorder_->statsStartTime(); }

 private:
  Framebuffer(std::shared_ptr<FramebufferSurface> surface, std::optional<std::uint64_t> boundTo, Logger logger,
              std::shared_ptr<const Clock> clock);

  const std::shared_ptr<FramebufferSurface> surface_;
  const std::optional<std::uint64_t> boundGeneration_;
  // Shared with the callbacks of every attachment, which must not keep the framebuffer alive.
  const std::shared_ptr<FramebufferStatsRecorder> statsRecorder_;
  const Logger logger_;
};

}  // namespace vn
