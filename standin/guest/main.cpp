// vnsim-guest: the program the host runs inside a device to reach what only the device knows.
//
//   orientation get   {"orientation":<motion-state number 0-6>} of the device
//   privacy approve|revoke <bundle identifier> <services...>
//                     contacts, photos, camera, microphone; an unknown one exits 2
//   serve <path> --idle-timeout N [--exit-on-disconnect 1]
//                     listens on the socket and answers request frames (GuestServe.h)
//   rpc <json>        one BridgeRequest; prints one BridgeResponse with the same id and exits
//                     with the result's exit code. Undecodable JSON: the decoder's text on
//                     stderr, exit 2
//
// Tests steer it through data/.vnsim/guest-faults.json (see GuestFaults.h); every run leaves a
// line in data/.vnsim/guest-journal.jsonl.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "VnControlCore/Errors/Error.h"
#include "standin/guest/GuestFaults.h"
#include "standin/guest/GuestJournal.h"
#include "standin/guest/GuestRpc.h"
#include "standin/guest/GuestServe.h"
#include "standin/guest/GuestServices.h"

extern char** environ;

namespace {

constexpr int kUsage = 64;
constexpr int kBrokenFaults = 70;
constexpr int kUndecodable = 2;
constexpr const char* kFaultsPath = ".vnsim/guest-faults.json";
constexpr const char* kHangingPidPath = ".vnsim/guest-hanging.pid";

void print(FILE* stream, const std::string& text) { std::fwrite(text.data(), 1, text.size(), stream); }

int rpc(const std::string& json, const vnsim::guest::GuestFaults& faults) {
  vn::BridgeRequest request;
  try {
    request = vn::BridgeRequest::decode(vn::ByteView(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
  } catch (const vn::Error& error) {
    print(stderr, error.description() + "\n");
    return kUndecodable;
  } catch (const std::exception& error) {
    print(stderr, std::string(error.what()) + "\n");
    return kUndecodable;
  }
  const vnsim::guest::Reply reply = vnsim::guest::reply(request, faults);
  const std::string text = reply.text + "\n";
  print(stdout, text);
  return reply.exitCode;
}

int run(const std::vector<std::string>& arguments, const vnsim::guest::GuestFaults& faults) {
  if (arguments.size() == 2 && arguments[0] == "rpc") return rpc(arguments[1], faults);
  if (!arguments.empty() && arguments[0] == "serve") {
    std::string reason;
    const auto options = vnsim::guest::ServeOptions::parse(arguments, reason);
    if (!options) {
      print(stderr, "vnsim-guest: " + reason + "\n");
      return kUsage;
    }
    return vnsim::guest::serve(*options, faults);
  }
  if (arguments.size() == 2 && arguments[0] == "orientation" && arguments[1] == "get") {
    return vnsim::guest::printOrientation(faults);
  }
  if (!arguments.empty() && arguments[0] == "privacy") {
    return vnsim::guest::privacy(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
  }
  print(stderr, "usage: vnsim-guest rpc <json>\n");
  return kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const std::string mode = arguments.empty() ? "" : arguments[0];
  vnsim::guest::GuestFaults faults;
  std::string reason;
  int exitCode = 0;
  if (!vnsim::guest::GuestFaults::load(kFaultsPath, faults, reason)) {
    print(stderr, "vnsim-guest: " + std::string(kFaultsPath) + ": " + reason + "\n");
    exitCode = kBrokenFaults;
  } else {
    if (faults.stderrText) print(stderr, *faults.stderrText);
    // A serving guest hangs per reply instead.
    if (faults.hangMs && mode != "serve") {
      // Tests that give up on a hung guest look for this pid afterwards.
      std::ofstream(kHangingPidPath) << getpid() << "\n";
      std::this_thread::sleep_for(std::chrono::milliseconds(*faults.hangMs));
    }
    if (faults.emptyStdout) {
      print(stderr, faults.emptyStdout->stderrText);
      exitCode = faults.emptyStdout->exitCode;
    } else {
      // A serving guest may run for minutes; tests see its command line at once.
      if (mode == "serve") vnsim::guest::journalRun(mode, arguments, environ, std::nullopt);
      exitCode = run(arguments, faults);
    }
  }
  std::fflush(stdout);
  std::fflush(stderr);
  vnsim::guest::journalRun(mode, arguments, environ, exitCode);
  return exitCode;
}
