/*
 * Sends each log entry to the syslog socket and, when environment variables ask for it, also to a
 * file and to standard error. create makes a SystemClient, whose log sends the datagram first and
 * formats the longer file entry only if one of the other outputs wants it. Delivery is best
 * effort: an entry that can't be written is dropped or cut short, and the caller isn't told.
 */
#include "vnp/oslog/OSLog.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vnp/posix/Descriptor.h"

namespace vnp::oslog {

Client::~Client() = default;

std::string_view typeName(Type type) {
  switch (type) {
    case Type::defaultType:
      return "Default";
    case Type::info:
      return "Info";
    case Type::debug:
      return "Debug";
    case Type::error:
      return "Error";
  }
  return "Default";
}

namespace {

int syslogSeverity(Type type) {
  switch (type) {
    case Type::defaultType:
      return LOG_NOTICE;
    case Type::info:
      return LOG_INFO;
    case Type::debug:
      return LOG_DEBUG;
    case Type::error:
      return LOG_ERR;
  }
  // Reached only by a value outside the enumerators, which is then logged as the default type.
  return LOG_NOTICE;
}

std::string localTime(const timespec& now, const char* format) {
  tm parts{};
  localtime_r(&now.tv_sec, &parts);
  char text[64];
  std::size_t length = std::strftime(text, sizeof text, format, &parts);
  // strftime returns 0 when the text doesn't fit, which gives an empty string here.
  return std::string(text, length);
}

std::string fileEntry(Type type, const std::string& subsystem, const std::string& category, std::string_view message) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // Exactly enough for a dot, six digits and the terminator: 123456789 ns becomes ".123456".
  char micros[8];
  std::snprintf(micros, sizeof micros, ".%06ld", now.tv_nsec / 1000);
  // The zone is formatted on its own because the microseconds go between the seconds and the zone,
  // and strftime has no conversion for them. Both calls use the same instant.
  std::string entry = localTime(now, "%Y-%m-%d %H:%M:%S") + micros + localTime(now, "%z");
  entry += ' ';
  entry += program_invocation_short_name;
  entry += '[' + std::to_string(getpid()) + ':' + std::to_string(gettid()) + "] ";
  entry += typeName(type);
  entry += " [" + subsystem + ':' + category + "] ";
  entry += message;
  entry += '\n';
  return entry;
}

// One unconnected datagram socket for the process; each entry names the daemon's socket, so a
// restarted daemon is found again without reconnecting.
int syslogSocket() {
  // Opened once, on first use. A failure is kept as well: the descriptor stays -1 and later
  // entries skip syslog.
  static const int socketDescriptor = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return socketDescriptor;
}

// The datagram syslog(3) would send, sent without waiting: syslog(3) itself blocks while the
// daemon's queue is full.
void sendToSyslog(Type type, const std::string& subsystem, const std::string& category, std::string_view message) {
  int descriptor = syslogSocket();
  if (descriptor < 0) return;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // The number in angle brackets is facility and severity together: LOG_USER is 8 and LOG_ERR is
  // 3, so an error starts with "<11>".
  std::string datagram = '<' + std::to_string(LOG_USER | syslogSeverity(type)) + '>' + localTime(now, "%h %e %T") +
                         ' ' + program_invocation_short_name + '[' + std::to_string(getpid()) + "]: [" + subsystem +
                         ':' + category + "] ";
  datagram += message;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "/dev/log");
  // Only an interrupted call is repeated. A full queue or an absent daemon ends the loop, and the
  // entry is lost to syslog.
  while (::sendto(descriptor, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                  reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0 &&
         errno == EINTR) {
  }
}

// Writes the whole text unless the descriptor fails or would make the caller wait.
void writeWithoutWaiting(int descriptor, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t count = ::write(descriptor, text.data() + written, text.size() - written);
    // A short write goes on from the first unwritten byte.
    if (count > 0) {
      written += static_cast<std::size_t>(count);
    } else if (count < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

void appendToFile(const char* path, const std::string& entry) {
  // O_APPEND places each write at the current end, so several processes can share the file without
  // overwriting one another. Opening it for each entry means that a file moved away or deleted is
  // created anew by the next one.
  const posix::Descriptor descriptor(::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!descriptor) return;
  writeWithoutWaiting(descriptor.get(), entry);
}

void mirrorToStandardError(const std::string& entry) {
  pollfd ready{.fd = STDERR_FILENO, .events = POLLOUT, .revents = 0};
  // A timeout of zero only asks whether there is room now; if standard error is a full pipe, the
  // entry is skipped.
  if (::poll(&ready, 1, 0) != 1 || (ready.revents & POLLOUT) == 0) return;
  writeWithoutWaiting(STDERR_FILENO, entry);
}

class SystemClient final : public Client {
 public:
  SystemClient(std::string subsystem, std::string category)
      : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

  const std::string& subsystem() const override { return subsystem_; }
  const std::string& category() const override { return category_; }

  void log(Type type, std::string_view message) const override {
    sendToSyslog(type, subsystem_, category_, message);
    // The environment is read on each call, so a change applies from the next entry. An empty file
    // name counts as unset, while the two mirror variables count as soon as they exist, even when
    // empty.
    const char* file = std::getenv("VNSIM_OSLOG_FILE");
    bool mirror = std::getenv("OS_ACTIVITY_DT_MODE") != nullptr || std::getenv("ACTIVITY_LOG_STDERR") != nullptr;
    if ((file == nullptr || *file == '\0') && !mirror) return;
    std::string entry = fileEntry(type, subsystem_, category_, message);
    if (file != nullptr && *file != '\0') appendToFile(file, entry);
    if (mirror) mirrorToStandardError(entry);
  }

  ClientRef create(const std::string& subsystem, const std::string& category) const override {
    // The qualifier is needed: a plain create would find this member function first and call
    // itself without end.
    return oslog::create(subsystem, category);
  }

 private:
  std::string subsystem_;
  std::string category_;
};

}  // namespace

ClientRef create(const std::string& subsystem, const std::string& category) {
  return std::make_shared<SystemClient>(subsystem, category);
}

}  // namespace vnp::oslog
