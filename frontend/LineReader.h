// Reads a descriptor (standard input) line by line with blocking reads on a thread of its own,
// so that no asynchronous descriptor is ever put on a standard stream. Memory stays bounded: a
// line longer than the limit is skipped as it streams past, never held whole.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "VnControlCore/Async/Task.h"

namespace vn::frontend {

class LineReader {
 public:
  static constexpr std::size_t kLongestLine = 1 << 20;

  struct Line {
    // Without its line feed; empty when the line was too long.
    std::string text;
    bool tooLong = false;
  };

  // Reads the descriptor without owning it.
  explicit LineReader(int fileDescriptor);
  ~LineReader();

  // The next line; a last line without a line feed is still a line. Absent at the end of input.
  // A failed read throws FrontEndError::InputUnreadable.
  Task<std::optional<Line>> next();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vn::frontend
