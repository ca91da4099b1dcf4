/*
 * Launches a child on this host and packs up what is needed to follow it. The subprocess's
 * environment rules are resolved against this process's own variables, the child is spawned, and a
 * handle is opened on its pid. The result carries a function that waits for the child and reaps it
 * when called; until then an ended child stays a zombie.
 */
#include "VnControlCore/Subprocess/HostSubprocessLauncher.h"

#include <unistd.h>

#include "VnControlCore/Subprocess/HostSubprocess.h"
#include "vnp/darwin/ProcessHandle.h"

extern char** environ;

namespace vn {

SubprocessLauncher::~SubprocessLauncher() = default;

namespace {

Task<LaunchedProcess> spawnOnHost(Subprocess subprocess, std::optional<int> standardInput,
                                  std::optional<int> standardOutput, std::optional<int> standardError, Logger logger) {
  const auto environment = subprocess.environment.resolved(HostSubprocessLauncher::processEnvironment());
  const pid_t pid = HostSubprocess::spawn(subprocess.executable, subprocess.arguments, environment, standardInput,
                                          standardOutput, standardError);
  // Our child cannot be reaped by anyone else, so its identifier is still its own here.
  auto handle = std::shared_ptr<vnp::darwin::ProcessHandle>(vnp::darwin::ProcessHandle::open(pid));
  LaunchedProcess launched;
  launched.processIdentifier = pid;
  launched.handle = handle;
  // The closure holds the handle and the logger, so both last as long as the launched process can
  // still be waited for.
  launched.exitStatLoc = [pid, handle, logger] { return HostSubprocess::exitStatLoc(pid, handle, logger); };
  co_return launched;
}

}  // namespace

Task<LaunchedProcess> HostSubprocessLauncher::spawn(Subprocess subprocess, std::optional<int> standardInput,
                                                    std::optional<int> standardOutput, std::optional<int> standardError,
                                                    Logger logger) {
  return spawnOnHost(std::move(subprocess), standardInput, standardOutput, standardError, std::move(logger));
}

Subprocess::EnvironmentMap HostSubprocessLauncher::processEnvironment() {
  Subprocess::EnvironmentMap environment;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    const auto equals = text.find('=');
    if (equals != std::string_view::npos) {
      // Splits at the first equals sign, so "A=b=c" gives the name "A" and the value "b=c".
      // Entries without one are skipped, and for a repeated name the first entry stays.
      environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
  }
  return environment;
}

}  // namespace vn
