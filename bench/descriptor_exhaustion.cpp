// A device service whose process has run out of descriptors while a client waits to be accepted:
// the CPU the process burns per second of wall time, beside two references measured in the same
// run (the listener idle, and one thread spinning, which is what an accept loop that re-arms at
// once costs), and how long the waiting client takes to be served once descriptors are free
// again. Medians of several rounds; nothing is asserted.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/ServiceSocket.h"
#include "vnp/posix/Descriptor.h"
#include "vnp/xpc/Connection.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using vn::bench::connectTo;
using vnp::posix::Descriptor;

constexpr int kRounds = 5;
constexpr auto kWindow = 500ms;

double processCPUSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU seconds the process used per second of a window in which nothing is asked of it.
double cpuPerSecondOver(std::chrono::milliseconds window) {
  const double before = processCPUSeconds();
  std::this_thread::sleep_for(window);
  return (processCPUSeconds() - before) / (static_cast<double>(window.count()) / 1000.0);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  const std::string address = "vnsim-bench/" + std::to_string(::getpid()) + "/exhaustion";
  std::atomic<int> accepted{0};
  std::vector<std::shared_ptr<vnp::xpc::Connection>> peers;  // touched on the queue only
  vnp::dispatch::DedicatedQueue queue("com.quorvel.bench.exhaustion");
  auto listener = vnp::xpc::Listener::create(address, queue, [&](std::shared_ptr<vnp::xpc::Connection> connection) {
    peers.push_back(connection);
    ++accepted;
  });

  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  const rlimit original = limit;
  limit.rlim_cur = 256;
  ::setrlimit(RLIMIT_NOFILE, &limit);

  std::vector<double> idle, spinning, exhausted, recovery;
  for (int round = 0; round < kRounds; ++round) {
    idle.push_back(cpuPerSecondOver(kWindow));
    std::atomic<bool> stop{false};
    std::thread spinner([&] {
      while (!stop.load(std::memory_order_relaxed)) {
      }
    });
    spinning.push_back(cpuPerSecondOver(kWindow));
    stop = true;
    spinner.join();

    // Every descriptor taken but one, which a client uses to wait in the listener's backlog.
    std::vector<Descriptor> filler;
    for (Descriptor spare; (spare = Descriptor(::open("/dev/null", O_RDONLY | O_CLOEXEC)));) {
      filler.push_back(std::move(spare));
    }
    filler.pop_back();
    const int before = accepted.load();
    Descriptor client = connectTo(address);
    if (!client) {
      std::fprintf(stderr, "could not connect a client: %s\n", std::strerror(errno));
      return 1;
    }
    exhausted.push_back(cpuPerSecondOver(kWindow));

    const auto freed = Clock::now();
    filler.clear();
    while (accepted.load() == before && Clock::now() - freed < 10s) std::this_thread::sleep_for(1ms);
    recovery.push_back(std::chrono::duration<double, std::milli>(Clock::now() - freed).count());
    queue.sync([&] { peers.clear(); });
  }
  ::setrlimit(RLIMIT_NOFILE, &original);
  listener->cancel();

  const double spin = median(spinning);
  const double measured = median(exhausted);
  std::printf("%-50s %10s\n", "measurement (median of 5 rounds)", "value");
  std::printf("%-50s %10.4f\n", "reference: CPU s per s, listener idle", median(idle));
  std::printf("%-50s %10.4f\n", "reference: CPU s per s, one thread spinning", spin);
  std::printf("%-50s %10.4f\n", "CPU s per s, out of descriptors, client waiting", measured);
  std::printf("%-50s %10.3f\n", "ratio out of descriptors / spinning", spin > 0 ? measured / spin : 0.0);
  std::printf("%-48s %10.1f\n", "ms until the waiting client is accepted", median(recovery));
  return 0;
}
