// Where a video stream is in its life and who waits on it: the callers of a start until the first
// mount, and the callers waiting for the stop. Used on the stream's actor only.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/Async/TaskHandle.h"
#include "VnControlCore/IO/DataConsumer.h"
#include "VnSimulatorControl/Framebuffer/Framebuffer.h"
#include "VnSimulatorVideo/Encoding/VideoStreamOutput.h"

namespace vn {

class StreamLifecycle {
 public:
  using Waiters = std::vector<std::shared_ptr<AsyncEvent<void>>>;
  struct Session {
    std::shared_ptr<DataConsumer> consumer;
    // The way of encoded frames and chapter texts into the consumer.
    std::shared_ptr<VideoStreamOutput> output;
    std::shared_ptr<FramebufferAttachment> attachment;
    TaskHandle<void> eventTask;
  };
  StreamLifecycle() = default;
  StreamLifecycle(const StreamLifecycle&) = delete;
  StreamLifecycle& operator=(const StreamLifecycle&) = delete;
  // Released while running: stops following the display; the sink hears nothing.
  ~StreamLifecycle();

  // The session while starting or streaming, else null.
  const Session* session() const;
  bool isStopped() const { return std::holds_alternative<Stopped>(state_); }

  // Throws unless idle: a stream starts once at a time, and never after its stop.
  void checkStartable() const;
  void begin(Session session);
  // The waiter of a start that has no surface mounted yet, or null once one is.
  std::shared_ptr<AsyncEvent<void>> awaitFirstMount();
  // At the first mount: streaming, and the starts return.
  void firstMounted();
  // Only while starting: back to idle, following the display no more, the starts failing with the
  // error. The stream can be started again.
  void failPendingStart(const std::exception_ptr& error);

  // What a stop ends: the session, no longer followed, and the starts still waiting.
  struct Ending {
    Session session;
    Waiters startAwaiters;
  };
  // Moves to stopped; nothing when already stopped; throws when never started.
  std::optional<Ending> stop();

  // The waiter's key; a stopped stream resolves the waiter at once.
  std::uint64_t registerStopAwaiter(std::shared_ptr<AsyncEvent<void>> waiter);
  void resumeStopAwaiters();
  void resumeStopAwaiter(std::uint64_t key);

 private:
  struct Starting {
    Session session;
    Waiters startAwaiters;
  };
  struct Streaming {
    Session session;
  };
  struct Idle {};
  struct Stopped {};
  using State = std::variant<Idle, Starting, Streaming, Stopped>;

  State state_ = Idle{};
  std::map<std::uint64_t, std::shared_ptr<AsyncEvent<void>>> stopAwaiters_;
  std::uint64_t nextStopAwaiter_ = 0;
};

}  // namespace vn
