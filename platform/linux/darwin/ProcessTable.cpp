// The process table read from /proc. The argument area is rebuilt in the platform's layout so the
// library parses the same bytes it would read there.
#include "vnp/darwin/ProcessTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "vnp/posix/Descriptor.h"

namespace vnp::darwin {
namespace {

std::string procPath(pid_t pid, const char* entry) { return "/proc/" + std::to_string(pid) + "/" + entry; }

// The whole content of a /proc file; absent with errno set on failure.
std::optional<std::string> readProcFile(const std::string& path) {
  // Plain reads: a process that ends while it is read fails the read (ESRCH), and a stream
  // buffer would throw for that instead of reporting it.
  const vnp::posix::Descriptor descriptor(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!descriptor) {
    return std::nullopt;
  }
  std::string content;
  char buffer[4096];
  while (true) {
    const ssize_t count = read(descriptor.get(), buffer, sizeof buffer);
    if (count > 0) {
      content.append(buffer, static_cast<std::size_t>(count));
    } else if (count == 0) {
      break;
    } else if (errno != EINTR) {
      return std::nullopt;  // the descriptor's close keeps errno
    }
  }
  return content;
}

std::optional<std::string> readProcFile(pid_t pid, const char* entry) { return readProcFile(procPath(pid, entry)); }

std::optional<std::string> executablePath(pid_t pid) {
  std::vector<char> buffer(4096);
  ssize_t length = readlink(procPath(pid, "exe").c_str(), buffer.data(), buffer.size());
  if (length < 0) {
    return std::nullopt;
  }
  std::string path(buffer.data(), static_cast<std::size_t>(length));
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() && path.ends_with(deleted)) {
    path.resize(path.size() - deleted.size());
  }
  return path;
}

// Zero-separated strings; a last string without its terminator still counts.
std::vector<std::string> splitAtZeros(const std::string& content) {
  std::vector<std::string> strings;
  std::size_t start = 0;
  while (start < content.size()) {
    std::size_t end = content.find('\0', start);
    if (end == std::string::npos) {
      end = content.size();
    }
    strings.push_back(content.substr(start, end - start));
    start = end + 1;
  }
  return strings;
}

char platformState(char linuxState) {
  switch (linuxState) {
    case 'T':
    case 't':
      return SSTOP;
    case 'Z':
    case 'X':
    case 'x':
      return SZOMB;
    default:
      // Running, sleeping, disk wait and idle all count as running on the platform.
      return SRUN;
  }
}

std::optional<pid_t> statusField(const std::string& status, const std::string& name) {
  auto at = status.find("\n" + name + ":");
  if (at == std::string::npos) {
    return std::nullopt;
  }
  return static_cast<pid_t>(std::strtol(status.c_str() + at + name.size() + 2, nullptr, 10));
}

}  // namespace

int procListAllPids(pid_t* buffer, int bufferSize) {
  DIR* directory = opendir("/proc");
  if (directory == nullptr) {
    return -1;
  }
  const int capacity = bufferSize / static_cast<int>(sizeof(pid_t));
  int count = 0;
  while (dirent* entry = readdir(directory)) {
    char* end = nullptr;
    long value = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || value <= 0) {
      continue;
    }
    if (count >= capacity) {
      break;
    }
    buffer[count++] = static_cast<pid_t>(value);
  }
  closedir(directory);
  return count;
}

int procName(pid_t pid, char* buffer, std::uint32_t bufferSize) {
  if (bufferSize == 0) {
    return 0;
  }
  auto comm = readProcFile(pid, "comm");
  if (!comm) {
    return 0;
  }
  std::string name = *comm;
  if (!name.empty() && name.back() == '\n') {
    name.pop_back();
  }
  // Linux cuts names to 15 characters where the platform keeps 32: take the longer name from
  // the executable when it continues the cut one.
  if (name.size() == 15) {
    if (auto path = executablePath(pid)) {
      std::string full = path->substr(path->rfind('/') + 1);
      if (full.starts_with(name)) {
        name = full;
      }
    }
  }
  name.resize(std::min<std::size_t>({name.size(), kMaximumProcessNameLength, bufferSize - 1u}));
  std::memcpy(buffer, name.data(), name.size());
  buffer[name.size()] = '\0';
  return static_cast<int>(name.size());
}

int sysctlArgMax(std::int64_t* value) {
  long limit = sysconf(_SC_ARG_MAX);
  if (limit <= 0) {
    errno = EINVAL;
    return -1;
  }
  *value = limit;
  return 0;
}

int sysctlProcArgs2(pid_t pid, void* buffer, std::size_t* size) {
  auto path = executablePath(pid);
  if (!path) {
    return -1;
  }
  auto commandLine = readProcFile(pid, "cmdline");
  if (!commandLine) {
    return -1;
  }
  auto environment = readProcFile(pid, "environ");
  if (!environment) {
    return -1;
  }
  const auto arguments = splitAtZeros(*commandLine);
  const auto variables = splitAtZeros(*environment);

  std::string area(sizeof(std::int32_t), '\0');
  const auto count = static_cast<std::int32_t>(arguments.size());
  std::memcpy(area.data(), &count, sizeof count);
  area += *path;
  // The path is padded with zeros to a word boundary, with at least its terminator.
  do {
    area.push_back('\0');
  } while (area.size() % sizeof(void*) != 0);
  for (const auto& argument : arguments) {
    area += argument;
    area.push_back('\0');
  }
  for (const auto& variable : variables) {
    area += variable;
    area.push_back('\0');
  }
  area.push_back('\0');
  area += "executable_path=" + *path;
  area.push_back('\0');

  const std::size_t written = std::min(area.size(), *size);
  std::memcpy(buffer, area.data(), written);
  *size = written;
  return 0;
}

int sysctlKinfoProc(pid_t pid, KinfoProc* record) {
  *record = KinfoProc{};
  if (pid <= 0) {
    return 0;
  }
  auto stat = readProcFile(pid, "stat");
  auto status = readProcFile(pid, "status");
  if (!stat || !status) {
    return (errno == ENOENT || errno == ESRCH) ? 0 : -1;
  }
  // The name in parentheses may itself hold parentheses: the state follows the last one.
  auto close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) {
    errno = EIO;
    return -1;
  }
  const auto parent = statusField(*status, "PPid").value_or(0);
  const auto tracer = statusField(*status, "TracerPid").value_or(0);
  record->pid = pid;
  record->stat = platformState((*stat)[close + 2]);
  if (tracer != 0) {
    record->flags |= P_TRACED;
  }
  // A debugger that is not the parent becomes the parent there, and the former one is kept.
  if (tracer != 0 && tracer != parent) {
    record->ppid = tracer;
    record->oppid = parent;
  } else {
    record->ppid = parent;
  }
  return 0;
}

std::vector<std::pair<std::string, std::string>> toolCallerEnvironment() {
  // This process as its /proc names it, identifier and start time (field 22), so a tool that reads
  // the same /proc finds it, in a PID namespace too, and never takes a later process for it.
  const auto stat = readProcFile("/proc/self/stat");
  if (!stat) return {};
  const auto close = stat->rfind(')');
  if (close == std::string::npos) return {};
  std::vector<std::string> fields;
  std::size_t start = close + 2;
  while (start < stat->size() && fields.size() < 20) {
    const std::size_t end = std::min(stat->find(' ', start), stat->size());
    fields.push_back(stat->substr(start, end - start));
    start = end + 1;
  }
  if (fields.size() < 20) return {};
  const std::string identifier = stat->substr(0, stat->find(' '));
  return {{"VNSIM_TOOL_CALLER", identifier + " " + fields[19]}};
}

}  // namespace vnp::darwin
