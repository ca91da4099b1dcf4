/*
 * Draws the model's displays on a render thread, keeps a surface for each, and tells subscribers
 * over XPC about new surfaces and finished frames. Changes to the model, the settings or a surface
 * set a dirty flag and wake the thread, which syncs its screens with the model, draws and
 * announces. One mutex guards the shared state and is released only while a frame is drawn and
 * copied. start() must come before subscribe(), which refuses while the manager is not running,
 * and stop() ends the thread and the subscriptions.
 */
#include "standin/runtime/display/DisplayManager.h"

#include <cstring>

#include "standin/common/DisplayProtocol.h"
#include "standin/runtime/display/ScreenRenderer.h"
#include "standin/runtime/input/InputState.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/posix/Thread.h"

namespace vnsim::runtime {

namespace {

// The panel's refresh: a new frame at most this often.
constexpr std::chrono::nanoseconds kRefreshInterval{1'000'000'000 / 60};

std::optional<ScreenPoint> pointOf(const std::optional<JournalPoint>& point) {
  if (!point) return std::nullopt;
  return ScreenPoint{point->x, point->y};
}

std::uint32_t orientationNumber(DeviceOrientation orientation) { return static_cast<std::uint32_t>(orientation); }

// A value outside the enumeration falls through the switch and is marked unknown instead of
// passing for an upright drawing.
vnp::iosurface::DrawnRotation drawnRotationOf(PanelRotation rotation) {
  using vnp::iosurface::DrawnRotation;
  switch (rotation) {
    case PanelRotation::upright:
      return DrawnRotation::rot0;
    case PanelRotation::clockwise:
      return DrawnRotation::rot90;
    case PanelRotation::upsideDown:
      return DrawnRotation::rot180;
    case PanelRotation::counterclockwise:
      return DrawnRotation::rot270;
  }
  return DrawnRotation::unknown;
}

}  // namespace

// The input may be null; modelFor then leaves the input fields at their defaults. Nothing is drawn
// until start().
DisplayManager::DisplayManager(std::shared_ptr<DisplayModel> model, const InputState* input, std::uint64_t bootNonce,
                               unsigned idleFps)
    : model_(std::move(model)), input_(input), bootNonce_(bootNonce), idleFps_(idleFps) {}

// The thread uses this object, and destroying a joinable std::thread would terminate the process,
// so it is stopped and joined first.
DisplayManager::~DisplayManager() { stop(); }

void DisplayManager::start() {
  {
    vnbase::MutexLock guard(mutex_);
    if (running_) return;
    running_ = true;
    // Synced before the thread exists, so the displays can be subscribed to as soon as start()
    // returns.
    syncLocked();
  }
  // Added outside the lock, because changed() takes it.
  modelObserver_ = model_->addObserver([this] { changed(); });
  thread_ = std::thread([this] { run(); });
}

// A second call returns early, so the destructor may follow an explicit stop. It must not run on
// the render thread, which cannot join itself.
void DisplayManager::stop() {
  {
    vnbase::MutexLock guard(mutex_);
    if (!running_) return;
    running_ = false;
    for (auto& [identity, screen] : screens_) {
      for (auto& subscriber : screen.subscribers) subscriber.connection->cancel();
      screen.subscribers.clear();
    }
  }
  // From here on the lock is free: changed() may still need it, and the thread must take it again
  // to see that running_ is false and leave its loop.
  model_->removeObserver(modelObserver_);
  wake_.notifyAll();
  // Releases callers blocked in renderNow(), whose frame may now never be drawn.
  renderedCondition_.notifyAll();
  if (thread_.joinable()) thread_.join();
}

void DisplayManager::changed() {
  {
    vnbase::MutexLock guard(mutex_);
    // Set under the lock, so the render thread cannot miss it between testing the flag and going
    // to sleep.
    dirty_ = true;
  }
  wake_.notifyAll();
}

void DisplayManager::setIdleFps(unsigned fps) {
  {
    vnbase::MutexLock guard(mutex_);
    idleFps_ = fps;
  }
  // Ends a sleep timed with the old rate. Going from 1 to 10 frames per second would otherwise
  // take effect only after up to a second.
  wake_.notifyAll();
}

void DisplayManager::setSettings(const Settings& settings) {
  {
    vnbase::MutexLock guard(mutex_);
    settings_ = settings;
    dirty_ = true;
  }
  wake_.notifyAll();
}

void DisplayManager::renderNow() {
  vnbase::MutexLock guard(mutex_);
  // Each call takes a ticket and waits until a pass that began after it has finished. If 4
  // requests were made and a pass is under way, this one gets 5; that pass can report at most 4,
  // so the caller waits for the next. The wait also ends when the manager is not running.
  const std::uint64_t ticket = ++requested_;
  wake_.notifyAll();
  while (!(rendered_ >= ticket || !running_)) renderedCondition_.wait(guard);
}

bool DisplayManager::swapSurface(const std::optional<std::string>& display) {
  {
    vnbase::MutexLock guard(mutex_);
    // Without a name the first display in the model's order is meant. True says that the display
    // was found.
    const std::string identity = display.value_or(order_.empty() ? std::string() : order_.front());
    auto found = screens_.find(identity);
    if (found == screens_.end()) return false;
    newSurfaceLocked(found->second);
    // The new surface holds no drawing yet, so a pass is asked for.
    dirty_ = true;
  }
  wake_.notifyAll();
  return true;
}

std::shared_ptr<vnp::iosurface::Surface> DisplayManager::currentSurface(const std::string& display) const {
  vnbase::MutexLock guard(mutex_);
  auto found = screens_.find(display);
  // The caller shares ownership, so the surface stays valid for it even if the screen gets another
  // one.
  return found == screens_.end() ? nullptr : found->second.surface;
}

std::vector<ModelDisplay> DisplayManager::displays() const {
  vnbase::MutexLock guard(mutex_);
  std::vector<ModelDisplay> displays;
  // The lookup cannot fail: order_ and screens_ are brought in line by the same sync under this
  // lock.
  for (const auto& identity : order_) displays.push_back(screens_.at(identity).display);
  return displays;
}

bool DisplayManager::subscribe(const std::string& display, const std::shared_ptr<vnp::xpc::Connection>& connection) {
  vnbase::MutexLock guard(mutex_);
  auto found = screens_.find(display);
  if (found == screens_.end() || !running_) return false;
  Subscriber subscriber{connection};
  // Sent before the subscriber is listed and under the lock, so that the surface goes out ahead of
  // any frame message about it. A screen without a surface sends one when it is made.
  if (found->second.surface) sendSurface(subscriber, *found->second.surface);
  found->second.subscribers.push_back(std::move(subscriber));
  return true;
}

void DisplayManager::unsubscribe(const vnp::xpc::Connection& connection) {
  vnbase::MutexLock guard(mutex_);
  for (auto& [identity, screen] : screens_) {
    // Matched by the connection's address and removed from every screen, since one connection may
    // have subscribed to several displays. The connection is not cancelled here.
    std::erase_if(screen.subscribers, [&](const Subscriber& s) { return s.connection.get() == &connection; });
  }
}

void DisplayManager::sendSurface(const Subscriber& subscriber, const vnp::iosurface::Surface& surface) {
  auto message = vnp::xpc::Dictionary::create();
  message->set(display::kKindKey, vnp::xpc::String::create(display::kSurfaceMessage));
  message->set(display::kSurfaceKey, vnp::iosurface::createXPCObject(surface));
  subscriber.connection->send(message);
}

void DisplayManager::newSurfaceLocked(Screen& screen) {
  // The low 16 bits of the boot nonce form the upper half and a running counter the lower: nonce
  // 0x12345 and counter 3 give 0x23450003.
  const auto id = static_cast<vnp::iosurface::SurfaceID>(((bootNonce_ & 0xffff) << 16) | (nextSurface_++ & 0xffff));
  std::string error;
  auto surface = vnp::iosurface::Surface::create(id, static_cast<std::uint32_t>(screen.display.widthPixels),
                                                 static_cast<std::uint32_t>(screen.display.heightPixels), &error);
  // On failure the screen keeps the surface it had; a new screen then has none and render() skips
  // it.
  if (!surface) {
    std::fprintf(stderr, "vnsim-runtime: no surface for display %s: %s\n", screen.display.identity.c_str(),
                 error.c_str());
    return;
  }
  screen.surface = surface;
  for (const auto& subscriber : screen.subscribers) sendSurface(subscriber, *surface);
}

// Needs the lock. Brings the screens in line with one snapshot: adds new displays, replaces the
// surface where the pixel size changed and removes displays that are gone. A rotation alone keeps
// the surface.
void DisplayManager::syncLocked() {
  const auto snapshot = model_->snapshot();
  syncedOrientation_ = snapshot.orientation;
  std::vector<std::string> order;
  for (const auto& display : snapshot.displays) {
    order.push_back(display.identity);
    auto [it, added] = screens_.try_emplace(display.identity);
    Screen& screen = it->second;
    const bool resized = added || screen.display.widthPixels != display.widthPixels ||
                         screen.display.heightPixels != display.heightPixels;
    // Stored before the surface is made, because newSurfaceLocked takes the size from here.
    screen.display = display;
    if (resized) newSurfaceLocked(screen);
  }
  for (auto it = screens_.begin(); it != screens_.end();) {
    if (std::find(order.begin(), order.end(), it->first) != order.end()) {
      ++it;
      continue;
    }
    // The display is gone, so its subscribers are cut off; erase then gives the next valid
    // position for the loop.
    for (auto& subscriber : it->second.subscribers) subscriber.connection->cancel();
    it = screens_.erase(it);
  }
  order_ = std::move(order);
}

// Gathers what a drawing shows from the settings, the input and the screen's frame count. Needs
// the lock for the settings and the screen; the orientation is passed in so that the caller
// chooses which state to show.
ScreenModel DisplayManager::modelFor(const Screen& screen, DeviceOrientation orientation) const {
  ScreenModel model;
  model.frameCounter = screen.frames;
  model.deviceOrientation = orientationNumber(orientation);
  model.dark = settings_.dark;
  model.reduceMotion = settings_.reduceMotion;
  model.hardwareKeyboard = settings_.hardwareKeyboard;
  model.contentSize = settings_.contentSize;
  model.increaseContrast = settings_.increaseContrast;
  if (input_) {
    const auto input = input_->snapshot();
    model.locked = input.locked;
    model.touchBegins = input.touchBegins;
    model.text = input.text;
    model.homePresses = input.homePresses;
    model.sidePresses = input.sidePresses;
    model.volumeUpPresses = input.volumeUpPresses;
    model.volumeDownPresses = input.volumeDownPresses;
    model.keyEvents = input.keyEvents;
    // Touches land on the main display.
    if (screen.display.index == 0) {
      model.finger = pointOf(input.finger);
      model.fingerTwo = pointOf(input.fingerTwo);
      model.lastLift = pointOf(input.lastLift);
    }
  }
  return model;
}

// Called and left with the lock held, but drops it for each drawing. Nothing reached through
// screens_ may be used across that gap, so the order, surface, model and rotation are copied
// first.
void DisplayManager::render() {
  syncLocked();
  const std::vector<std::string> order = order_;
  for (const auto& identity : order) {
    auto found = screens_.find(identity);
    if (found == screens_.end() || !found->second.surface) continue;
    Screen& screen = found->second;
    // Counted before the model is made, so the drawing carries its own frame number.
    ++screen.frames;
    const auto surface = screen.surface;
    // The orientation the display's turn was synced with: a drawing shows one state of the device.
    const ScreenModel model = modelFor(screen, syncedOrientation_);
    const auto rotation = panelRotationFromText(screen.display.rotation);
    // The whole frame is drawn in this buffer first, so the surface stays locked only for the
    // copy. The size includes the padding of each row.
    frame_.resize(static_cast<std::size_t>(surface->bytesPerRow()) * surface->height());
    // Drawn and copied without the lock, which a touch or a setting takes to mark the screen dirty.
    mutex_.unlock();
    ScreenRenderer::render(model, rotation, frame_.data(), surface->width(), surface->height(), surface->bytesPerRow());
    surface->lock(0, nullptr);
    // Before the pixels: a reader that sees the old turn after the write began sees the seed move.
    surface->setDrawnRotation(drawnRotationOf(rotation));
    std::memcpy(surface->writableBaseAddress(), frame_.data(), frame_.size());
    std::uint32_t seed = 0;
    // Ending the write gives the seed that the frame message carries.
    surface->unlock(0, &seed);
    mutex_.lock();
    // Looked up again, as the earlier iterator may have become invalid while the lock was free.
    found = screens_.find(identity);
    // A display resized or gone meanwhile is drawn afresh on the next pass; its old surface took
    // a frame nobody hears of.
    if (found != screens_.end() && found->second.surface == surface) announceLocked(found->second, seed);
  }
}

void DisplayManager::announceLocked(Screen& screen, std::uint32_t seed) {
  const auto& surface = screen.surface;
  for (const auto& subscriber : screen.subscribers) {
    // At most one frame message per subscriber is on its way. While it is, later frames are
    // skipped, and a slow peer does not pile up messages; it reads the newest pixels from the
    // shared surface anyway.
    if (subscriber.framePending->exchange(true)) continue;
    auto message = vnp::xpc::Dictionary::create();
    message->set(display::kKindKey, vnp::xpc::String::create(display::kFrameMessage));
    message->set(display::kSeedKey, vnp::xpc::UInt64::create(seed));
    auto whole = vnp::xpc::Array::create();
    // The damage is one rectangle covering the surface: [[0, 0, 1170, 2532]] for 1170 by 2532
    // pixels.
    for (double value : {0.0, 0.0, static_cast<double>(surface->width()), static_cast<double>(surface->height())}) {
      whole->append(vnp::xpc::Double::create(value));
    }
    auto damage = vnp::xpc::Array::create();
    damage->append(whole);
    message->set(display::kDamageKey, damage);
    subscriber.connection->send(message);
    // The barrier runs once the message before it has been sent and lets the next frame through.
    // It owns the flag jointly, so the subscriber may be gone by then.
    subscriber.connection->sendBarrier([pending = subscriber.framePending] { pending->store(false); });
  }
}

void DisplayManager::run() {
  vnp::posix::setCurrentThreadName("vnsim-render");
  vnbase::MutexLock guard(mutex_);
  // An hour back, so that the first pass is held up neither by the refresh limit nor by the idle
  // interval.
  auto lastRender = std::chrono::steady_clock::now() - std::chrono::hours(1);
  while (running_) {
    const bool requested = requested_ > rendered_;
    // 10 frames per second give 100 ms. Zero is kept out of the division and means no idle frames.
    const auto idle = idleFps_ > 0 ? std::chrono::nanoseconds(1'000'000'000 / idleFps_) : std::chrono::nanoseconds(0);
    const bool idleDue = idleFps_ > 0 && std::chrono::steady_clock::now() - lastRender >= idle;
    const auto refreshed = lastRender + kRefreshInterval;
    // After a pass at 0 ms, a change at 5 ms waits until about 16.7 ms. An explicit request does
    // not wait.
    if (dirty_ && !requested && std::chrono::steady_clock::now() < refreshed) {
      // Changes that come faster than the panel refreshes are drawn together.
      wake_.waitUntil(guard, refreshed);
      continue;
    }
    if (dirty_ || requested || idleDue) {
      // Both are settled before drawing, because render() drops the lock: a change or request
      // arriving meanwhile stays pending and gets a pass of its own.
      const std::uint64_t served = requested_;
      dirty_ = false;
      render();
      lastRender = std::chrono::steady_clock::now();
      rendered_ = served;
      renderedCondition_.notifyAll();
      continue;
    }
    if (idleFps_ > 0) {
      wake_.waitUntil(guard, lastRender + idle);
    } else {
      // Without idle frames only a notification ends the sleep; the loop then tests all conditions
      // again, so a spurious wakeup does no harm.
      wake_.wait(guard);
    }
  }
}

nlohmann::json DisplayManager::dump() const {
  vnbase::MutexLock guard(mutex_);
  nlohmann::json displays = nlohmann::json::array();
  std::optional<ScreenModel> main;
  for (const auto& identity : order_) {
    const Screen& screen = screens_.at(identity);
    nlohmann::json entry = {{"identity", identity}, {"frameCounter", screen.frames}};
    if (screen.surface) {
      entry["surfaceID"] = screen.surface->id();
      entry["width"] = screen.surface->width();
      entry["height"] = screen.surface->height();
      entry["seed"] = screen.surface->seed();
    }
    displays.push_back(entry);
    // The first display in order stands for the screen state. The orientation is read from the
    // model now, so it can be newer than the one last drawn. With no displays, the screen object
    // stays empty.
    if (!main) main = modelFor(screen, model_->orientation());
  }
  nlohmann::json screen = nlohmann::json::object();
  if (main) {
    screen = {{"deviceOrientation", main->deviceOrientation},
              {"dark", main->dark},
              {"reduceMotion", main->reduceMotion},
              {"hardwareKeyboard", main->hardwareKeyboard},
              {"contentSize", main->contentSize},
              {"increaseContrast", main->increaseContrast},
              {"reduceTransparency", settings_.reduceTransparency},
              {"buttonShapes", settings_.buttonShapes},
              {"voiceOver", settings_.voiceOver},
              {"text", main->text},
              {"idleFps", idleFps_}};
  }
  return {{"surfaces", displays}, {"screen", screen}};
}

}  // namespace vnsim::runtime
