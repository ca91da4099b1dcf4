// A pipe whose ends close with the object unless a test closes or takes them first.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace vn::testing {

class Pipe {
 public:
  Pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    read_ = ends[0];
    write_ = ends[1];
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int read() const { return read_; }
  int write() const { return write_; }
  void closeRead() { closeEnd(read_); }
  void closeWrite() { closeEnd(write_); }
  // Hands an end over to the caller, who closes it.
  int takeRead() { return std::exchange(read_, -1); }
  int takeWrite() { return std::exchange(write_, -1); }

  // Writes all of the text to the write end.
  void send(std::string_view text) const {
    while (!text.empty()) {
      ssize_t written = ::write(write_, text.data(), text.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) throw std::system_error(errno, std::generic_category(), "write to a test pipe");
      text.remove_prefix(static_cast<std::size_t>(written));
    }
  }
  // Reads the read end until every writer has closed it.
  std::string receiveAll() const {
    std::string received;
    char buffer[65536];
    for (;;) {
      ssize_t count = ::read(read_, buffer, sizeof buffer);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) return received;
      received.append(buffer, static_cast<std::size_t>(count));
    }
  }

 private:
  static void closeEnd(int& end) {
    if (end >= 0) ::close(end);
    end = -1;
  }

  int read_ = -1;
  int write_ = -1;
};

}  // namespace vn::testing
