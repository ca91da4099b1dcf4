// The command lines of a descriptor (standard input), read ahead on a thread of its own with
// blocking reads, or with waits for input where someone made the descriptor non-blocking: no
// asynchronous descriptor ever goes on a standard stream. Lines that no command can come from are
// skipped on that thread, so that a flood of them costs the consumer nothing: blank lines, lines
// longer than `longestLine` (dropped as they stream past, never held whole) and, unless ill-formed
// text is to be repaired, lines that are not UTF-8 or hold a NUL. The others wait for the consumer,
// at most `mostWaitingLines` of them before the reader stops reading, and one that waits is taken
// without a hop to another thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VnControlCore/Async/BufferedStream.h"
#include "VnControlCore/Async/Task.h"

namespace vn {

class StdinLines {
 public:
  static constexpr std::string_view queueLabel = "com.quorvel.plinth.stdin-reader";
  static constexpr std::size_t longestLine = std::size_t{1} << 20;
  static constexpr std::size_t mostWaitingLines = 256;
  static constexpr std::size_t readSize = 4096;

  enum class IllFormedText {
    // Skipped, and so is a line holding a NUL: JSON text has neither.
    skip,
    // Each ill-formed sequence replaced by U+FFFD.
    replace,
  };
  // Called on the reader's thread with a sentence for each line dropped for its length.
  using Report = std::function<void(const std::string& sentence)>;

  // Cuts bytes into lines as they arrive, dropping lines longer than `longestLine` as they stream
  // past without ever holding more than that.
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
  StdinLines(int fileDescriptor, IllFormedText illFormed, Report report);
  StdinLines(StdinLines&&) noexcept = default;
  // Stops listening: the reader ends after its current read.
  ~StdinLines();

  // The next line without its line feed (a carriage return before it stays); a last line without
  // a line feed is still a line. Absent once the input has ended or a read failed.
  Task<std::optional<std::string>> next();
  // Once next() gave nothing: the error number of the read that failed, absent at the end of input.
  std::optional<int> readFailure() const;

 private:
  struct Reader;
  static Task<std::optional<std::string>> taking(std::shared_ptr<Reader> reader, Task<std::optional<std::string>> line);

  BufferedStream<std::string> lines_;
  std::shared_ptr<Reader> reader_;
};

}  // namespace vn
