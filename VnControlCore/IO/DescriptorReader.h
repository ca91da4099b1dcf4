// Drains a readable descriptor (a child's output pipe, as a rule) into a byte sink as data
// arrives, delivers end of file exactly once, and lets any number of tasks await how it ended.
#pragma once

#include <memory>

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/Async/TaskHandle.h"
#include "VnControlCore/IO/DataConsumer.h"
#include "vnp/dispatch/Queue.h"
#include "vnp/posix/Descriptor.h"

namespace vn {

class DescriptorReader : public std::enable_shared_from_this<DescriptorReader> {
 public:
  class Outcome {
   public:
    enum class Case { failed, endOfFile, stopped };

    static Outcome failed(int errorNumber) { return Outcome(Case::failed, errorNumber); }
    static Outcome endOfFile() { return Outcome(Case::endOfFile, 0); }
    static Outcome stopped() { return Outcome(Case::stopped, 0); }

    Case kind() const { return kind_; }
    // The operating system's error number of a failed read; 0 otherwise.
    int errorNumber() const { return errorNumber_; }
    bool operator==(const Outcome&) const = default;

   private:
    Outcome(Case kind, int errorNumber) : kind_(kind), errorNumber_(errorNumber) {}
    Case kind_;
    int errorNumber_;
  };

  static constexpr const char* kQueueLabel = "com.quorvel.vncontrolcore.descriptorreader";

  // Starts reading at once. The reader reads from a copy of the descriptor of its own; the given
  // descriptor is closed when reading ends only if `closeOnEndOfFile` is true, else it stays
  // with the caller.
  static std::shared_ptr<DescriptorReader> make(int fileDescriptor, bool closeOnEndOfFile,
                                                std::shared_ptr<DataConsumer> consumer);

  DescriptorReader(const DescriptorReader&) = delete;
  DescriptorReader& operator=(const DescriptorReader&) = delete;
  ~DescriptorReader();

  // Returns at once; reading stops soon after with the outcome `stopped`, unless it has ended.
  void stop();
  // How reading ended, once it has. Cancelling the waiting task stops the reader, and the wait
  // then returns `stopped`. Never fails.
  Task<Outcome> finished();
  // As finished(), but stops the reader once `within` seconds have passed. Throws
  // InvalidTimeIntervalError for NaN or infinite seconds.
  Task<Outcome> finished(double within);

 private:
  struct Channel;
  DescriptorReader(int fileDescriptor, bool closeOnEndOfFile, std::shared_ptr<DataConsumer> consumer);
  static Task<void> readLoop(std::shared_ptr<DescriptorReader> self);
  static Task<Outcome> finishedWithin(std::shared_ptr<DescriptorReader> self, double within);
  void relinquish(int errorNumber);

  vnp::dispatch::Queue queue_{kQueueLabel};
  std::shared_ptr<DataConsumer> consumer_;
  vnp::posix::Descriptor owned_;  // the caller's descriptor when it is ours to close
  int readDescriptor_ = -1;       // the reader's own copy, never 0, 1 or 2
  int openError_ = 0;             // why the copy could not be made
  // Touched only on the queue.
  bool stopRequested_ = false;
  bool deliveredEndOfFile_ = false;
  Channel* channel_ = nullptr;

  AsyncEvent<Outcome> outcome_;
  std::optional<TaskHandle<void>> loop_;
};

}  // namespace vn
