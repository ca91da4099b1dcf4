#include "tests/support/ProcessTable.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace vn::testing {

namespace {

std::optional<std::string> readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // A process that ends while its file is read fails the read (ESRCH), and the stream's buffer
  // throws for that whatever the stream's exception mask says.
  try {
    std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return contents;
  } catch (const std::ios_base::failure&) {
    return std::nullopt;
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
  std::istringstream fields(stat->substr(close + 1));
  std::vector<std::string> rest((std::istream_iterator<std::string>(fields)), std::istream_iterator<std::string>());
  // state, ppid, then the start time as the 20th field after the name and the processor as the 37th.
  if (rest.size() < 20 || rest[0].empty()) return std::nullopt;
  status.state = rest[0][0];
  status.parent = static_cast<pid_t>(std::strtol(rest[1].c_str(), nullptr, 10));
  status.startTime = std::strtoull(rest[19].c_str(), nullptr, 10);
  if (rest.size() > 36) status.processor = static_cast<int>(std::strtol(rest[36].c_str(), nullptr, 10));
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
