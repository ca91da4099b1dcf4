// The system log: entries of a subsystem and a category, each of one type, stored unredacted
// (the "%{public}s" form). Writing an entry never fails and never waits for a slow reader.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace vnp::oslog {

enum class Type { defaultType, info, debug, error };

// A handle for one subsystem and category. Shared, immutable and usable from any thread.
class Client {
 public:
  virtual ~Client();

  virtual const std::string& subsystem() const = 0;
  virtual const std::string& category() const = 0;

  // Emits one entry with the message as its only, public argument.
  virtual void log(Type type, std::string_view message) const = 0;

  // A handle of the same log for another subsystem and category.
  virtual std::shared_ptr<const Client> create(const std::string& subsystem, const std::string& category) const = 0;
};

using ClientRef = std::shared_ptr<const Client>;

// A handle of the system log.
//
// On Linux an entry goes to the syslog socket (facility user, sent without waiting: an entry is
// dropped rather than block when the log daemon is absent or behind). When the environment holds
// VNSIM_OSLOG_FILE, the entry is also appended to that file; when it holds OS_ACTIVITY_DT_MODE or
// ACTIVITY_LOG_STDERR, it is also written to standard error (dropped when standard error cannot
// take it at once). The environment is read at each entry. The file and standard error receive
// "<yyyy-MM-dd HH:mm:ss.SSSSSS+ZZZZ> <process>[<pid>:<thread>] <Type> [<subsystem>:<category>] <message>"
// and a line feed, in one write.
ClientRef create(const std::string& subsystem, const std::string& category);

// "Default", "Info", "Debug" or "Error".
std::string_view typeName(Type type);

}  // namespace vnp::oslog
