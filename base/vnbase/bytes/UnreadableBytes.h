// Bytes from outside that end before a read, or hold a value no reader could take. The byte and bit
// readers throw it; each format's reader turns it into its own error, so callers never see it.
#pragma once

#include <stdexcept>

namespace vnbase {

class UnreadableBytes : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace vnbase
