// Watches one Darwin notification name inside a booted simulator: its posts become a stream of
// ticks that keeps only the newest, ended with notBooted when the simulator leaves Booted. The
// registration protocol around the device's observation (park, registered, finish) releases the
// device's token and state handler exactly once, whatever order cancellation and completion
// take.
#pragma once

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "VnControlCore/Async/BufferedStream.h"
#include "VnControlCore/Async/TaskHandle.h"

namespace vn {

class Simulator;

struct SimulatorNotificationSubscription {
  using Tick = std::monostate;
  // One tick per signal, coalesced while the consumer is busy. Dropping the last reference ends
  // the observation.
  std::shared_ptr<BufferedStream<Tick>> changes;
  // Ends the observation; safe from any thread, any number of times.
  std::function<void()> cancel;
  // The error that ended the observation, or null while it runs or after a cancel.
  std::function<std::exception_ptr()> failure;
};

class SimulatorDarwinNotificationObserver {
 public:
  static constexpr const char* kQueueLabel = "com.quorvel.vnsimulatorcontrol.settings";

  using Unregister = std::function<void()>;
  // The outcome of a registration: how to undo it, or why it failed.
  using Registration = std::variant<Unregister, std::exception_ptr>;
  struct Callbacks {
    std::function<void()> onChange;
    std::function<void(Registration)> onRegistered;
    std::function<void(std::exception_ptr)> onFailure;
  };

  // Throws SimulatorNotificationObservationError (unsupported, notBooted, missingToken) or the
  // device's registration error; a cancelled caller gets the cancellation error.
  static Task<SimulatorNotificationSubscription> subscribe(std::shared_ptr<Simulator> simulator, std::string name);
  // The general form: `registerWith` is called at most once.
  static Task<SimulatorNotificationSubscription> subscribe(std::function<void(Callbacks)> registerWith);

  // Reads once at the start (with true) and after every tick (with false); ends with the
  // observation's error, or the read's. Dropping the result cancels the reads and the observation.
  template <class T>
  static BufferedStream<T> values(SimulatorNotificationSubscription subscription,
                                  std::function<Task<T>(bool initial)> read) {
    BufferedStream<T> output(StreamBuffering::bufferingNewest(1));
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    auto cancel = subscription.cancel;
    auto task =
        spawn(Strand(), readValues<T>(std::move(subscription), std::move(read), output.continuation(), stopped));
    output.setOnTermination([task, stopped, cancel](typename BufferedStream<T>::Termination) {
      stopped->store(true);
      task.cancel();
      cancel();
    });
    return output;
  }

 private:
  template <class T>
  static Task<T> checkedRead(const SimulatorNotificationSubscription& subscription,
                             const std::function<Task<T>(bool)>& read, bool initial,
                             const std::shared_ptr<std::atomic<bool>>& stopped) {
    if (stopped->load()) throwCancellation();
    if (auto error = subscription.failure()) std::rethrow_exception(error);
    T value = co_await read(initial);
    if (stopped->load()) throwCancellation();
    if (auto error = subscription.failure()) std::rethrow_exception(error);
    co_return value;
  }

  template <class T>
  static Task<void> readValues(SimulatorNotificationSubscription subscription, std::function<Task<T>(bool)> read,
                               typename BufferedStream<T>::Continuation output,
                               std::shared_ptr<std::atomic<bool>> stopped) {
    std::exception_ptr failure;
    try {
      T first = co_await checkedRead<T>(subscription, read, true, stopped);
      output.yield(std::move(first));
      for (;;) {
        auto tick = co_await subscription.changes->next();
        if (!tick) break;
        T value = co_await checkedRead<T>(subscription, read, false, stopped);
        output.yield(std::move(value));
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure || stopped->load()) {
      output.finish();
    } else if (auto ended = subscription.failure()) {
      output.finish(ended);
    } else {
      output.finish(failure);
    }
  }
};

}  // namespace vn
