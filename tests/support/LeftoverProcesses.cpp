#include "tests/support/LeftoverProcesses.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <thread>

namespace vn::testing {

namespace {

// ThreadSanitizer starts its symbolizer the first time it reads a stack (a suppressed report's too)
// and keeps it to the program's end: it is the program's, whichever test it started in.
bool isSanitizerSymbolizer(const ProcessStatus& process, pid_t self) {
  return process.parent == self && process.name == "llvm-symbolizer";
}

std::string markValue() {
  const pid_t self = ::getpid();
  const auto status = processStatus(self);
  return std::to_string(self) + "." + std::to_string(status ? status->startTime : 0);
}

}  // namespace

void LeftoverProcesses::markThisProgram() { ::setenv(kMarkVariable, markValue().c_str(), 1); }

void LeftoverProcesses::begin() {
  before_.clear();
  for (const auto& process : processTable()) before_.emplace(process.pid, process.startTime);
}

std::vector<ProcessStatus> LeftoverProcesses::leftovers() const {
  const pid_t self = ::getpid();
  const char* mark = std::getenv(kMarkVariable);
  const auto marked = [&](pid_t pid) { return mark != nullptr && processEnvironmentValue(pid, kMarkVariable) == mark; };
  const auto table = processTable();
  std::map<pid_t, const ProcessStatus*> byPid;
  for (const auto& process : table) byPid[process.pid] = &process;
  const auto existedBefore = [&](const ProcessStatus& process) {
    return before_.count({process.pid, process.startTime}) != 0;
  };
  std::vector<ProcessStatus> found;
  for (const auto& process : table) {
    if (process.pid == self || !process.running() || existedBefore(process) || isSanitizerSymbolizer(process, self))
      continue;
    // Bounded: a table read while processes come and go may hold a loop.
    std::vector<const ProcessStatus*> ancestors;
    bool descends = false;
    for (pid_t pid = process.parent; pid > 1 && ancestors.size() < byPid.size();) {
      if (pid == self) {
        descends = true;
        break;
      }
      const auto ancestor = byPid.find(pid);
      if (ancestor == byPid.end()) break;
      ancestors.push_back(ancestor->second);
      pid = ancestor->second->parent;
    }
    // What a process of the program's that predates the test starts is that process's own (a
    // device booted for a whole suite starting its applications, say).
    bool ownedByOlder = false;
    for (const auto* ancestor : ancestors)
      if (existedBefore(*ancestor) && (descends || marked(ancestor->pid))) {
        ownedByOlder = true;
        break;
      }
    if (!ownedByOlder && (descends || marked(process.pid))) found.push_back(process);
  }
  return found;
}

std::vector<LeftoverProcesses::Leftover> LeftoverProcesses::endAndKill(std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  auto found = leftovers();
  while (!found.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    found = leftovers();
  }
  std::vector<Leftover> ended;
  for (const auto& process : found) {
    auto command = processCommandLine(process.pid);
    ended.push_back({process.pid, command.empty() ? process.name : std::move(command)});
  }
  // Only the very processes found: a pid may have been taken by another since.
  for (const auto& process : found)
    if (const auto now = processStatus(process.pid); now && now->startTime == process.startTime)
      ::kill(process.pid, SIGKILL);
  return ended;
}

}  // namespace vn::testing
