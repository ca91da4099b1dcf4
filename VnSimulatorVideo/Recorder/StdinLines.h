// The lines of a recorder's standard input, read ahead on a thread of their own with blocking
// reads (no asynchronous descriptor ever goes on a standard stream). Memory stays bounded: a line
// longer than `longestLine` is dropped as it streams past, and the reader stops reading while
// `mostWaitingLines` lines wait for the consumer.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VnControlCore/Async/BufferedStream.h"
#include "VnControlCore/Async/Task.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"

namespace vn {

class StdinLines {
 public:
  static constexpr std::string_view queueLabel = "com.quorvel.plinth.stdin-reader";
  static constexpr std::size_t longestLine = std::size_t{1} << 20;
  static constexpr std::size_t mostWaitingLines = 256;
  static constexpr std::size_t readSize = 4096;

  // Cuts bytes into lines as they arrive, dropping lines longer than `longestLine` as they stream
  // past (one report each) without ever holding more than that.
  class Splitter {
   public:
    struct Output {
      std::vector<std::string> lines;  // raw bytes, without the line feed
      std::size_t discarded = 0;       // lines dropped for their length
    };
    Output feed(std::string_view bytes);
    // At the end of the input: the last line when it had no line feed (and was not too long).
    std::optional<std::string> finish();

   private:
    std::string pending_;
    bool skipping_ = false;
  };

  // Starts reading at once, from a copy of the descriptor; the caller's stays theirs.
  StdinLines(int fileDescriptor, Logger logger);
  StdinLines(StdinLines&&) noexcept = default;
  // Stops listening: the reader ends after its current read.
  ~StdinLines();

  // The next line without its line feed (a carriage return before it stays), ill-formed UTF-8
  // replaced by U+FFFD; a last line without a line feed is still a line. Absent once the input has
  // ended or a read failed.
  Task<std::optional<std::string>> next();

 private:
  struct Reader;
  static Task<std::optional<std::string>> taking(std::shared_ptr<Reader> reader, Task<std::optional<std::string>> line);

  BufferedStream<std::string> lines_;
  std::shared_ptr<Reader> reader_;
};

}  // namespace vn
