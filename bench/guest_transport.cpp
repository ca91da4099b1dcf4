// What the persistent guest saves: a ping round trip on a held connection to `vnsim-guest serve`
// (run as a host child), beside the same ping as a one-shot `vnsim-guest rpc` run and a bare framed
// echo over a Unix socket in this process, all measured in the same run.
//
// The one-shot run is spawned directly and its reply read from a pipe: the least any one-shot road
// can cost, so the ratio against it is not flattered.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>

#include "SimulatorIPC/IPCSocket.h"
#include "VnControlCore/Subprocess/SubprocessLaunch.h"
#include "VnSimulatorBridgeProtocol/BridgeRequest.h"
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeConnection.h"
#include "bench/MedianReporter.h"
#include "tests/support/GuestFixture.h"
#include "tests/support/RunTask.h"
#include "tests/support/ScratchDirectory.h"

extern char** environ;

namespace {

using vn::testing::GuestFixture;
using vn::testing::runTask;

std::string guestPath() { return GuestFixture::resourcesDirectory() + "/SimulatorFrameworkBridge-iOS"; }

const vn::BridgeRequest& pingRequest() {
  static const vn::BridgeRequest request(vn::BridgeCommand::ping(), "bench-ping");
  return request;
}

// The guest's working folder stands for its device's data folder (faults, journal).
vn::testing::ScratchDirectory& folder() {
  static vn::testing::ScratchDirectory scratch{"guestbench"};
  return scratch;
}

void BM_BareFramedEcho(benchmark::State& state) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    state.SkipWithError("no socket pair");
    return;
  }
  std::thread echo([fd = ends[1]] {
    try {
      for (;;) vn::IPCSocket::writeFrame(fd, vn::IPCSocket::readFrame(fd));
    } catch (...) {
    }
  });
  const vn::Bytes request = pingRequest().encoded();
  for (auto _ : state) {
    vn::IPCSocket::writeFrame(ends[0], request);
    benchmark::DoNotOptimize(vn::IPCSocket::readFrame(ends[0]));
  }
  ::shutdown(ends[0], SHUT_RDWR);
  echo.join();
  ::close(ends[0]);
  ::close(ends[1]);
}
BENCHMARK(BM_BareFramedEcho)->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime();

// A serving guest of this run's own, and a connection to it.
struct ServingGuest {
  ServingGuest() {
    const std::string socket = folder().path() + "/guest.sock";
    guest = runTask(vn::launch(vn::Subprocess{"/bin/sh",
                                              {"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", folder().path(),
                                               guestPath(), "serve", socket, "--idle-timeout", "600"}},
                               std::make_shared<vn::HostSubprocessLauncher>(), vn::Subprocess::Output<>::nullDevice(),
                               vn::Subprocess::Output<>::nullDevice(), vn::Subprocess::Input::closed(), nullptr));
    auto descriptor = runTask(vn::SimulatorFrameworkBridgeConnection::connect(
        socket, 10, *guest, vn::BridgeServiceScope::exclusive, vn::SimulatorFrameworkBridgeConnection::attemptConnect));
    connection = std::make_shared<vn::SimulatorFrameworkBridgeConnection>(
        std::move(descriptor), vn::BridgeGuestOwnership::privateToThisHost(*guest));
  }
  ~ServingGuest() { runTask(guest->terminate(SIGKILL, 1)); }
  std::optional<vn::RunningSubprocess> guest;
  std::shared_ptr<vn::SimulatorFrameworkBridgeConnection> connection;
};

void BM_HeldConnectionPing(benchmark::State& state) {
  ServingGuest serving;
  const vn::Bytes request = pingRequest().encoded();
  for (auto _ : state) {
    const auto reply = vn::BridgeResponse::decode(runTask(serving.connection->roundTrip(request, 5)), pingRequest());
    if (reply.result().exitCode() != 0) {
      state.SkipWithError("the held guest did not answer the ping");
      break;
    }
  }
}
BENCHMARK(BM_HeldConnectionPing)->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime();

// The same pings awaited one after another inside one task, as the library's own callers do: no
// hop from this thread to the pool and back per ping, so what is left is the library's road.
constexpr int pingsPerTask = 50;

vn::Task<void> pingInTurn(std::shared_ptr<vn::SimulatorFrameworkBridgeConnection> connection, vn::Bytes request,
                          int count) {
  for (int ping = 0; ping < count; ++ping) {
    const vn::Bytes reply = co_await connection->roundTrip(request, 5);
    if (vn::BridgeResponse::decode(reply, pingRequest()).result().exitCode() != 0) {
      throw std::runtime_error("the held guest did not answer the ping");
    }
  }
}

void BM_HeldConnectionPingsInATask(benchmark::State& state) {
  ServingGuest serving;
  const vn::Bytes request = pingRequest().encoded();
  for (auto _ : state) runTask(pingInTurn(serving.connection, request, pingsPerTask));
}
BENCHMARK(BM_HeldConnectionPingsInATask)->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime();

// The guest's own share: the same frames written and read on the held socket without the library.
void BM_RawFramesToTheServingGuest(benchmark::State& state) {
  ServingGuest serving;
  const vn::Bytes request = pingRequest().encoded();
  for (auto _ : state) {
    vn::IPCSocket::writeFrame(serving.connection->fileDescriptor(), request);
    benchmark::DoNotOptimize(vn::IPCSocket::readFrame(serving.connection->fileDescriptor()));
  }
}
BENCHMARK(BM_RawFramesToTheServingGuest)->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime();

void BM_OneShotRpcPing(benchmark::State& state) {
  const auto arguments = pingRequest().arguments();
  const std::string executable = guestPath();
  std::vector<char*> argv{const_cast<char*>(executable.c_str())};
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  for (auto _ : state) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
      state.SkipWithError("no pipe");
      break;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = 0;
    const int failure = posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string reply;
    char buffer[4096];
    for (ssize_t count; failure == 0 && (count = ::read(out[0], buffer, sizeof buffer)) > 0;)
      reply.append(buffer, count);
    ::close(out[0]);
    int status = 0;
    if (failure != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
        reply.empty()) {
      state.SkipWithError("the one-shot guest did not answer the ping");
      break;
    }
  }
}
BENCHMARK(BM_OneShotRpcPing)->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The one-shot guest reads its faults from its working folder: give it the same empty one.
  if (::chdir(folder().path().c_str()) != 0) return 1;
  vn::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double held = reporter.realMicroseconds["BM_HeldConnectionPing"];
  const double oneShot = reporter.realMicroseconds["BM_OneShotRpcPing"];
  const double echo = reporter.realMicroseconds["BM_BareFramedEcho"];
  const double raw = reporter.realMicroseconds["BM_RawFramesToTheServingGuest"];
  const double inTask = reporter.realMicroseconds["BM_HeldConnectionPingsInATask"] / pingsPerTask;
  std::printf(
      "\nmedians: held ping %.1f us (raw frames to the same guest %.1f us), one-shot rpc ping %.1f us, "
      "bare framed echo %.1f us\n",
      held, raw, oneShot, echo);
  std::printf("held / one-shot %.3f (goal <= 0.1), held / bare echo %.2f (goal <= 5)\n",
              oneShot > 0 ? held / oneShot : 0.0, echo > 0 ? held / echo : 0.0);
  std::printf("held ping awaited inside a task %.1f us: / bare echo %.2f, / raw frames %.2f\n", inTask,
              echo > 0 ? inTask / echo : 0.0, raw > 0 ? inTask / raw : 0.0);
  benchmark::Shutdown();
  return 0;
}
