/*
 * Feeds a child's standard input through a pipe, holding back what is written before the pipe
 * exists. The state moves one way, from pending through flushing to writing or closed, and is read
 * and changed under the lock. Bytes are queued until attach() has passed on the backlog; after
 * that, writes go straight to the file writer. The writer gets its bytes outside the lock, except
 * for the end of file sent when a second attach is refused.
 */
#include "VnControlCore/Subprocess/InputSource.h"

#include <fcntl.h>
#include <unistd.h>

#include "VnControlCore/Async/AsyncEvent.h"
#include "VnControlCore/Subprocess/SubprocessError.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/posix/Descriptor.h"

namespace vn {
InputSource::InputSource() : state_(Pending{}) {}

// The bytes are moved from only when they are queued. When a writer is returned they are left
// intact, and the caller must pass them on itself, outside the lock.
std::shared_ptr<AsyncFileWriter> InputSource::stepForWrite(Bytes& data) {
  vnbase::MutexLock guard(lock_);
  if (auto* pending = std::get_if<Pending>(&state_)) {
    if (!pending->finished) {
      pending->buffered.push_back(std::move(data));
    }
  } else if (auto* flushing = std::get_if<Flushing>(&state_)) {
    if (!flushing->finished) {
      flushing->queued.push_back(std::move(data));
    }
  } else if (auto* writing = std::get_if<Writing>(&state_)) {
    return writing->writer.writer;
  }
  return nullptr;
}

void InputSource::write(Bytes data) {
  if (auto writer = stepForWrite(data)) {
    writer->consumeData(data);
  }
}

Task<void> InputSource::writeAndWait(Bytes data) {
  auto writer = stepForWrite(data);
  if (!writer) {
    co_return;
  }
  auto written = std::make_shared<AsyncEvent<int>>();
  // The event is shared with the callback, which may run after this call has returned.
  writer->write(data, [written](int errorNumber) { written->happen(errorNumber); });
  const int errorNumber = co_await written->wait();
  if (errorNumber != 0) {
    throw SubprocessError(SubprocessError::InputUnavailable{errorNumber});
  }
}

void InputSource::finish() {
  std::shared_ptr<AsyncFileWriter> writer;
  {
    vnbase::MutexLock guard(lock_);
    // Before the writing state a finish is only noted, and attach() sends the end of file after
    // the backlog. Once writing, the change to closed comes first, so a second finish() finds no
    // writer to end again.
    if (auto* pending = std::get_if<Pending>(&state_)) {
      pending->finished = true;
    } else if (auto* flushing = std::get_if<Flushing>(&state_)) {
      flushing->finished = true;
    } else if (auto* writing = std::get_if<Writing>(&state_)) {
      writer = writing->writer.writer;
      state_ = Closed{};
    }
  }
  if (writer) {
    writer->consumeEndOfFile();
  }
}

int InputSource::attach() {
  std::optional<vnp::posix::Pipe> pipe = vnp::posix::makePipe();
  if (!pipe) throw SubprocessError(SubprocessError::InputUnavailable{errno});
  vnp::posix::Descriptor readEnd = std::move(pipe->readEnd);
  FileWriter::Draining writer;
  try {
    // The write end is released only after the writer was made; if that throws, the pipe object
    // still owns the end and closes it.
    writer = FileWriter::drainingWriter(pipe->writeEnd.get(), true);
    (void)pipe->writeEnd.release();
  } catch (...) {
    throw SubprocessError(SubprocessError::InputWriterUnavailable{std::current_exception()});
  }
  {
    vnbase::MutexLock guard(lock_);
    if (auto* pending = std::get_if<Pending>(&state_)) {
      state_ = Flushing{writer, std::move(pending->buffered), pending->finished};
    } else {
      readEnd.reset();
      writer.writer->consumeEndOfFile();
      throw SubprocessError(SubprocessError::InputAlreadyAttached{});
    }
  }
  // Hand over what was written so far; writes made meanwhile queue behind it.
  bool finished = false;
  // The switch to writing happens under the same lock that found the queue empty, so no write can
  // overtake queued bytes. With A buffered and B written while A is handed over, the first pass
  // takes A, the second takes B, and the third finds nothing and changes the state.
  while (true) {
    std::vector<Bytes> taken;
    {
      vnbase::MutexLock guard(lock_);
      // Only this function leaves the flushing state, so the state is still that one on each pass.
      auto& flushing = std::get<Flushing>(state_);
      taken = std::move(flushing.queued);
      flushing.queued.clear();
      finished = flushing.finished;
      if (taken.empty()) {
        if (finished) {
          state_ = Closed{};
        } else {
          state_ = Writing{writer};
        }
      }
    }
    for (const auto& chunk : taken) {
      writer.writer->consumeData(chunk);
    }
    if (taken.empty()) {
      break;
    }
  }
  // Sent last, so the child reads the whole backlog before end of file.
  if (finished) {
    writer.writer->consumeEndOfFile();
  }
  return readEnd.release();
}

}  // namespace vn
