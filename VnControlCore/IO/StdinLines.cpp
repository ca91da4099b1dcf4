/*
 * Reads a descriptor on a dedicated thread and offers its usable lines as an awaitable stream.
 * Each chunk read goes through the splitter, then a filter, then a wait for room, and into the
 * stream; next() takes a line out and gives its room back. The reader object is shared by the
 * thread and the front object, with the count of waiting lines, the stop flag and the read error
 * under its mutex. The stream is finished last, after an error has been recorded.
 */
#include "VnControlCore/IO/StdinLines.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <span>

#include "VnControlCore/Text/UnicodeText.h"
#include "vnbase/threading/ConditionVariable.h"
#include "vnbase/trace/HopTrace.h"
#include "vnp/dispatch/Queue.h"
#include "vnp/posix/Descriptor.h"

namespace vn {

struct StdinLines::Reader {
  Reader(int fileDescriptor, IllFormedText illFormed, Report report, BufferedStream<std::string>::Continuation lines)
      : descriptor(vnp::posix::duplicate(fileDescriptor)),
        fileDescriptor(descriptor.get()),
        illFormed(illFormed),
        report(std::move(report)),
        lines(std::move(lines)) {}

  // Blocking: runs on the reader's own queue until the input ends or nobody listens.
  void run() {
    Splitter splitter;
    std::array<char, readSize> chunk;
    while (!isStopped()) {
      const ssize_t count = ::read(fileDescriptor, chunk.data(), chunk.size());
      if (count < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          waitUntilReadable();
          continue;
        }
        // Recorded before the stream finishes below, so a consumer that gets no line from next()
        // can already see the error through readFailure().
        fail(errno);
        break;
      }
      vnbase::trace::traceHop(vnbase::trace::Hop::stdinRead);
      if (count == 0) {
        // Input may end without a line feed; what is left then still counts as a line.
        if (auto last = splitter.finish()) deliver(*last);
        break;
      }
      Splitter::Output output = splitter.feed(std::string_view(chunk.data(), static_cast<std::size_t>(count)));
      for (std::size_t i = 0; i < output.discarded; ++i) {
        if (report) report("Discarded a stdin line longer than " + std::to_string(longestLine) + " bytes");
      }
      for (const std::string& line : output.lines) deliver(line);
    }
    lines.finish();
  }

  // The descriptor was made non-blocking by someone else: wait for input without spinning, and
  // look at the stop flag now and then.
  void waitUntilReadable() {
    // The result is not needed, as the loop reads again either way. The limit of 200 milliseconds
    // bounds how long a stop can go unnoticed here.
    pollfd entry{fileDescriptor, POLLIN, 0};
    ::poll(&entry, 1, 200);
  }

  // A line no command can come from is skipped here, before it costs the consumer anything.
  bool usable(std::string_view line) const {
    // The carriage return is in the set so that an empty line ending in CR LF counts as blank.
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) return false;
    if (illFormed == IllFormedText::replace) return true;
    return line.find('\0') == std::string_view::npos && isValidUTF8(line);
  }

  void deliver(std::string_view line) {
    if (!usable(line)) return;
    {
      vnbase::MutexLock lock(mutex);
      while (!stopped && waiting >= mostWaitingLines) roomFreed.wait(lock);
      if (stopped) return;
      // Counted before the line is yielded: a consumer could otherwise take it first, and taken()
      // would bring the unsigned count below zero.
      ++waiting;
    }
    vnbase::trace::traceHop(vnbase::trace::Hop::stdinLine);
    // In this mode usable() has already checked the UTF-8, so the bytes go on unchanged.
    if (illFormed == IllFormedText::skip) {
      lines.yield(std::string(line));
    } else {
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
      lines.yield(decodeUTF8Lossy(std::span(bytes, line.size())));
    }
  }

  void fail(int errorNumber) {
    vnbase::MutexLock lock(mutex);
    failure = errorNumber;
  }

  void taken() {
    vnbase::MutexLock lock(mutex);
    --waiting;
    // Waking one is enough, since the reader's thread is the one that waits here.
    roomFreed.notifyOne();
  }

  void stop() {
    vnbase::MutexLock lock(mutex);
    stopped = true;
    // Wakes a reader held up by a full stream, which would otherwise wait for room that nobody
    // will free.
    roomFreed.notifyOne();
  }

  bool isStopped() {
    vnbase::MutexLock lock(mutex);
    return stopped;
  }

  // A copy of its own, so that the caller may close theirs while a read waits.
  const vnp::posix::Descriptor descriptor;
  // Must be declared after descriptor, because members are initialised in that order and this one
  // is read from it.
  const int fileDescriptor;
  const IllFormedText illFormed;
  const Report report;
  const BufferedStream<std::string>::Continuation lines;
  mutable vnbase::Mutex mutex;
  vnbase::ConditionVariable roomFreed;
  std::size_t waiting VN_GUARDED_BY(mutex) = 0;
  bool stopped VN_GUARDED_BY(mutex) = false;
  std::optional<int> failure VN_GUARDED_BY(mutex);
};

StdinLines::Splitter::Output StdinLines::Splitter::feed(std::string_view bytes) {
  Output output;
  while (!bytes.empty()) {
    const auto newline = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, newline);
    // Checked before appending, so pending_ stays within the limit of 1048576 bytes. With 1048000
    // held, a piece of 576 still fits, while one of 577 drops the line. skipping_ then ignores the
    // rest up to the next line feed, so the line is counted once.
    if (!skipping_ && pending_.size() + piece.size() > longestLine) {
      ++output.discarded;
      skipping_ = true;
      pending_.clear();
    }
    if (!skipping_) pending_.append(piece);
    if (newline == std::string_view::npos) break;
    if (!skipping_) output.lines.push_back(std::move(pending_));
    // Puts the string back into a known empty state after the move above.
    pending_.clear();
    skipping_ = false;
    bytes.remove_prefix(newline + 1);
  }
  return output;
}

std::optional<std::string> StdinLines::Splitter::finish() {
  // Input ending in a line feed leaves pending_ empty, so "a\n" gives no extra empty line.
  const bool whole = !skipping_ && !pending_.empty();
  std::optional<std::string> last;
  if (whole) last = std::move(pending_);
  pending_.clear();
  skipping_ = false;
  return last;
}

StdinLines::StdinLines(int fileDescriptor, IllFormedText illFormed, Report report)
    : reader_(std::make_shared<Reader>(fileDescriptor, illFormed, std::move(report), lines_.continuation())) {
  std::weak_ptr<Reader> weakReader = reader_;
  // A weak reference, so the handler does not itself keep the reader alive.
  lines_.setOnTermination([weakReader](auto) {
    if (auto reader = weakReader.lock()) reader->stop();
  });
  vnp::dispatch::DedicatedQueue queue{std::string(queueLabel)};
  queue.async([reader = reader_] { reader->run(); });
}

StdinLines::~StdinLines() {
  // reader_ is null once this object has been moved from, and the new owner's reader must keep
  // running.
  if (reader_) reader_->stop();
}

Task<std::optional<std::string>> StdinLines::next() { return taking(reader_, lines_.next()); }

std::optional<int> StdinLines::readFailure() const {
  vnbase::MutexLock lock(reader_->mutex);
  return reader_->failure;
}

Task<std::optional<std::string>> StdinLines::taking(std::shared_ptr<Reader> reader,
                                                    Task<std::optional<std::string>> line) {
  std::optional<std::string> taken = co_await std::move(line);
  // An absent value marks the end of the stream and held no room, so there is none to give back.
  if (taken) reader->taken();
  co_return taken;
}

}  // namespace vn
