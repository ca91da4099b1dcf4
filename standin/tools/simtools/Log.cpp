// The runtime's log tool over the device's log store (data/var/log/system.log, relative to the
// working directory, the device's data folder): show prints it, stream prints what is appended
// after its start until SIGTERM, stats counts its lines, erase empties it; collect and config do
// next to nothing. Lines are passed on as they are.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "standin/tools/simtools/SimTools.h"

namespace vnsim::simtools {

namespace {

constexpr const char* kStore = "var/log/system.log";

volatile sig_atomic_t stopped = 0;

void stop(int) { stopped = 1; }

std::string contents() {
  std::ifstream store(kStore, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(store), {});
}

void write(const std::string& bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::write(STDOUT_FILENO, bytes.data() + written, bytes.size() - written);
    if (count <= 0) return;
    written += static_cast<std::size_t>(count);
  }
}

int stream() {
  struct sigaction action {};
  action.sa_handler = stop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  std::size_t seen = contents().size();
  while (!stopped) {
    const std::string now = contents();
    // An erased store starts again from its beginning.
    if (now.size() < seen) seen = 0;
    if (now.size() > seen) write(now.substr(seen));
    seen = now.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

}  // namespace

int log(const std::vector<std::string>& arguments) {
  const std::string command = arguments.empty() ? "stream" : arguments.front();
  // Options the store has no use for are taken and ignored; any other one is refused.
  const std::vector<std::string> known = {"--style", "--predicate", "--level", "--last", "--info", "--debug"};
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (!arguments[i].starts_with("--") || std::find(known.begin(), known.end(), arguments[i]) != known.end()) continue;
    std::fprintf(stderr, "log: unknown option \"%s\"\n", arguments[i].c_str());
    return 64;
  }
  if (command == "show") {
    write(contents());
  } else if (command == "stream") {
    return stream();
  } else if (command == "stats") {
    const std::string all = contents();
    std::size_t lines = 0;
    for (char c : all) lines += c == '\n';
    write("lines: " + std::to_string(lines) + "\n");
  } else if (command == "erase") {
    std::ofstream(kStore, std::ios::trunc);
  } else if (command == "collect" || command == "config") {
    write(command + ": nothing to do\n");
  } else {
    std::fprintf(stderr, "log: unknown command \"%s\"\n", command.c_str());
    return 64;
  }
  return 0;
}

}  // namespace vnsim::simtools
