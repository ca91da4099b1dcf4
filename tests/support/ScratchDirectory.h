// A fresh directory for one test, removed with everything in it afterwards. Made below the
// temporary directory (TMPDIR, else /tmp) with its canonical path, so paths built from it compare
// equal to the ones the system resolves; `ScratchDirectory::shortPath()` makes one directly
// under /tmp for socket paths that must stay far below the address limit. A process that leaves
// by std::exit, as a test body re-run in a death test's child does, removes its folders too.
// `readFile(path)` gives a file's bytes, empty when there is no such file.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace vn::testing {

class ScratchDirectory {
 public:
  explicit ScratchDirectory(std::string_view prefix = "vn") : ScratchDirectory(temporaryDirectory(), prefix) {}
  ScratchDirectory(const std::filesystem::path& parent, std::string_view prefix) {
    std::string pattern = (parent / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    path_ = std::filesystem::canonical(pattern).string();
    Unremoved::list().add(path_);
  }
  static ScratchDirectory shortPath(std::string_view prefix) { return ScratchDirectory("/tmp", prefix); }

  ~ScratchDirectory() {
    if (path_.empty()) return;
    Unremoved::list().drop(path_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(ScratchDirectory&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(ScratchDirectory&&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

  // Writes a file below the directory, making its parents.
  std::string write(const std::string& relative, const std::string& contents) const {
    const std::string file = *this / relative;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file, std::ios::binary) << contents;
    return file;
  }

 private:
  // The folders this process made and has not removed yet. std::exit skips the destructors of
  // the folders on the stack but runs this list's, which removes them then. A forked child holds
  // a copy of its parent's list: those folders are the parent's to remove.
  class Unremoved {
   public:
    static Unremoved& list() {
      static Unremoved unremoved;
      return unremoved;
    }
    void add(const std::string& path) {
      std::lock_guard lock(mutex_);
      folders_.emplace_back(path, ::getpid());
    }
    void drop(const std::string& path) {
      std::lock_guard lock(mutex_);
      std::erase_if(folders_, [&](const auto& folder) { return folder.first == path; });
    }
    ~Unremoved() {
      std::lock_guard lock(mutex_);
      for (const auto& [path, maker] : folders_) {
        std::error_code ignored;
        if (maker == ::getpid()) std::filesystem::remove_all(path, ignored);
      }
    }

   private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, pid_t>> folders_;
  };

  static std::filesystem::path temporaryDirectory() {
    const char* variable = std::getenv("TMPDIR");
    return variable && *variable ? variable : "/tmp";
  }

  std::string path_;
};

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace vn::testing
