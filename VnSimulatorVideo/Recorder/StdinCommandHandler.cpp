/*
 * Carries out the commands that a controlling program writes line by line to an input descriptor.
 * A line that is not blank is decoded, then dispatched to the overlay renderer, the video stream
 * or the screenshot writer, and the outcome is logged. Coroutines hold the handler strongly while
 * a command runs, but the stream is held weakly and looked up when a command needs it. Effect
 * frames take a second path: the renderer's timer calls back, and a single push task brings the
 * stream up to date. A mutex guards the stream reference, the shutdown flag and the push state.
 */
#include "VnSimulatorVideo/Recorder/StdinCommandHandler.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "VnControlCore/Async/Perform.h"
#include "VnControlCore/Async/Race.h"
#include "VnControlCore/Errors/Error.h"
#include "VnControlCore/IO/StdinLines.h"
#include "VnControlCore/Text/JSONString.h"
#include "VnControlCore/Text/UnicodeText.h"
#include "VnSimulatorVideo/Stream/SimulatorVideoStream.h"
#include "vnbase/io/IO.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/dispatch/Queue.h"
#include "vnp/posix/Descriptor.h"

namespace vn {

namespace {

// stats, hidden, or text("...").
std::string caseName(const BarContent& content) {
  switch (content.kind) {
    case BarContent::Case::text:
      return "text(" + jsonString(content.text) + ")";
    case BarContent::Case::stats:
      return "stats";
    case BarContent::Case::hidden:
      break;
  }
  return "hidden";
}

// Writes the picture through a temporary file that is renamed over the final one, so a reader never
// sees half a file. The temporary name is predictable: it is made afresh and never followed.
std::string writeScreenshot(const std::string& directory, std::int64_t index, const std::vector<std::uint8_t>& png) {
  const std::string number = std::to_string(index);
  const std::string finalPath = (std::filesystem::path(directory) / ("screenshot_" + number + ".png")).string();
  const std::string temporaryPath = (std::filesystem::path(directory) / ("screenshot_" + number + ".tmp.png")).string();
  const std::string failed = "Screenshot " + number + " failed: ";
  ::unlink(temporaryPath.c_str());
  vnp::posix::Descriptor file(
      ::open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!file || vnbase::writeCompletely(file.get(), png.data(), png.size()) != 0 || file.close() != 0) {
    // After EEXIST the file is not this call's own and stays; after a failed write the descriptor
    // is still valid and the partial file goes.
    if (file.valid() || errno != EEXIST) ::unlink(temporaryPath.c_str());
    return failed + "could not create file at " + temporaryPath;
  }
  if (::rename(temporaryPath.c_str(), finalPath.c_str()) != 0) {
    // errno is saved first because building the strings may change it.
    const int error = errno;
    return failed + "could not rename " + temporaryPath + " to " + finalPath + " (errno=" + std::to_string(error) + ")";
  }
  return "Screenshot " + number + " written to " + finalPath + " (" + std::to_string(png.size()) + " bytes)";
}

const vnp::dispatch::DedicatedQueue& fileQueue() {
  // The queue is never deleted, so no static destructor can take it away from work still running
  // at exit.
  static const auto* queue = new vnp::dispatch::DedicatedQueue("com.quorvel.plinth.screenshots");
  return *queue;
}

}  // namespace

std::shared_ptr<StdinCommandHandler> StdinCommandHandler::make(std::shared_ptr<OverlayRenderer> renderer,
                                                               std::optional<std::string> screenshotDir,
                                                               Logger logger) {
  // shared_from_this and weak_from_this, used below, need an object already owned by a shared_ptr,
  // so instances are to be made here.
  return std::shared_ptr<StdinCommandHandler>(
      new StdinCommandHandler(std::move(renderer), std::move(screenshotDir), std::move(logger)));
}

StdinCommandHandler::StdinCommandHandler(std::shared_ptr<OverlayRenderer> renderer,
                                         std::optional<std::string> screenshotDir, Logger logger)
    : renderer_(std::move(renderer)), screenshotDir_(std::move(screenshotDir)), logger_(std::move(logger)) {}

StdinCommandHandler::~StdinCommandHandler() {
  vnbase::MutexLock lock(mutex_);
  // The push task holds the handler only weakly while the stream works, so the handler can go in
  // the middle of a push, which is then cancelled.
  if (overlayPush_) overlayPush_->cancel();
}

std::shared_ptr<SimulatorVideoStream> StdinCommandHandler::videoStream() const {
  vnbase::MutexLock lock(mutex_);
  return videoStream_.lock();
}

void StdinCommandHandler::setVideoStream(std::weak_ptr<SimulatorVideoStream> stream) {
  vnbase::MutexLock lock(mutex_);
  videoStream_ = std::move(stream);
}

bool StdinCommandHandler::shutdownRequested() const {
  vnbase::MutexLock lock(mutex_);
  return shutdownRequested_;
}

Task<void> StdinCommandHandler::handleLine(std::string line) {
  return runOn(vnp::dispatch::Queue::main(), handle(shared_from_this(), std::move(line)));
}

Task<void> StdinCommandHandler::waitForShutdown() { return shutdown_->wait(); }

// The parameters are taken by value because a coroutine keeps them in its frame; a reference could
// dangle after the first suspension.
Task<void> StdinCommandHandler::handle(std::shared_ptr<StdinCommandHandler> self, std::string line) {
  const std::string trimmed = trimmingWhitespaceAndNewlines(line);
  if (trimmed.empty()) co_return;
  std::optional<StdinCommand> command;
  try {
    command = StdinCommand::decode(trimmed);
  } catch (const JSONDecodingError& error) {
    // A bad line is logged and dropped, so reading goes on with the next; exceptions of other
    // types reach the caller.
    self->logger_->log(std::string("Failed to decode stdin command: ") + error.what());
    co_return;
  }
  co_await carryOut(self, std::move(*command));
}

Task<void> StdinCommandHandler::carryOut(std::shared_ptr<StdinCommandHandler> self, StdinCommand command) {
  const Logger& logger = self->logger_;
  if (auto* overlay = std::get_if<StdinCommand::Overlay>(&command.value())) {
    co_await showOverlay(self, overlay->shapes);
  } else if (auto* screenshot = std::get_if<StdinCommand::Screenshot>(&command.value())) {
    co_await takeScreenshot(self, screenshot->index);
  } else if (auto* chapter = std::get_if<StdinCommand::Chapter>(&command.value())) {
    co_await emitChapter(self, chapter->text);
  } else if (auto* bar = std::get_if<StdinCommand::Bar>(&command.value())) {
    if (auto* word = std::get_if<std::string>(&bar->content.value)) {
      logger->log("bar command unknown content type: " + *word);
    } else {
      co_await setBar(self, bar->position, std::get<BarContent>(bar->content.value), bar->fit);
    }
  } else if (auto* status = std::get_if<StdinCommand::DeprecatedStatus>(&command.value())) {
    logger->log(status->position + "Status is deprecated; use {method:\"bar\", params:{position:\"" + status->position +
                "\", ...}}");
    // Without a fit in the command, the position keeps the one it has.
    co_await setBar(self, status->position, status->content, std::nullopt);
  } else if (auto* missing = std::get_if<StdinCommand::Missing>(&command.value())) {
    logger->log(missing->what == StdinCommand::Incomplete::chapterMissingText ? "Chapter command missing text"
                                                                              : "bar command missing position");
  } else if (auto* unrecognized = std::get_if<StdinCommand::Unrecognized>(&command.value())) {
    logger->log("Unknown stdin command: " + unrecognized->method);
  } else if (std::holds_alternative<StdinCommand::ForceKeyframe>(command.value())) {
    if (auto stream = self->videoStream()) {
      stream->requestKeyFrame();
      logger->log("Forwarded force_keyframe to video stream");
    } else {
      logger->log("force_keyframe requested but no video stream available");
    }
  } else if (std::holds_alternative<StdinCommand::Shutdown>(command.value())) {
    self->requestShutdown();
  }
}

void StdinCommandHandler::requestShutdown() {
  logger_->log("Shutdown requested via stdin");
  {
    // The flag is set before the event, so a task woken by the event already reads true. The lock
    // ends first because such a task may take the same mutex.
    vnbase::MutexLock lock(mutex_);
    shutdownRequested_ = true;
  }
  shutdown_->happen();
}

Task<void> StdinCommandHandler::showOverlay(std::shared_ptr<StdinCommandHandler> self,
                                            std::vector<OverlayShape> shapes) {
  const auto& renderer = self->renderer_;
  auto stream = self->videoStream();
  if (!shapes.empty()) {
    renderer->render(shapes);
    if (stream) co_await stream->updateOverlayBuffer(renderer->buffer());
    self->logger_->log("Overlay updated with " + std::to_string(shapes.size()) + " shapes");
    // A strong capture would form a cycle: the handler owns the renderer, which owns the timer and
    // its callback.
    std::weak_ptr<StdinCommandHandler> handler = self;
    renderer->startEffectTimer([handler] {
      if (auto alive = handler.lock()) alive->overlayChanged();
    });
    co_return;
  }
  renderer->clear();
  // clear has wiped the bars from the picture too, so if a stats bar is still set, for example,
  // the bars must be drawn again. Without a visible bar the stream gets null instead of an empty
  // picture.
  bool anyBarShown = false;
  for (const auto& [position, content] : renderer->barContent()) {
    if (content.kind != BarContent::Case::hidden) anyBarShown = true;
  }
  if (anyBarShown) {
    renderer->renderToBuffer();
    if (stream) co_await stream->updateOverlayBuffer(renderer->buffer());
  } else if (stream) {
    co_await stream->updateOverlayBuffer(nullptr);
  }
  self->logger_->log("Overlay cleared");
}

void StdinCommandHandler::overlayChanged() {
  std::weak_ptr<StdinCommandHandler> weak = weak_from_this();
  // Ticks come on the renderer's own queue, so the work moves to the main queue. While a push
  // runs, further ticks only set a flag: with ticks every 33 ms and a push of 100 ms, about three
  // of them lead to one more push, not to a growing backlog.
  vnp::dispatch::Queue::main().async([weak] {
    auto self = weak.lock();
    if (!self) return;
    // Declared after self, the lock is released before what may be the last reference to the
    // handler, so the mutex still exists then.
    vnbase::MutexLock lock(self->mutex_);
    if (self->overlayPush_ && !self->overlayPush_->isFinished()) {
      self->overlayChangedAgain_ = true;
      return;
    }
    self->overlayPush_ = spawn(vnp::dispatch::Queue::main(), pushOverlayWhileChanged(weak));
  });
}

Task<void> StdinCommandHandler::pushOverlayWhileChanged(std::weak_ptr<StdinCommandHandler> handler) {
  while (true) {
    auto self = handler.lock();
    if (!self) co_return;
    auto stream = self->videoStream();
    if (!stream) co_return;
    {
      vnbase::MutexLock lock(self->mutex_);
      // Cleared before the buffer is fetched: a change during the push sets the flag again and
      // brings another round, whereas clearing it afterwards would lose that change.
      self->overlayChangedAgain_ = false;
    }
    auto buffer = self->renderer_->buffer();
    // Dropped before the wait so that a slow stream does not keep the handler alive; it is locked
    // again afterwards.
    self.reset();
    co_await stream->updateOverlayBuffer(std::move(buffer));
    self = handler.lock();
    if (!self) co_return;
    vnbase::MutexLock lock(self->mutex_);
    if (!self->overlayChangedAgain_) co_return;
  }
}

Task<void> StdinCommandHandler::setBar(std::shared_ptr<StdinCommandHandler> self, std::string position,
                                       BarContent content, std::optional<bool> fit) {
  const auto& renderer = self->renderer_;
  // The fit goes first, so a drawing caused by the new content already uses it.
  if (fit) renderer->setBarFit(*fit, position);
  renderer->setBarContent(content, position);
  if (auto stream = self->videoStream()) co_await stream->updateOverlayBuffer(renderer->buffer());
  // The log shows the stored fit, as the command may have left it out; a position without an entry
  // reads as false.
  const auto fits = renderer->barFit();
  const auto stored = fits.find(position);
  const bool storedFit = stored != fits.end() && stored->second;
  self->logger_->log("bar " + position + " set to " + caseName(content) + " (fit=" + (storedFit ? "true" : "false") +
                     ")");
}

Task<void> StdinCommandHandler::emitChapter(std::shared_ptr<StdinCommandHandler> self, std::string text) {
  auto stream = self->videoStream();
  if (!stream) {
    self->logger_->log("Chapter command received but no video stream available");
    co_return;
  }
  co_await stream->writeTimedMetadata(text);
  self->logger_->log("Chapter marker emitted: " + text);
}

Task<void> StdinCommandHandler::takeScreenshot(std::shared_ptr<StdinCommandHandler> self, std::int64_t index) {
  const Logger& logger = self->logger_;
  if (!self->screenshotDir_) {
    logger->log("Screenshot requested but no --screenshot-dir configured");
    co_return;
  }
  auto stream = self->videoStream();
  if (!stream) {
    logger->log("Screenshot requested but no video stream available");
    co_return;
  }
  const std::string directory = *self->screenshotDir_;
  const std::string number = std::to_string(index);
  logger->log("Screenshot " + number + " requested (writing to " +
              (std::filesystem::path(directory) / ("screenshot_" + number + ".png")).string() + ")");
  std::vector<std::uint8_t> png;
  std::exception_ptr failure;
  try {
    png = co_await stream->captureCompositedScreenshot();
  } catch (...) {
    failure = std::current_exception();
  }
  // The exception was only stored above, so this release happens on success and failure alike, and
  // a slow disk does not keep the stream alive.
  stream.reset();
  if (failure) {
    // Cancellation has to reach the caller, or the reader would go on to the next line; other
    // failures end only this screenshot.
    if (isCancellation(failure)) std::rethrow_exception(failure);
    logger->log("Screenshot " + number + " failed: " + errorText(failure));
    co_return;
  }
  // The write runs on the file queue so that the main queue stays free meanwhile. Its result is a
  // sentence for success or failure, so one log call serves both.
  const std::string outcome = co_await perform(
      fileQueue(), [directory, index, png = std::move(png)] { return writeScreenshot(directory, index, png); });
  logger->log(outcome);
}

Task<void> StdinCommandHandler::driveUntilStoppedOrSignal(std::function<Task<void>()> waitForSignal,
                                                          int inputDescriptor) {
  // The reader returns normally only after a shutdown or at the end of the input, so the signal's
  // task covers an input that stays open and silent.
  return runOn(vnp::dispatch::Queue::main(), race(readLines(shared_from_this(), inputDescriptor), waitForSignal()));
}

Task<void> StdinCommandHandler::readLines(std::shared_ptr<StdinCommandHandler> self, int inputDescriptor) {
  StdinLines lines(inputDescriptor, StdinLines::IllFormedText::replace,
                   [logger = self->logger_](const std::string& sentence) { logger->log(sentence); });
  while (true) {
    std::optional<std::string> line = co_await lines.next();
    if (!line) break;
    // Waiting for each command before reading the next keeps their effects in the order sent.
    co_await handle(self, std::move(*line));
    if (self->shutdownRequested()) co_return;
  }
  // The end of the input stops the recording as a shutdown command would.
  co_await checkCancellation();
  // A shutdown can have come by another route, such as handleLine, while the last read was
  // waiting; this check avoids announcing it twice.
  if (self->shutdownRequested()) co_return;
  co_await handle(self, R"({"method":"shutdown"})");
}

}  // namespace vn
