#include "tests/support/ProcessTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace vn::testing {

namespace {

std::optional<std::string> readWhole(const std::string& path) {
  // Plain reads: every test reads the whole table twice, and a stream's character-wise copy was
  // most of a short test's time under the sanitizers. A process that ends while its file is read
  // fails the read (ESRCH).
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string contents;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      ::close(fd);
      if (count < 0) return std::nullopt;
      return contents;
    }
    contents.append(buffer, static_cast<std::size_t>(count));
  }
}

}  // namespace

std::optional<ProcessStatus> processStatus(pid_t pid) {
  const auto stat = readWhole("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return std::nullopt;
  // The name may hold spaces and parentheses: it ends at the last ')'.
  const auto open = stat->find('(');
  const auto close = stat->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcessStatus status;
  status.pid = pid;
  status.name = stat->substr(open + 1, close - open - 1);
  // The fields after the name, split by white space: state, ppid, then the start time as the 20th and
  // the processor as the 37th.
  std::vector<std::string_view> rest;
  const std::string_view fields = std::string_view(*stat).substr(close + 1);
  for (std::size_t start = 0; start < fields.size();) {
    const auto end = std::min(fields.find_first_of(" \n", start), fields.size());
    if (end > start) rest.push_back(fields.substr(start, end - start));
    start = end + 1;
  }
  if (rest.size() < 20 || rest[0].empty()) return std::nullopt;
  const auto number = [](std::string_view field) {
    std::uint64_t value = 0;
    std::from_chars(field.data(), field.data() + field.size(), value);
    return value;
  };
  status.state = rest[0][0];
  status.parent = static_cast<pid_t>(number(rest[1]));
  status.startTime = number(rest[19]);
  if (rest.size() > 36) status.processor = static_cast<int>(number(rest[36]));
  return status;
}

std::vector<ProcessStatus> processTable() {
  std::vector<ProcessStatus> table;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return table;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid <= 0) continue;
    if (auto status = processStatus(static_cast<pid_t>(pid))) table.push_back(std::move(*status));
  }
  ::closedir(proc);
  return table;
}

std::string processCommandLine(pid_t pid) {
  auto line = readWhole("/proc/" + std::to_string(pid) + "/cmdline").value_or("");
  while (!line.empty() && line.back() == '\0') line.pop_back();
  for (char& c : line)
    if (c == '\0') c = ' ';
  return line;
}

std::optional<std::string> processEnvironmentValue(pid_t pid, const std::string& name) {
  const auto environment = readWhole("/proc/" + std::to_string(pid) + "/environ");
  if (!environment) return std::nullopt;
  const std::string prefix = name + "=";
  std::size_t start = 0;
  while (start < environment->size()) {
    auto end = environment->find('\0', start);
    if (end == std::string::npos) end = environment->size();
    if (environment->compare(start, prefix.size(), prefix) == 0)
      return environment->substr(start + prefix.size(), end - start - prefix.size());
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace vn::testing
