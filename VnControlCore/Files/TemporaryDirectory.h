// A private scratch root on the host (the temporary base, then "ZEB", then a fresh UUID) that
// hands out fresh directories below it. Every step is reported to the owner's logger.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "VnControlCore/Async/Task.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"

namespace vn {

class TemporaryDirectory {
 public:
  template <class T>
  using Body = std::function<Task<T>(std::filesystem::path)>;

  // Names the root and creates it with its parents. A failure is only logged at error level: each
  // later directory is created with its missing parents and fails on its own.
  explicit TemporaryDirectory(Logger logger);

  const Logger& logger() const { return logger_; }
  const std::filesystem::path& rootTemporaryDirectory() const { return root_; }

  // A new directory below the root, created. Fails with TemporaryDirectoryError when it cannot be
  // created, so no caller is handed a directory that is not there.
  std::filesystem::path temporaryDirectory() const;
  // A new name below the root; nothing is created.
  std::filesystem::path ephemeralTemporaryDirectory() const;
  // Runs the body with a new directory below the root and removes the directory afterwards,
  // whatever the body's outcome; a failed removal is only logged. Fails with
  // TemporaryDirectoryError when the directory cannot be created (the body does not run), else
  // with the body's own error.
  template <class T>
  Task<T> withTemporaryDirectory(Body<T> body) const {
    return runWithTemporaryDirectory<T>(*this, std::move(body));
  }
  // Removes the root with everything below it; the value stays usable. Never fails.
  void cleanOnExit() const;

  // The host's per-user temporary directory, as the system configuration reports it.
  static std::optional<std::string> userDirectoryPath();
  // The platform's temporary directory: $TMPDIR, else the per-user one.
  static std::filesystem::path platformTemporaryDirectory();
  // The single item of each subdirectory of the directory, in listing order. Fails with
  // StorageUtilsError at the first entry that cannot be listed or holds other than one item.
  static std::vector<std::filesystem::path> files(const std::filesystem::path& inSubdirectoriesOf);

 private:
  std::filesystem::path newDirectoryPath() const;
  // Logs and creates a directory for a body; fails with TemporaryDirectoryError.
  std::filesystem::path createDirectoryForBody() const;
  void deleteDirectory(const std::filesystem::path& directory) const;

  template <class T>
  static Task<T> runWithTemporaryDirectory(TemporaryDirectory self, Body<T> body) {
    const std::filesystem::path directory = self.createDirectoryForBody();
    std::exception_ptr failure;
    if constexpr (std::is_void_v<T>) {
      try {
        co_await body(directory);
      } catch (...) {
        failure = std::current_exception();
      }
      self.deleteDirectory(directory);
      if (failure) std::rethrow_exception(failure);
    } else {
      std::optional<T> result;
      try {
        T value = co_await body(directory);
        result.emplace(std::move(value));
      } catch (...) {
        failure = std::current_exception();
      }
      self.deleteDirectory(directory);
      if (failure) std::rethrow_exception(failure);
      co_return std::move(*result);
    }
  }

  Logger logger_;
  std::filesystem::path root_;
};

}  // namespace vn
