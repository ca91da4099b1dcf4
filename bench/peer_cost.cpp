// What peers that never read cost a service: the resident set of a process serving an echo
// service while N and 4N peers send small requests with a reply flag and read nothing, and after
// they go, beside one ordinary peer that reads each reply; then a flood of peers that connect, send
// one garbage datagram and close, with the most descriptors the process held meanwhile. Medians of
// three rounds; nothing is asserted.
// Then the same shape on a booted device's runtime, whose listeners share one budget: four such
// peers on one of its services, and four on every one, with the runtime's resident set and the
// streaming tool's touch line to reply (p50, p99) while they are held, beside the quiet runtime.
// Then four processes that connect to the digitizer and close as fast as they can: the runtime's
// CPU a second of flood, the tool's frames a second and touch line to reply, beside the same
// boot's quiet figures; with VNSIM_BENCH_REFERENCE_BUILD=<another build folder> the same shape runs on
// that build's runtime and tool too, as the reference. `bench_peer_cost flood` runs only that shape.
// That part needs an ordinary user (the simulator framework refuses root):
// tests/run-unprivileged $PWD/build/bench/bench_peer_cost
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "bench/ServiceSocket.h"
#include "platform/linux/xpc/Wire.h"
#include "tests/support/Command.h"
#include "tests/support/DeviceSetFixture.h"
#include "tests/support/StreamingTool.h"
#include "vnp/posix/Descriptor.h"
#include "vnp/xpc/Connection.h"

namespace {

using namespace std::chrono_literals;
using namespace vnp::xpc;
using Clock = std::chrono::steady_clock;
using vn::bench::connectTo;
using vnp::posix::Descriptor;

constexpr int kRounds = 3;
constexpr int kN = 2;
constexpr auto kFloodTime = 5s;

double residentMiB() {
  std::ifstream statm("/proc/self/statm");
  double size = 0;
  double resident = 0;
  statm >> size >> resident;
  return resident * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

std::size_t descriptorLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

// The limit itself when the process has none left to look.
std::size_t openDescriptors() {
  std::error_code error;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error)) {
    ++count;
  }
  return error ? descriptorLimit() : count;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The echo service answers its value; of a device's services, the test control answers its state
// dump, the CoreDevice features a provider error, and the rest what they make of it.
wire::EncodedMessage request(std::uint64_t id) {
  auto body = Dictionary::create();
  body->set("value", Int64::create(static_cast<std::int64_t>(id)));
  body->set("command", String::create("dump"));
  return wire::encode({.id = id, .flags = wire::kExpectsReply}, body.get());
}

// Sends requests until the service has read none for `patience` (or `limit` passed); the replies
// stay unread.
void askAndNeverRead(int socket, Clock::duration patience = 500ms, Clock::duration limit = 8s) {
  ::fcntl(socket, F_SETFL, O_NONBLOCK);
  const auto until = Clock::now() + limit;
  auto lastSent = Clock::now();
  for (std::uint64_t id = 1; Clock::now() < until && Clock::now() - lastSent < patience;) {
    const auto encoded = request(id);
    if (::send(socket, encoded.bytes.data(), encoded.bytes.size(), MSG_NOSIGNAL) >= 0) {
      ++id;
      lastSent = Clock::now();
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) return;
    pollfd writable{socket, POLLOUT, 0};
    ::poll(&writable, 1, 20);
  }
}

// Asks and reads each reply, as many times as a never-reading peer gets to ask before it stalls.
void askAndRead(int socket, int count) {
  std::vector<std::uint8_t> buffer(wire::kMaxInlineSize);
  for (int id = 1; id <= count; ++id) {
    const auto encoded = request(static_cast<std::uint64_t>(id));
    if (::send(socket, encoded.bytes.data(), encoded.bytes.size(), MSG_NOSIGNAL) < 0) return;
    if (::recv(socket, buffer.data(), buffer.size(), 0) <= 0) return;
  }
}

class EchoService {
 public:
  explicit EchoService(std::string address) {
    listener_ = Listener::create(std::move(address), queue_, [this](std::shared_ptr<Connection> connection) {
      peers_.insert(connection);
      connection->setTargetQueue(queue_);
      std::weak_ptr<Connection> weak = connection;
      connection->setEventHandler([this, weak](const ObjectRef& event) {
        auto peer = weak.lock();
        if (!peer) return;
        if (event == Error::connectionInvalid()) peers_.erase(peer);  // it went: let it go
        auto reply = Dictionary::createReply(event);
        if (!reply) return;
        reply->set("echo", as<Dictionary>(event)->value("value"));
        peer->send(reply);
      });
      connection->resume();
    });
  }
  ~EchoService() {
    listener_->cancel();
    queue_.sync([this] { peers_.clear(); });
  }
  const std::string& address() const { return listener_->address(); }

 private:
  vnp::dispatch::DedicatedQueue queue_{"com.quorvel.bench.peer-cost"};
  std::unordered_set<std::shared_ptr<Connection>> peers_;  // touched on queue_ only
  std::shared_ptr<Listener> listener_;
};

// Each scenario runs in a child of its own, so none starts with what another left behind. Figures
// are MiB over the idle service: while the scenario holds, and once it is over.
struct Figures {
  double held = 0;
  double after = 0;
  double descriptors = 0;
};

Figures ordinaryPeer(EchoService& service, double idle) {
  auto socket = connectTo(service.address());
  askAndRead(socket.get(), 100'000);
  Figures figures{.held = residentMiB() - idle};
  socket = Descriptor();
  std::this_thread::sleep_for(700ms);
  figures.after = residentMiB() - idle;
  return figures;
}

Figures neverReading(EchoService& service, int peers, double idle) {
  std::vector<Descriptor> sockets;
  for (int i = 0; i < peers; ++i) sockets.push_back(connectTo(service.address()));
  std::vector<std::thread> askers;
  for (auto& socket : sockets) askers.emplace_back([fd = socket.get()] { askAndNeverRead(fd); });
  for (auto& asker : askers) asker.join();
  Figures figures{.held = residentMiB() - idle};
  sockets.clear();
  std::this_thread::sleep_for(700ms);
  figures.after = residentMiB() - idle;
  return figures;
}

// Connect, one garbage datagram, close, from two threads, while a third samples.
Figures flood(EchoService& service, double idle) {
  std::atomic<bool> flooding{true};
  Figures figures;
  std::thread sampler([&] {
    while (flooding) {
      figures.held = std::max(figures.held, residentMiB() - idle);
      figures.descriptors = std::max(figures.descriptors, static_cast<double>(openDescriptors()));
      std::this_thread::sleep_for(20ms);
    }
  });
  std::vector<std::thread> flooders;
  for (int i = 0; i < 2; ++i) {
    flooders.emplace_back([&] {
      const std::uint8_t garbage[] = {0xee};
      const auto until = Clock::now() + kFloodTime;
      while (Clock::now() < until) {
        auto socket = connectTo(service.address());
        if (socket) (void)::send(socket.get(), garbage, sizeof garbage, MSG_NOSIGNAL | MSG_DONTWAIT);
      }
    });
  }
  for (auto& flooder : flooders) flooder.join();
  std::this_thread::sleep_for(2s);
  flooding = false;
  sampler.join();
  figures.after = residentMiB() - idle;
  return figures;
}

template <typename Scenario>
Figures inChild(Scenario scenario) {
  int channel[2];
  if (::pipe(channel) != 0) std::abort();
  const pid_t child = ::fork();
  if (child == 0) {
    const std::string address = "vnsim-bench/" + std::to_string(::getpid()) + "/peer-cost";
    Figures figures;
    {
      EchoService service(address);
      std::this_thread::sleep_for(100ms);
      figures = scenario(service, residentMiB());
    }
    (void)!::write(channel[1], &figures, sizeof figures);
    std::_Exit(0);
  }
  ::close(channel[1]);
  Figures figures;
  if (::read(channel[0], &figures, sizeof figures) != sizeof figures) std::abort();
  ::close(channel[0]);
  ::waitpid(child, nullptr, 0);
  return figures;
}

// The runtime's resident set in MiB, from the process table.
double residentMiBOf(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024;
  }
  return 0;
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * values.size()))];
}

// Every service socket of the device's current boot.
std::vector<std::string> serviceSockets(const std::string& deviceDirectory) {
  std::ifstream record(deviceDirectory + "/runtime.namespace");
  std::string folder;
  std::getline(record, folder);
  std::vector<std::string> sockets;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    if (it->is_socket()) sockets.push_back(it->path());
  }
  std::sort(sockets.begin(), sockets.end());
  return sockets;
}

struct RuntimeFigures {
  double held = 0;   // the most over the quiet runtime while the peers ask and are held
  double after = 0;  // over the quiet runtime once they were dropped
  double p50 = 0;
  double p99 = 0;
  std::size_t touches = 0;
};

// Touch lines, each once the last was answered, for the time given: line to reply in ms.
std::vector<double> touchFor(vn::testing::StreamingTool& tool, Clock::duration time) {
  std::vector<double> replies;
  const auto until = Clock::now() + time;
  for (int round = 0; Clock::now() < until; ++round) {
    const std::string phase = round % 2 ? R"(,"p":"up")" : "";
    const auto start = Clock::now();
    tool.send(R"({"id":1,"c":"touch","x":100,"y":200)" + phase + "}");
    if (tool.nextLine() != "ack 1") break;
    replies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    std::this_thread::sleep_for(10ms);
  }
  return replies;
}

// Four never-reading peers on each socket, asking until held (a device's services answer slower
// than the echo service, and each peer is read again as its handlers catch up); touches meanwhile
// and until the runtime dropped them (a held peer goes after 10 s), sampling its resident set.
RuntimeFigures neverReadingOn(const std::vector<std::string>& sockets, int runtime, double quiet,
                              vn::testing::StreamingTool& tool) {
  RuntimeFigures figures;
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling) {
      figures.held = std::max(figures.held, residentMiBOf(runtime) - quiet);
      std::this_thread::sleep_for(50ms);
    }
  });
  std::vector<Descriptor> peers;
  for (const auto& socket : sockets) {
    for (int i = 0; i < 4; ++i) peers.push_back(connectTo(socket));
  }
  std::vector<std::thread> askers;
  for (auto& peer : peers) {
    if (peer) askers.emplace_back([fd = peer.get()] { askAndNeverRead(fd, 3s, 15s); });
  }
  const auto replies = touchFor(tool, 28s);
  for (auto& asker : askers) asker.join();
  sampling = false;
  sampler.join();
  peers.clear();
  std::this_thread::sleep_for(1s);
  figures.after = residentMiBOf(runtime) - quiet;
  figures.p50 = percentile(replies, 0.5);
  figures.p99 = percentile(replies, 0.99);
  figures.touches = replies.size();
  return figures;
}

int runtimeShapes() {
  vn::testing::DeviceSetFixture set;
  const std::string udid = set.create("bench phone", "iPhone 15", "iOS 18.2");
  set.boot(udid);
  const auto runtimes = set.liveRuntimes();
  const auto sockets = serviceSockets(set.path() + "/" + udid);
  vn::testing::StreamingTool tool({"--set", set.path(), "--udid", udid, "--fps", "30"});
  if (runtimes.size() != 1 || sockets.empty() || tool.nextLine(60s) != "ready") {
    std::fprintf(stderr, "the device or the tool did not start\n");
    return 1;
  }
  const int runtime = runtimes.front();
  std::this_thread::sleep_for(1s);
  const double quiet = residentMiBOf(runtime);
  const auto quietReplies = touchFor(tool, 5s);
  std::string digitizer = sockets.front();
  for (const auto& socket : sockets) {
    if (socket.ends_with("digitizer")) digitizer = socket;
  }
  const RuntimeFigures one = neverReadingOn({digitizer}, runtime, quiet, tool);
  const RuntimeFigures every = neverReadingOn(sockets, runtime, quiet, tool);

  std::printf("\nthe device's runtime, %.1f MiB quiet, %zu listeners; MiB over quiet, touch line to reply in ms\n",
              quiet, sockets.size());
  std::printf("%-46s %10s %10s %10s %10s %8s\n", "scenario", "held", "after", "p50", "p99", "touches");
  std::printf("%-46s %10s %10s %10.3f %10.3f %8zu\n", "reference: quiet", "-", "-", percentile(quietReplies, 0.5),
              percentile(quietReplies, 0.99), quietReplies.size());
  const auto row = [](const char* name, const RuntimeFigures& figures) {
    std::printf("%-46s %10.1f %10.1f %10.3f %10.3f %8zu\n", name, figures.held, figures.after, figures.p50, figures.p99,
                figures.touches);
  };
  row("4 never-reading peers on the digitizer", one);
  row("4 never-reading peers on every listener", every);
  return 0;
}

// The CPU seconds a process used so far, user and system.
double cpuSecondsOf(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto end = line.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream fields(line.substr(end + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::strtod(field.c_str(), nullptr);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct FloodFigures {
  double cpuPerSecond = 0;  // the runtime's CPU seconds a second
  double framesPerSecond = 0;
  double p99 = 0;  // touch line to reply, ms
};

// Touches for the time given while the tool streams: the runtime's CPU, the frames and the replies.
FloodFigures measureFor(vn::testing::StreamingTool& tool, int runtime, Clock::duration time) {
  const double cpu = cpuSecondsOf(runtime);
  const std::size_t frames = tool.frameCount();
  const auto start = Clock::now();
  const auto replies = touchFor(tool, time);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return {(cpuSecondsOf(runtime) - cpu) / seconds, static_cast<double>(tool.frameCount() - frames) / seconds,
          percentile(replies, 0.99)};
}

// Processes that connect to the address and close, as fast as the service lets them, until killed.
std::vector<pid_t> startFlooders(const std::string& address, int count) {
  std::vector<pid_t> flooders;
  for (int i = 0; i < count; ++i) {
    const pid_t flooder = ::fork();
    if (flooder == 0) {
      for (;;) (void)connectTo(address);
    }
    flooders.push_back(flooder);
  }
  return flooders;
}

void stopFlooders(const std::vector<pid_t>& flooders) {
  for (const pid_t flooder : flooders) ::kill(flooder, SIGKILL);
  for (const pid_t flooder : flooders) ::waitpid(flooder, nullptr, 0);
}

constexpr int kFloodRounds = 3;
constexpr auto kFloodShapeTime = 8s;

// Quiet and flooded in turn on one boot of the build's runtime and tool; medians of the rounds.
bool floodShape(const std::string& build, FloodFigures& quiet, FloodFigures& flooded) {
  vn::testing::DeviceSetFixture set;
  const std::string vnsim = build + "/standin/tools/vnsim";
  auto created = vn::testing::runCommand({vnsim, "create", set.path(), "flood phone", "iPhone 15", "iOS 18.2"});
  std::string udid = created.output.substr(0, created.output.find_first_of(" \n"));
  if (created.status != 0 || vn::testing::runCommand({vnsim, "boot", set.path(), udid}).status != 0) return false;
  const auto runtimes = set.liveRuntimes();
  const auto sockets = serviceSockets(set.path() + "/" + udid);
  vn::testing::StreamingTool tool({"--set", set.path(), "--udid", udid, "--fps", "30"},
                                  {.program = build + "/frontend/vnsim-stream"});
  if (runtimes.size() != 1 || sockets.empty() || tool.nextLine(60s) != "ready") return false;
  std::string digitizer = sockets.front();
  for (const auto& socket : sockets) {
    if (socket.ends_with("digitizer")) digitizer = socket;
  }
  std::this_thread::sleep_for(1s);
  std::vector<FloodFigures> quietRounds;
  std::vector<FloodFigures> floodRounds;
  for (int round = 0; round < kFloodRounds; ++round) {
    quietRounds.push_back(measureFor(tool, runtimes.front(), kFloodShapeTime));
    const auto flooders = startFlooders(digitizer, 4);
    floodRounds.push_back(measureFor(tool, runtimes.front(), kFloodShapeTime));
    stopFlooders(flooders);
    std::this_thread::sleep_for(2s);  // what the backlog still holds is taken
  }
  const auto medianOf = [](const std::vector<FloodFigures>& rounds, double FloodFigures::*field) {
    std::vector<double> values;
    for (const auto& figures : rounds) values.push_back(figures.*field);
    return median(values);
  };
  for (auto field : {&FloodFigures::cpuPerSecond, &FloodFigures::framesPerSecond, &FloodFigures::p99}) {
    quiet.*field = medianOf(quietRounds, field);
    flooded.*field = medianOf(floodRounds, field);
  }
  // The build's own tool ends the runtime it booted, whichever build that is.
  vn::testing::runCommand({vnsim, "reap", set.path()});
  return true;
}

int floodShapes() {
  const std::string vnsim = vn::testing::DeviceSetFixture::vnsimPath();
  const std::string thisBuild = vnsim.substr(0, vnsim.rfind("/standin/tools/vnsim"));
  std::vector<std::pair<std::string, std::string>> builds = {{"this build", thisBuild}};
  if (const char* reference = std::getenv("VNSIM_BENCH_REFERENCE_BUILD")) builds.emplace_back("reference", reference);
  std::printf(
      "\nfour processes connecting to the digitizer and closing, %d rounds of %.0f s quiet then flooded, "
      "medians\n",
      kFloodRounds, std::chrono::duration<double>(kFloodShapeTime).count());
  std::printf("%-12s %-8s %14s %12s %12s\n", "build", "shape", "runtime CPU/s", "frames/s", "reply p99");
  for (const auto& [name, build] : builds) {
    FloodFigures quiet;
    FloodFigures flooded;
    if (!floodShape(build, quiet, flooded)) {
      std::fprintf(stderr, "the device or the tool of %s did not start\n", build.c_str());
      return 1;
    }
    std::printf("%-12s %-8s %14.3f %12.1f %12.3f\n", name.c_str(), "quiet", quiet.cpuPerSecond, quiet.framesPerSecond,
                quiet.p99);
    std::printf("%-12s %-8s %14.3f %12.1f %12.3f\n", name.c_str(), "flood", flooded.cpuPerSecond,
                flooded.framesPerSecond, flooded.p99);
    std::printf("%-12s %-8s %14.2f %12.2f %12.2f\n", name.c_str(), "ratio", flooded.cpuPerSecond / quiet.cpuPerSecond,
                flooded.framesPerSecond / quiet.framesPerSecond, flooded.p99 / quiet.p99);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "flood") return ::geteuid() == 0 ? 1 : floodShapes();
  struct Row {
    const char* name;
    std::vector<Figures> rounds;
  };
  std::vector<Row> rows = {{"reference: one ordinary peer, 100,000 asks", {}},
                           {"2 never-reading peers", {}},
                           {"8 never-reading peers", {}},
                           {"flood of connect, garbage, close for 5 s", {}}};
  for (int round = 0; round < kRounds; ++round) {
    rows[0].rounds.push_back(inChild([](EchoService& service, double idle) { return ordinaryPeer(service, idle); }));
    rows[1].rounds.push_back(
        inChild([](EchoService& service, double idle) { return neverReading(service, kN, idle); }));
    rows[2].rounds.push_back(
        inChild([](EchoService& service, double idle) { return neverReading(service, 4 * kN, idle); }));
    rows[3].rounds.push_back(inChild([](EchoService& service, double idle) { return flood(service, idle); }));
  }
  const auto medianOf = [](const Row& row, double Figures::*field) {
    std::vector<double> values;
    for (const auto& figures : row.rounds) values.push_back(figures.*field);
    return median(values);
  };
  std::printf("MiB over the idle service, medians of %d rounds (descriptor limit %zu)\n", kRounds, descriptorLimit());
  std::printf("%-46s %10s %10s %12s\n", "scenario", "held", "after", "descriptors");
  for (const auto& row : rows) {
    std::printf("%-46s %10.1f %10.1f", row.name, medianOf(row, &Figures::held), medianOf(row, &Figures::after));
    if (&row == &rows.back()) std::printf(" %12.0f", medianOf(row, &Figures::descriptors));
    std::printf("\n");
  }
  std::fflush(stdout);
  if (::geteuid() == 0) {
    std::printf("\nthe device's runtime: run as an ordinary user (tests/run-unprivileged) to measure it\n");
    return 0;
  }
  if (const int failed = runtimeShapes()) return failed;
  return floodShapes();
}
