// The daemons launchd keeps. locationd owns the location clients list: it reads it when it starts
// and writes its copy back when it is stopped, so an edit made while it runs is lost. A list it
// cannot read ends it at once, the list left as it is.
#include <signal.h>

#include <filesystem>
#include <string>

#include "standin/tools/simtools/SimTools.h"
#include "vnp/fnd/PropertyList.h"

namespace vnsim::simtools {

namespace {

// Waits for SIGTERM (or SIGINT).
void waitForTermination() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  int received = 0;
  sigwait(&signals, &received);
}

}  // namespace

int locationd() {
  const std::string clients = "Library/Caches/locationd/clients.plist";
  const auto copy = readStore("locationd", clients);
  if (!copy) return 1;
  waitForTermination();
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(clients).parent_path(), ignored);
  return vnp::fnd::writePropertyListToFile(*copy, clients, vnp::fnd::PropertyListFormat::xml) ? 0 : 1;
}

int processGroupKeeper() {
  // Started with these signals blocked. SIGUSR1: the runtime died, so its processes go too.
  sigset_t awaited;
  sigemptyset(&awaited);
  for (int signal : {SIGUSR1, SIGTERM, SIGINT, SIGHUP}) sigaddset(&awaited, signal);
  sigprocmask(SIG_BLOCK, &awaited, nullptr);
  int received = 0;
  sigwait(&awaited, &received);
  if (received == SIGUSR1) killpg(0, SIGKILL);
  return 0;
}

int backboardd() {
  waitForTermination();
  return 0;
}

}  // namespace vnsim::simtools
