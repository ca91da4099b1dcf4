// Descriptors and the system calls around them. Every descriptor the library, the tool and the
// stand-in open lives in a Descriptor, which closes it once when it goes; their code never calls
// close(2) by hand (tests and benchmarks, which drive them through raw pipes and sockets, may).
// The calls one platform lacks (pipe2, /proc/self/fd, SO_PEERCRED, MSG_NOSIGNAL ...) stay out of
// the library and the tool, which reach them only through the functions of this folder. The
// backend and the stand-in are this platform's own and make them directly where they need them
// (the system log's socket, the movie reader's /proc/self/fd path, the device's pidfd_open and
// memfd_create). The portable calls on a descriptor already held (read, write, poll, fstat,
// lseek ...) library code makes directly.
#pragma once

#include <optional>
#include <utility>

namespace vnp::posix {

// Owns one descriptor (or none, -1): moves, never copies, and closes what it holds when it is
// destroyed, reset or assigned over.
class Descriptor {
 public:
  Descriptor() noexcept = default;
  explicit Descriptor(int fileDescriptor) noexcept : fileDescriptor_(fileDescriptor) {}
  Descriptor(Descriptor&& other) noexcept : fileDescriptor_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    reset(other.release());
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() { reset(); }

  int get() const noexcept { return fileDescriptor_; }
  bool valid() const noexcept { return fileDescriptor_ >= 0; }
  explicit operator bool() const noexcept { return valid(); }

  // Gives up ownership without closing.
  int release() noexcept { return std::exchange(fileDescriptor_, -1); }
  // Closes the descriptor held (keeping errno as it was) and holds the given one instead.
  void reset(int fileDescriptor = -1) noexcept;
  // Closes the descriptor now and returns 0 or close's error number, for a written file whose
  // last write errors may surface only there.
  int close() noexcept;

 private:
  int fileDescriptor_ = -1;
};

struct Pipe {
  Descriptor readEnd;
  Descriptor writeEnd;
};

// A pipe whose ends are closed on exec; nullopt with errno set when none can be made.
std::optional<Pipe> makePipe();

// A close-on-exec duplicate numbered `lowest` or higher; invalid with errno set on failure.
Descriptor duplicate(int fileDescriptor, int lowest = 0);

// A new open file description of the pipe or device behind the descriptor, opened with the given
// open(2) flags (close-on-exec added), so that status flags such as O_NONBLOCK set on it reach no
// other holder. Invalid with errno set where the platform cannot reopen it.
Descriptor reopen(int fileDescriptor, int flags);

}  // namespace vnp::posix
