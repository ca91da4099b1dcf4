// vnsim-debugserver: the stand-in of the toolchain's debug server. Started as
// "vnsim-debugserver 127.0.0.1:<port> --attach <pid>", it seizes the process with ptrace (so the
// process table shows a debugger), listens on the loopback address only, accepts one client and
// speaks a subset of the gdb remote protocol: qSupported, ? (stop reply), c (resume, staying
// attached), D (detach and exit), k (kill the process and exit), an empty reply to anything else.
// A closed connection or SIGTERM detaches and ends the server. Progress lines go to standard
// output; a failed attach or bind gives a message and exit status 1.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "standin/common/GdbRemoteReader.h"
#include "vnp/posix/Descriptor.h"
#include "vnp/posix/Socket.h"

namespace {

int signalPipe[2] = {-1, -1};

void onTerminate(int) {
  const char byte = 't';
  (void)!::write(signalPipe[1], &byte, 1);
}

void say(const std::string& line) {
  std::printf("debugserver: %s\n", line.c_str());
  std::fflush(stdout);
}

[[noreturn]] void fail(const std::string& line) {
  std::fprintf(stderr, "debugserver: %s\n", line.c_str());
  std::exit(1);
}

std::optional<long> number(const std::string& text, long low, long high) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const long value = std::strtol(text.c_str(), nullptr, 10);
  if (value < low || value > high) return std::nullopt;
  return value;
}

class Session {
 public:
  explicit Session(pid_t pid) : pid_(pid) {}

  // Tends the tracee's stops: signals pass through once it runs; its end ends the session.
  bool serviceStops() {
    for (;;) {
      int status = 0;
      const pid_t changed = ::waitpid(pid_, &status, WNOHANG | __WALL);
      if (changed <= 0) return true;
      if (WIFEXITED(status) || WIFSIGNALED(status)) {
        say("process " + std::to_string(pid_) + " ended");
        return false;
      }
      if (!WIFSTOPPED(status)) continue;
      stoppedInTrace_ = true;
      const bool groupStop = (status >> 16) == PTRACE_EVENT_STOP;
      const int signal = WSTOPSIG(status);
      if (!running_) continue;
      ::ptrace(PTRACE_CONT, pid_, nullptr, groupStop ? 0 : signal);
      stoppedInTrace_ = false;
    }
  }

  void resume() {
    running_ = true;
    if (stoppedInTrace_) ::ptrace(PTRACE_CONT, pid_, nullptr, 0);
    stoppedInTrace_ = false;
    ::kill(pid_, SIGCONT);
    say("resumed process " + std::to_string(pid_));
  }

  void detach() {
    if (!stoppedInTrace_) {
      ::ptrace(PTRACE_INTERRUPT, pid_, nullptr, nullptr);
      int status = 0;
      ::waitpid(pid_, &status, __WALL);
    }
    ::ptrace(PTRACE_DETACH, pid_, nullptr, 0);
    ::kill(pid_, SIGCONT);
    say("detached from process " + std::to_string(pid_));
  }

  void killProcess() {
    ::kill(pid_, SIGKILL);
    say("killed process " + std::to_string(pid_));
  }

 private:
  const pid_t pid_;
  bool running_ = false;
  bool stoppedInTrace_ = false;
};

// A client gone mid-reply is noticed by the next read.
void sendAll(int socket, const std::string& bytes) {
  [[maybe_unused]] const int failure = vnp::posix::sendCompletely(socket, bytes.data(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::string(argv[2]) != "--attach") fail("usage: vnsim-debugserver 127.0.0.1:<port> --attach <pid>");
  const std::string address = argv[1];
  const auto colon = address.rfind(':');
  const auto port = colon == std::string::npos ? std::nullopt : number(address.substr(colon + 1), 1, 65535);
  const auto pid = number(argv[3], 1, 0x3fffffff);
  if (!port || !pid) fail("usage: vnsim-debugserver 127.0.0.1:<port> --attach <pid>");

  if (::ptrace(PTRACE_SEIZE, static_cast<pid_t>(*pid), nullptr, nullptr) != 0) {
    fail("could not attach to process " + std::to_string(*pid) + ": " + std::strerror(errno));
  }
  say("attached to process " + std::to_string(*pid));
  Session session(static_cast<pid_t>(*pid));

  // Any local process can reach the port; it is bound to the loopback address only.
  vnp::posix::Descriptor listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int yes = 1;
  ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_port = htons(static_cast<std::uint16_t>(*port));
  bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!listener || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&bound), sizeof bound) != 0 ||
      ::listen(listener.get(), 1) != 0) {
    const int error = errno;
    session.detach();
    fail("could not listen on 127.0.0.1:" + std::to_string(*port) + ": " + std::strerror(error));
  }
  say("listening on 127.0.0.1:" + std::to_string(*port));

  auto pipe = vnp::posix::makePipe();
  if (!pipe) fail("could not make a pipe");
  // The signal handler writes to it for the life of the process.
  signalPipe[0] = pipe->readEnd.release();
  signalPipe[1] = pipe->writeEnd.release();
  struct sigaction action {};
  action.sa_handler = onTerminate;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);

  vnp::posix::Descriptor client;
  vnsim::GdbRemoteReader reader;
  for (;;) {
    pollfd watched[2] = {{client ? client.get() : listener.get(), POLLIN, 0}, {signalPipe[0], POLLIN, 0}};
    const int ready = ::poll(watched, 2, 50);
    if (!session.serviceStops()) return 0;
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    if (watched[1].revents) {
      say("terminated");
      break;
    }
    if (!watched[0].revents) continue;
    if (!client) {
      client.reset(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (client) {
        listener.reset();
        say("accepted a client");
      }
      continue;
    }
    char buffer[4096];
    const ssize_t count = ::recv(client.get(), buffer, sizeof buffer, 0);
    if (count <= 0) {
      say("the client closed the connection");
      break;
    }
    for (const auto& event : reader.feed(std::string_view(buffer, static_cast<std::size_t>(count)))) {
      using Kind = vnsim::GdbRemoteReader::Event::Kind;
      if (event.kind == Kind::badChecksum) sendAll(client.get(), "-");
      if (event.kind != Kind::packet) continue;
      sendAll(client.get(), "+");
      const std::string& packet = event.payload;
      if (packet.rfind("qSupported", 0) == 0) {
        sendAll(client.get(), vnsim::GdbRemoteReader::frame("PacketSize=10000"));
      } else if (packet == "?") {
        sendAll(client.get(), vnsim::GdbRemoteReader::frame("S13"));
      } else if (packet == "c") {
        session.resume();
        sendAll(client.get(), vnsim::GdbRemoteReader::frame("OK"));
      } else if (packet == "D") {
        sendAll(client.get(), vnsim::GdbRemoteReader::frame("OK"));
        session.detach();
        return 0;
      } else if (packet == "k") {
        session.killProcess();
        return 0;
      } else {
        sendAll(client.get(), vnsim::GdbRemoteReader::frame(""));
      }
    }
  }
  session.detach();
  return 0;
}
