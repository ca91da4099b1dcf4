/*
 * Turns a byte stream into lines: each next() queues one readLine(), which searches the buffer
 * first and reads the descriptor only when it finds no line feed there. What follows the returned
 * line stays buffered, so one read can serve several calls.
 */
#include "frontend/LineReader.h"

#include <unistd.h>

#include <cerrno>

#include "VnControlCore/Async/Perform.h"
#include "frontend/FrontEndError.h"
#include "vnp/dispatch/Queue.h"

namespace vn::frontend {

struct LineReader::State {
  explicit State(int fileDescriptor) : fileDescriptor(fileDescriptor), queue("com.quorvel.vnsim-stream.stdin") {}

  // Blocking: runs on the reader's own queue.
  std::optional<Line> readLine() {
    bool skipping = false;
    while (true) {
      auto newline = buffer.find('\n', scanned);
      if (newline != std::string::npos) {
        Line line;
        // A line of exactly 1048576 bytes passes; one byte more does not. After a drop the buffer
        // holds just the long line's tail, so skipping marks it too long however short that is.
        line.tooLong = skipping || newline > kLongestLine;
        if (!line.tooLong) line.text = buffer.substr(0, newline);
        buffer.erase(0, newline + 1);
        scanned = 0;
        return line;
      }
      scanned = buffer.size();
      if (buffer.size() > kLongestLine) {
        // Too long already: drop what arrived and the rest up to the next line feed.
        skipping = true;
        buffer.clear();
        scanned = 0;
      }
      if (endOfInput) {
        if (buffer.empty() && !skipping) return std::nullopt;
        Line line{skipping ? std::string() : std::move(buffer), skipping};
        // A moved-from string has unspecified content; cleared, it lets the next call return
        // nothing.
        buffer.clear();
        scanned = 0;
        return line;
      }
      char chunk[65536];
      ssize_t count = ::read(fileDescriptor, chunk, sizeof chunk);
      if (count < 0) {
        if (errno == EINTR) continue;
        throw FrontEndError(FrontEndError::InputUnreadable{errno});
      }
      if (count == 0) {
        endOfInput = true;
      } else {
        buffer.append(chunk, static_cast<std::size_t>(count));
      }
    }
  }

  int fileDescriptor;
  vnp::dispatch::DedicatedQueue queue;
  std::string buffer;
  // Bytes of the buffer already known to hold no line feed.
  std::size_t scanned = 0;
  bool endOfInput = false;
};

LineReader::LineReader(int fileDescriptor) : state_(std::make_shared<State>(fileDescriptor)) {}

LineReader::~LineReader() = default;

Task<std::optional<LineReader::Line>> LineReader::next() {
  // The lambda's copy keeps the buffer alive during a blocked read, even if the LineReader goes
  // first.
  auto state = state_;
  co_return co_await perform(state->queue, [state] { return state->readLine(); });
}

}  // namespace vn::frontend
