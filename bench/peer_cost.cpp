// What peers that never read cost a service: the resident set of a process serving an echo
// service while N and 4N peers send small requests with a reply flag and read nothing, and after
// they go, beside one ordinary peer that reads each reply; then a flood of peers that connect, send
// one garbage datagram and close, with the most descriptors the process held meanwhile. Medians of
// three rounds; nothing is asserted.
#include <fcntl.h>
#include <poll.h>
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
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "bench/ServiceSocket.h"
#include "platform/linux/xpc/Wire.h"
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

wire::EncodedMessage request(std::uint64_t id) {
  auto body = Dictionary::create();
  body->set("value", Int64::create(static_cast<std::int64_t>(id)));
  return wire::encode({.id = id, .flags = wire::kExpectsReply}, body.get());
}

// Sends requests until the service has read none for a while (or 8 s passed); the replies stay unread.
void askAndNeverRead(int socket) {
  ::fcntl(socket, F_SETFL, O_NONBLOCK);
  const auto until = Clock::now() + 8s;
  auto lastSent = Clock::now();
  for (std::uint64_t id = 1; Clock::now() < until && Clock::now() - lastSent < 500ms;) {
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
  for (auto& socket : sockets) askers.emplace_back(askAndNeverRead, socket.get());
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

}  // namespace

int main() {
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
  return 0;
}
