// Makes a folder this program's working directory for the life of the object. The directory is
// the whole program's, so the one before is restored on every way out, through a descriptor that
// still reaches it when its path no longer does; the program never stays in a folder a test
// removes.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace vn::testing {

class ScopedWorkingDirectory {
 public:
  explicit ScopedWorkingDirectory(const std::string& path)
      : previous_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (previous_ < 0) throw std::system_error(errno, std::generic_category(), "open .");
    if (::chdir(path.c_str()) != 0) {
      const int error = errno;
      ::close(previous_);
      throw std::system_error(error, std::generic_category(), "chdir " + path);
    }
  }
  ~ScopedWorkingDirectory() {
    // Staying behind would break every later test of the program in ways far from here.
    if (::fchdir(previous_) != 0) std::abort();
    ::close(previous_);
  }
  ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
  ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

 private:
  int previous_;
};

}  // namespace vn::testing
