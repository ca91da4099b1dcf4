// A child's standard input that can be written before and while the child runs. Bytes reach the
// child in the order of the write calls; after finish() further writes are dropped.
#pragma once

#include <memory>
#include <variant>
#include <vector>

#include "VnControlCore/Async/Task.h"
#include "VnControlCore/IO/DataConsumer.h"
#include "VnControlCore/IO/FileWriter.h"
#include "vnbase/threading/Mutex.h"

namespace vn {

class InputSource {
 public:
  InputSource();
  InputSource(const InputSource&) = delete;
  InputSource& operator=(const InputSource&) = delete;

  void write(Bytes data);
  // As write(); when the source is already writing to the child, waits until the bytes are
  // written and throws SubprocessError::inputUnavailable when they cannot be. Otherwise the bytes
  // are queued (or dropped after finish()) and it returns at once.
  Task<void> writeAndWait(Bytes data);
  // The child sees end of file after what was written; calling it twice is harmless.
  void finish();
  // Connects the source to a new pipe and returns the pipe's read end for the child. A source can
  // be attached once; throws SubprocessError::inputUnavailable.
  int attach();

 private:
  struct Pending {
    std::vector<Bytes> buffered;
    bool finished = false;
  };
  struct Flushing {
    FileWriter::Draining writer;
    std::vector<Bytes> queued;
    bool finished = false;
  };
  struct Writing {
    FileWriter::Draining writer;
  };
  struct Closed {};

  // One state step of a write; returns the writer to hand the bytes to, if any.
  std::shared_ptr<AsyncFileWriter> stepForWrite(Bytes& data);

  vnbase::Mutex lock_;
  std::variant<Pending, Flushing, Writing, Closed> state_ VN_GUARDED_BY(lock_);
};

}  // namespace vn
