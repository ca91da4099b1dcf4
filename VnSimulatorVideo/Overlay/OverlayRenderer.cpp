/*
 * Keeps the current shapes, the bars' settings and the picture drawn from them, all guarded by
 * stateLock_; methods ending in Locked expect the caller to hold it. A change of shapes or bar
 * content redraws the whole picture into scratch memory and then copies it into the shared pixel
 * buffer. Effects move on only when something redraws, which is the timer's work: it has to be
 * started after render() has added a shape with an effect, and it stops itself once the last
 * effect has ended. A new size replaces the buffer, so holders must take the one layOut() returns.
 */
#include "VnSimulatorVideo/Overlay/OverlayRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "VnControlCore/Text/DoubleDescription.h"
#include "VnSimulatorVideo/Overlay/OverlayFont.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/cg/Image.h"
#include "vnp/ct/Line.h"
#include "vnp/dispatch/Time.h"

namespace vn {

namespace cg = vnp::cg;
namespace cv = vnp::cv;

namespace {

// In points: drawBarLocked multiplies it by overlayScale itself and does not read the transform's
// scaled bar heights.
constexpr double kBarHeightPoints = 24;
constexpr double kBarFontPoints = 16;
constexpr double kBarInset = 4;  // pixels, not scaled
constexpr double kOverlayBarOpacity = 0.7;
// cairo works in 24.8 fixed point: geometry beyond this draws garbage or nothing.
constexpr double kLargestCoordinate = 1 << 22;

// Asked before geometry reaches the context. NaN and infinity fail as well, so such a shape is
// left out of the picture while the others are still drawn.
bool drawable(std::initializer_list<double> values) {
  return std::all_of(values.begin(), values.end(),
                     [](double v) { return std::isfinite(v) && std::abs(v) <= kLargestCoordinate; });
}

// How far an effect has come, from 0 to 1. An effect without a positive duration is done at once:
// read as a rate, a negative one would brighten a fade past its colour or fling a shape away.
double progress(double elapsed, double durationMs) {
  // Written as a negated comparison so that a NaN duration also counts as done.
  if (!(durationMs > 0)) return 1;
  // Elapsed time is in seconds and durations are in milliseconds: 0.25 s into a 500 ms effect
  // gives 0.25 / 0.5 = 0.5.
  const double t = elapsed / (durationMs / 1000);
  if (std::isnan(t)) return 1;
  return std::clamp(t, 0.0, 1.0);
}

double faded(double alpha, const std::optional<OverlayEffect>& effect, double elapsed) {
  if (!effect) return alpha;
  switch (effect->kind()) {
    case OverlayEffect::Case::fadeout:
      return alpha * (1 - progress(elapsed, effect->durationMs()));
    case OverlayEffect::Case::fadein:
      return alpha * progress(elapsed, effect->durationMs());
    case OverlayEffect::Case::translate:
      return alpha;
  }
  return alpha;
}

// A colour given without a fourth component is opaque.
double alphaOf(const std::vector<double>& rgba) { return rgba.size() >= 4 ? rgba[3] : 1; }

std::shared_ptr<cv::PixelBuffer> newPicture(std::int64_t width, std::int64_t height) {
  // A negative size would turn into a huge one in the casts below. Callers take nullptr to mean
  // that there is nothing to draw into.
  if (width < 1 || height < 1) return nullptr;
  const vnp::cf::Dict attributes{{cv::kPixelBufferIOSurfacePropertiesKey, vnp::cf::Dict{}}};
  std::shared_ptr<cv::PixelBuffer> buffer;
  if (cv::PixelBuffer::create(static_cast<std::size_t>(width), static_cast<std::size_t>(height),
                              cv::kPixelFormatType_32BGRA, &attributes, &buffer) != cv::kReturnSuccess) {
    return nullptr;
  }
  return buffer;
}

// Draws straight into the given memory, which must be laid out like the buffer, row stride
// included. It need not be the buffer's own memory: drawStorageLocked passes its scratch copy.
std::shared_ptr<cg::BitmapContext> contextOver(std::uint8_t* pixels, const cv::PixelBuffer& buffer) {
  return cg::BitmapContext::createWithData(pixels, buffer.width(), buffer.height(), 8, buffer.bytesPerRow(),
                                           cg::ColorSpaceCreateDeviceRGB(), cg::kBitmapInfoPremultipliedFirst32Little);
}

std::string sizeText(const OverlayCoordinateTransform& t) {
  return "[scale=" + doubleDescription(t.overlayScale) + ", buffer=" + std::to_string(t.bufferWidth) + "x" +
         std::to_string(t.bufferHeight) + "]";
}

}  // namespace

// The renderer has to be owned by a shared_ptr: startEffectTimer relies on weak_from_this, and
// without an owner each tick would return at once.
std::shared_ptr<OverlayRenderer> OverlayRenderer::make(OverlayCoordinateTransform transform,
                                                       std::shared_ptr<const Clock> clock) {
  return std::shared_ptr<OverlayRenderer>(new OverlayRenderer(std::move(transform), std::move(clock)));
}

// A picture without bars whose canvas is the screen; with a retina scale of 1, scaleFactor alone
// is the number of pixels per point.
std::shared_ptr<OverlayRenderer> OverlayRenderer::make(std::int64_t width, std::int64_t height, double scaleFactor,
                                                       std::shared_ptr<const Clock> clock) {
  return make(OverlayCoordinateTransform(width, height, 1, scaleFactor, 0, 0, 0, 0, OverlayCoordSpace::composed),
              std::move(clock));
}

// Draws nothing yet: the first picture comes with a later call such as render, setBarContent or
// renderToBuffer.
OverlayRenderer::OverlayRenderer(OverlayCoordinateTransform transform, std::shared_ptr<const Clock> clock)
    : storage_(newPicture(transform.bufferWidth, transform.bufferHeight)),
      layout_(std::move(transform)),
      clock_(std::move(clock)),
      effectQueue_("com.quorvel.VnSimulatorControl.overlay-effects") {}

OverlayRenderer::~OverlayRenderer() = default;

std::shared_ptr<cv::PixelBuffer> OverlayRenderer::buffer() const {
  vnbase::MutexLock lock(stateLock_);
  return storage_;
}

OverlayCoordinateTransform OverlayRenderer::transform() const {
  vnbase::MutexLock lock(stateLock_);
  return layout_;
}

std::shared_ptr<cv::PixelBuffer> OverlayRenderer::layOut(std::int64_t screenPixelWidth, std::int64_t screenPixelHeight,
                                                         std::int64_t canvasPixelWidth,
                                                         std::int64_t canvasPixelHeight) {
  vnbase::MutexLock lock(stateLock_);
  // Unchanged sizes return the same buffer without a redraw, so asking again at each mount is
  // cheap.
  if (screenPixelWidth != layout_.screenPixelWidth || screenPixelHeight != layout_.screenPixelHeight ||
      canvasPixelWidth != layout_.canvasPixelWidth || canvasPixelHeight != layout_.canvasPixelHeight) {
    layout_ = layout_.resized(screenPixelWidth, screenPixelHeight, canvasPixelWidth, canvasPixelHeight);
    // Whoever still holds the old buffer sees no further changes. An empty canvas leaves storage_
    // null, and that is returned as it is.
    storage_ = newPicture(layout_.bufferWidth, layout_.bufferHeight);
    drawStorageLocked();
  }
  return storage_;
}

// Draws the current shapes and bars, with effects as far as they have come now, into a buffer of
// its own; layout_ and storage_ stay as they are.
std::shared_ptr<cv::PixelBuffer> OverlayRenderer::snapshot(std::int64_t screenPixelWidth,
                                                           std::int64_t screenPixelHeight) {
  vnbase::MutexLock lock(stateLock_);
  // Passing the screen as its own canvas makes the fit 1 and the letterbox offset 0.
  const OverlayCoordinateTransform t =
      layout_.resized(screenPixelWidth, screenPixelHeight, screenPixelWidth, screenPixelHeight);
  auto picture = newPicture(t.bufferWidth, t.bufferHeight);
  if (!picture) return nullptr;
  // Nobody else holds the new buffer yet: draw into it directly.
  picture->lockBaseAddress(0);
  if (auto context = contextOver(picture->baseAddress(), *picture)) drawLocked(*context, t, currentTime());
  picture->unlockBaseAddress(0);
  return picture;
}

// Replaces the shapes, except that those with a running effect stay until it ends. They keep their
// start time, so a second call does not restart the effect.
void OverlayRenderer::render(const std::vector<OverlayShape>& overlays) {
  vnbase::MutexLock lock(stateLock_);
  const double now = currentTime();
  std::vector<TimedShape> next;
  for (auto& timed : shapes_) {
    // The effect can be read unchecked because animating is set only for shapes that have one. A
    // 500 ms fade started at 10.0 s is kept at 10.4 s and dropped at 10.5 s.
    if (timed.animating && now - timed.startTime < timed.shape.effect()->durationMs() / 1000) {
      next.push_back(std::move(timed));
    }
  }
  for (const auto& shape : overlays) {
    // Labels never count as animating, so the next render() drops them whatever effect they carry.
    const bool animating = shape.kind() != OverlayShape::Case::label && shape.effect().has_value();
    next.push_back({shape, now, animating});
  }
  // Kept shapes come first in the list, so new ones are drawn over them.
  shapes_ = std::move(next);
  drawStorageLocked();
}

// Wipes the picture and forgets the shapes, but keeps the bars' content: the next redraw brings
// the bars back.
void OverlayRenderer::clear() {
  vnbase::MutexLock lock(stateLock_);
  stopEffectTimerLocked();
  shapes_.clear();
  if (!storage_) return;
  storage_->lockBaseAddress(0);
  // All zero bytes are fully transparent in premultiplied BGRA.
  if (storage_->baseAddress()) std::memset(storage_->baseAddress(), 0, storage_->dataSize());
  storage_->unlockBaseAddress(0);
}

void OverlayRenderer::renderToBuffer() {
  vnbase::MutexLock lock(stateLock_);
  drawStorageLocked();
}

bool OverlayRenderer::hasActiveEffects() const {
  vnbase::MutexLock lock(stateLock_);
  return hasActiveEffectsLocked(currentTime());
}

std::vector<OverlayRenderer::TimedShape> OverlayRenderer::shapes() const {
  vnbase::MutexLock lock(stateLock_);
  return shapes_;
}

bool OverlayRenderer::hasActiveEffectsLocked(double now) const {
  return std::any_of(shapes_.begin(), shapes_.end(), [&](const TimedShape& timed) {
    const auto& effect = timed.shape.effect();
    // The same limit at which progress() reaches 1. A duration of 0 or less is never active once
    // its start has been read, which matches progress() treating it as done.
    return effect && now - timed.startTime < effect->durationMs() / 1000;
  });
}

void OverlayRenderer::startEffectTimer(std::function<void()> onTick) {
  vnbase::MutexLock lock(stateLock_);
  // At most one timer runs, and a second call leaves the first one's onTick in place. With no
  // active effect nothing starts, so call this after render().
  if (effectTimer_ || !hasActiveEffectsLocked(currentTime())) return;
  // The renderer owns the timer and the timer owns this closure; a strong pointer here would keep
  // all of them alive for good.
  std::weak_ptr<OverlayRenderer> weak = weak_from_this();
  // Each tick compares this number with the current one to learn whether its timer has been
  // stopped since.
  const std::uint64_t generation = ++timerGeneration_;
  // 33 ms gives about 30 redraws a second.
  effectTimer_ = std::make_unique<vnp::dispatch::RepeatingTimer>(effectQueue_, std::chrono::milliseconds(33),
                                                                 [weak, generation, onTick = std::move(onTick)] {
                                                                   // Held for the whole tick, so the renderer cannot be
                                                                   // destroyed halfway through it.
                                                                   const auto self = weak.lock();
                                                                   if (!self) return;  // its timer went with it
                                                                   bool ended = false;
                                                                   {
                                                                     vnbase::MutexLock lock(self->stateLock_);
                                                                     // A tick that was on its way when the timer
                                                                     // stopped must not draw over a clear().
                                                                     if (self->timerGeneration_ != generation) return;
                                                                     // One reading of the clock for both, so the
                                                                     // tick that stops is the one that drew the end.
                                                                     const double now = self->currentTime();
                                                                     self->drawStorageLocked(now);
                                                                     ended = !self->hasActiveEffectsLocked(now);
                                                                   }
                                                                   // Called after the lock is released, so the callback
                                                                   // may use the renderer's public methods without
                                                                   // waiting on a lock its own thread holds.
                                                                   if (onTick) onTick();
                                                                   if (ended) self->stopEffectTimer();
                                                                 });
}

void OverlayRenderer::stopEffectTimer() {
  vnbase::MutexLock lock(stateLock_);
  stopEffectTimerLocked();
}

void OverlayRenderer::stopEffectTimerLocked() {
  if (!effectTimer_) return;
  effectTimer_->cancel();
  effectTimer_.reset();
  // A tick may already be waiting for stateLock_ at this moment; the new number makes it return
  // without drawing.
  ++timerGeneration_;
}

bool OverlayRenderer::effectTimerRunning() const {
  vnbase::MutexLock lock(stateLock_);
  return effectTimer_ != nullptr;
}

// Redraws at once. Any position is stored, but drawLocked draws only "top" and "bottom".
void OverlayRenderer::setBarContent(BarContent content, const std::string& position) {
  vnbase::MutexLock lock(stateLock_);
  barContent_[position] = std::move(content);
  drawStorageLocked();
}

// The text is kept even while the bar shows something else, ready for a switch to stats; a redraw
// is needed only if it is on show now.
void OverlayRenderer::setStatsText(std::string text, const std::string& position) {
  vnbase::MutexLock lock(stateLock_);
  statsText_[position] = std::move(text);
  const auto content = barContent_.find(position);
  if (content != barContent_.end() && content->second.kind == BarContent::Case::stats) drawStorageLocked();
}

// Only stored, to be used by the next redraw. Set the mode and the fit before setBarContent, which
// draws with both.
void OverlayRenderer::setBarMode(BarMode mode, const std::string& position) {
  vnbase::MutexLock lock(stateLock_);
  barMode_[position] = mode;
}

void OverlayRenderer::setBarFit(bool fit, const std::string& position) {
  vnbase::MutexLock lock(stateLock_);
  barFit_[position] = fit;
}

std::map<std::string, BarContent> OverlayRenderer::barContent() const {
  vnbase::MutexLock lock(stateLock_);
  return barContent_;
}

std::map<std::string, BarMode> OverlayRenderer::barMode() const {
  vnbase::MutexLock lock(stateLock_);
  return barMode_;
}

std::map<std::string, bool> OverlayRenderer::barFit() const {
  vnbase::MutexLock lock(stateLock_);
  return barFit_;
}

std::map<std::string, std::string> OverlayRenderer::statsText() const {
  vnbase::MutexLock lock(stateLock_);
  return statsText_;
}

// Drawing calls the logger while stateLock_ is held, so a slow logger holds up the renderer's
// other callers.
void OverlayRenderer::setLogger(Logger logger) {
  vnbase::MutexLock lock(stateLock_);
  logger_ = std::move(logger);
}

void OverlayRenderer::drawStorageLocked() { drawStorageLocked(currentTime()); }

// Takes the time from the caller so that one reading can serve both the drawing and the check for
// ended effects.
void OverlayRenderer::drawStorageLocked(double now) {
  if (!storage_) return;
  // Keeps its memory between redraws, which matters at timer rate. The previous picture is still
  // in it until drawLocked clears it.
  scratch_.resize(storage_->dataSize());
  auto context = contextOver(scratch_.data(), *storage_);
  if (!context) return;
  drawLocked(*context, layout_, now);
  // The shared buffer is locked only for this copy, so a reader that locks it too finds a finished
  // picture and not a half-drawn one.
  storage_->lockBaseAddress(0);
  if (storage_->baseAddress()) std::memcpy(storage_->baseAddress(), scratch_.data(), scratch_.size());
  storage_->unlockBaseAddress(0);
}

void OverlayRenderer::drawLocked(cg::BitmapContext& context, const OverlayCoordinateTransform& t, double now) {
  const double width = static_cast<double>(t.bufferWidth);
  const double height = static_cast<double>(t.bufferHeight);
  context.clearRect({{0, 0}, {width, height}});
  // Origin at the top left, y down, as overlay coordinates are given.
  context.translateCTM(0, height);
  // Together with the shift above, y becomes height - y: 0 is the top row and height the bottom.
  context.scaleCTM(1, -1);
  // Later drawing covers earlier: shapes in list order first, then the bars over any shape that
  // reaches into them.
  for (const auto& shape : shapes_) drawShapeLocked(context, t, shape, now);
  drawBarLocked(context, t, "bottom");
  drawBarLocked(context, t, "top");
}

void OverlayRenderer::drawShapeLocked(cg::BitmapContext& context, const OverlayCoordinateTransform& t,
                                      const TimedShape& timed, double now) {
  const double elapsed = now - timed.startTime;
  const double s = t.shapeScale;
  const auto& c = t.shapeCorrection;
  if (const auto* circle = timed.shape.get<0>()) {
    const double alpha = faded(alphaOf(circle->rgba), circle->effect, elapsed);
    // Also skips a NaN alpha, which a plain "alpha <= 0" test would let through.
    if (!(alpha > 0)) return;
    const cg::CGPoint placed{circle->x * s + c.x, circle->y * s + c.y};
    cg::CGPoint centre = placed;
    if (circle->effect && circle->effect->kind() == OverlayEffect::Case::translate) {
      const auto& move = *circle->effect->get<2>();
      const double progressMade = progress(elapsed, move.durationMs);
      const cg::CGPoint target{move.x * s + c.x, move.y * s + c.y};
      // A straight line at even speed: from x = 100 to 300 at progress 0.25, the centre is at 150.
      centre = {centre.x + (target.x - centre.x) * progressMade, centre.y + (target.y - centre.y) * progressMade};
    }
    const double radius = circle->radius * s;
    // Logs the starting place, not the moved centre, and does so at each redraw, even for a shape
    // the next check leaves out.
    if (logger_) {
      logger_->log("Overlay circle: input=(" + doubleDescription(circle->x) + "," + doubleDescription(circle->y) +
                   ") r=" + doubleDescription(circle->radius) + " -> buffer=(" + doubleDescription(placed.x) + "," +
                   doubleDescription(placed.y) + ") r=" + doubleDescription(radius) + " " + sizeText(t));
    }
    if (!drawable({centre.x, centre.y, radius})) return;
    const OverlayColor color = OverlayColor::fromRGBA(circle->rgba);
    context.setFillColor(color.red, color.green, color.blue, alpha);
    context.fillEllipseInRect({{centre.x - radius, centre.y - radius}, {2 * radius, 2 * radius}});
  } else if (const auto* rectangle = timed.shape.get<1>()) {
    // A translate effect leaves a rectangle where it is.
    const double alpha = faded(alphaOf(rectangle->rgba), rectangle->effect, elapsed);
    if (!(alpha > 0)) return;
    const double x = rectangle->x * s + c.x;
    const double y = rectangle->y * s + c.y;
    // A negative width is an inset in pixels from the right edge, less the letterbox offset, and
    // is not scaled: with a 1000 pixel picture, no offset and x = 100, a width of -20 gives 880,
    // ending at 980.
    const double w = rectangle->width >= 0
                         ? rectangle->width * s
                         : rectangle->width + (static_cast<double>(t.bufferWidth) - t.letterboxOffset.x) - x;
    // The same from the lower edge; the buffer's height includes the bars, so the inset is counted
    // from the bottom of the whole picture.
    const double h = rectangle->height >= 0
                         ? rectangle->height * s
                         : rectangle->height + (static_cast<double>(t.bufferHeight) - t.letterboxOffset.y) - y;
    if (logger_) {
      logger_->log("Overlay rect: input=(" + doubleDescription(rectangle->x) + "," + doubleDescription(rectangle->y) +
                   "," + doubleDescription(rectangle->width) + "," + doubleDescription(rectangle->height) +
                   ") -> buffer=(" + doubleDescription(x) + "," + doubleDescription(y) + "," + doubleDescription(w) +
                   "," + doubleDescription(h) + ") " + sizeText(t));
    }
    // The far corner is checked too, because x and w can each be in range while their sum is not:
    // 3,000,000 twice passes the limit of 4,194,304.
    if (!drawable({x, y, w, h, x + w, y + h})) return;
    const OverlayColor color = OverlayColor::fromRGBA(rectangle->rgba);
    context.setFillColor(color.red, color.green, color.blue, alpha);
    context.fillRect({{x, y}, {w, h}});
  } else if (const auto* label = timed.shape.get<2>()) {
    const OverlayFont font = OverlayFont::parse(label->font);
    // Labels use overlayScale, so letterboxing does not shrink them. The cap at the picture's
    // height keeps an enormous requested size away from the font.
    const double size = std::min(font.size * t.overlayScale, static_cast<double>(t.bufferHeight));
    const vnp::ct::Line line(label->text, vnp::ct::Font(font.name, size), 1, 1, 1, 1);
    const auto& bounds = line.bounds();
    const double x = label->padding * t.overlayScale + t.insetCorrection.x;
    // With a top bar the text is centred in it: header 48, ascent 20 and descent 4 give 20 + (48 -
    // 24) * 0.5 = 32, leaving 12 pixels above and below. Without one, padding is the gap above the
    // text.
    const double baseline = t.headerHeight > 0
                                ? bounds.ascent + (t.headerHeight - (bounds.ascent + bounds.descent)) * 0.5
                                : bounds.ascent + label->padding * t.overlayScale;
    if (!drawable({x, baseline})) return;
    line.draw(context, {x, baseline});
  }
}

void OverlayRenderer::drawBarLocked(cg::BitmapContext& context, const OverlayCoordinateTransform& t,
                                    const std::string& position) {
  const auto content = barContent_.find(position);
  // A position that was never set has no bar, just like a hidden one.
  if (content == barContent_.end()) return;
  std::string text;
  switch (content->second.kind) {
    case BarContent::Case::hidden:
      return;
    case BarContent::Case::text:
      text = content->second.text;
      break;
    case BarContent::Case::stats:
      // Without stats so far the text stays empty, and the bar is still drawn as a plain strip.
      if (auto stats = statsText_.find(position); stats != statsText_.end()) text = stats->second;
      break;
  }
  const double width = static_cast<double>(t.bufferWidth);
  const double pictureHeight = static_cast<double>(t.bufferHeight);
  const double barHeight = kBarHeightPoints * t.overlayScale;
  // At overlayScale 1.5 a bar is 36 pixels high, so the bottom bar of a 1000 pixel picture starts
  // at 964.
  const double top = position == "top" ? 0 : pictureHeight - barHeight;
  if (!drawable({top, barHeight})) return;
  const auto mode = barMode_.find(position);
  // With no mode set, the bar is opaque.
  const bool overlay = mode != barMode_.end() && mode->second == BarMode::overlay;
  context.setFillColor(0, 0, 0, overlay ? kOverlayBarOpacity : 1);
  context.fillRect({{0, top}, {width, barHeight}});

  const double size = std::min(kBarFontPoints * t.overlayScale, pictureHeight);
  auto line =
      std::make_unique<vnp::ct::Line>(text, vnp::ct::Font(std::string(OverlayFont::defaultName), size), 1, 1, 1, 1);
  const double lineWidth = line->bounds().width;
  const auto fit = barFit_.find(position);
  // Without the fit setting, a long text keeps its size and runs on past the right edge.
  if (fit != barFit_.end() && fit->second && lineWidth > 0 && lineWidth > width - 2 * kBarInset) {
    // Text width grows about in step with font size, so one correction is enough: 625 pixels at
    // size 20 with 500 available gives size 16.
    const double fitted = size * ((width - 2 * kBarInset) / lineWidth);
    line =
        std::make_unique<vnp::ct::Line>(text, vnp::ct::Font(std::string(OverlayFont::defaultName), fitted), 1, 1, 1, 1);
  }
  // The ascent is read from the final line, as a fitted text has a smaller one; it puts the text's
  // top, not its baseline, at the inset.
  line->draw(context, {kBarInset, top + kBarInset + line->bounds().ascent});
}

}  // namespace vn
