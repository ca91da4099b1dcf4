// Owns the overlay picture of a recording: a transparent premultiplied BGRA buffer in which the
// current shapes, their running effects and the status bars are drawn. The stream lays it out at
// every mount and blends the buffer over each frame; the recorder's channel and session set what
// it shows.
//
// Drawing happens in a scratch picture that is then copied into the buffer under the buffer's
// write lock, which readers' read-only locks exclude: no frame shows half an overlay, and the
// buffer stays the same object between layouts.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "VnControlCore/Async/Clock.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"
#include "VnSimulatorVideo/Overlay/OverlayBar.h"
#include "VnSimulatorVideo/Overlay/OverlayCoordinateTransform.h"
#include "VnSimulatorVideo/Overlay/OverlayLayout.h"
#include "VnSimulatorVideo/Overlay/OverlayShape.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/cv/PixelBuffer.h"
#include "vnp/dispatch/Queue.h"
#include "vnp/dispatch/RepeatingTimer.h"

namespace vnp::cg {
class BitmapContext;
}

namespace vn {

class OverlayRenderer final : public OverlayLayout, public std::enable_shared_from_this<OverlayRenderer> {
 public:
  // A shape with the time it was set. Circles and rectangles with an effect animate; everything else
  // is persistent and goes at the next command.
  struct TimedShape {
    OverlayShape shape;
    double startTime = 0;
    bool animating = false;
  };

  // Animations run on the clock's seconds.
  static std::shared_ptr<OverlayRenderer> make(OverlayCoordinateTransform transform,
                                               std::shared_ptr<const Clock> clock = continuousClock());
  // A width × height screen at one pixel per point, without bars.
  static std::shared_ptr<OverlayRenderer> make(std::int64_t width, std::int64_t height, double scaleFactor,
                                               std::shared_ptr<const Clock> clock = continuousClock());
  ~OverlayRenderer() override;

  // Null when the platform refuses a buffer of the layout's size (nothing is drawn then).
  std::shared_ptr<vnp::cv::PixelBuffer> buffer() const;
  OverlayCoordinateTransform transform() const;

  // Lays the picture out for new sizes (a new buffer, drawn at once); with the same sizes it
  // returns the same buffer untouched.
  std::shared_ptr<vnp::cv::PixelBuffer> layOut(std::int64_t screenPixelWidth, std::int64_t screenPixelHeight,
                                               std::int64_t canvasPixelWidth, std::int64_t canvasPixelHeight) override;
  // A new buffer drawn for the screen alone; the layout and its buffer are untouched.
  std::shared_ptr<vnp::cv::PixelBuffer> snapshot(std::int64_t screenPixelWidth,
                                                 std::int64_t screenPixelHeight) override;

  // The shapes to show from now on; animations already running finish beneath them.
  void render(const std::vector<OverlayShape>& overlays);
  // Stops the effects and empties the picture, bars included, until the next drawing.
  void clear();
  void renderToBuffer();
  bool hasActiveEffects() const;
  std::vector<TimedShape> shapes() const;

  // Redraws every 33 ms on the renderer's own queue while an effect runs, calling `onTick` (without
  // the renderer's lock) after each drawing; stops itself after the last effect ends. A running
  // timer is never duplicated, and nothing starts without an active effect.
  void startEffectTimer(std::function<void()> onTick);
  void stopEffectTimer();
  bool effectTimerRunning() const;

  void setBarContent(BarContent content, const std::string& position);
  // Redraws only when the position shows statistics.
  void setStatsText(std::string text, const std::string& position);
  // Shown at the next drawing.
  void setBarMode(BarMode mode, const std::string& position);
  void setBarFit(bool fit, const std::string& position);
  std::map<std::string, BarContent> barContent() const;
  std::map<std::string, BarMode> barMode() const;
  std::map<std::string, bool> barFit() const;
  std::map<std::string, std::string> statsText() const;

  // When set, every circle and rectangle drawn is logged.
  void setLogger(Logger logger);

 private:
  OverlayRenderer(OverlayCoordinateTransform transform, std::shared_ptr<const Clock> clock);
  double currentTime() const { return seconds(clock_->now()); }

  void drawStorageLocked() VN_REQUIRES(stateLock_);
  void drawStorageLocked(double now) VN_REQUIRES(stateLock_);
  void drawLocked(vnp::cg::BitmapContext& context, const OverlayCoordinateTransform& t, double now)
      VN_REQUIRES(stateLock_);
  void drawShapeLocked(vnp::cg::BitmapContext& context, const OverlayCoordinateTransform& t, const TimedShape& shape,
                       double now) VN_REQUIRES(stateLock_);
  void drawBarLocked(vnp::cg::BitmapContext& context, const OverlayCoordinateTransform& t, const std::string& position)
      VN_REQUIRES(stateLock_);
  bool hasActiveEffectsLocked(double now) const VN_REQUIRES(stateLock_);
  void stopEffectTimerLocked() VN_REQUIRES(stateLock_);

  mutable vnbase::Mutex stateLock_;
  std::shared_ptr<vnp::cv::PixelBuffer> storage_ VN_GUARDED_BY(stateLock_);
  OverlayCoordinateTransform layout_ VN_GUARDED_BY(stateLock_);
  std::shared_ptr<const Clock> clock_;
  std::vector<TimedShape> shapes_ VN_GUARDED_BY(stateLock_);
  std::unique_ptr<vnp::dispatch::RepeatingTimer> effectTimer_ VN_GUARDED_BY(stateLock_);
  std::uint64_t timerGeneration_ VN_GUARDED_BY(stateLock_) = 0;
  vnp::dispatch::Queue effectQueue_;
  Logger logger_;
  std::map<std::string, BarContent> barContent_ VN_GUARDED_BY(stateLock_);
  std::map<std::string, std::string> statsText_ VN_GUARDED_BY(stateLock_);
  std::map<std::string, BarMode> barMode_ VN_GUARDED_BY(stateLock_);
  std::map<std::string, bool> barFit_ VN_GUARDED_BY(stateLock_);
  // Where the storage picture is drawn before it is copied in.
  std::vector<std::uint8_t> scratch_ VN_GUARDED_BY(stateLock_);
};

}  // namespace vn
