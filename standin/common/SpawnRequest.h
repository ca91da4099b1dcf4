// A process to start inside a device, as the simulator framework's spawn options describe it:
// argv, exactly its environment, its standard output and error. Checked once when it is read
// (from the options, or from a control message), so a malformed request spawns nothing.
//
// As a control message:
//   spawn  "path", "arguments" [text], "environment" {text: text}, "stdout"? fd, "stderr"? fd
//          -> "pid"; later, on the same connection, the message
//   terminated  "pid", "status" (the raw wait status)
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vnp/cf/Value.h"
#include "vnp/xpc/Object.h"

namespace vnsim {

class SpawnRequest {
 public:
  inline static const char* const kSpawnCommand = "spawn";
  inline static const char* const kTerminatedCommand = "terminated";
  inline static const char* const kPathKey = "path";
  inline static const char* const kArgumentsKey = "arguments";
  inline static const char* const kEnvironmentKey = "environment";
  inline static const char* const kStandardOutputKey = "stdout";
  inline static const char* const kStandardErrorKey = "stderr";
  inline static const char* const kStandaloneKey = "standalone";
  inline static const char* const kPidKey = "pid";
  inline static const char* const kStatusKey = "status";

  // From the framework's spawn options; absent and a reason when they are malformed. The
  // descriptors stay the caller's.
  static std::optional<SpawnRequest> fromOptions(const std::string& path, const vnp::cf::Dict& options,
                                                 std::string* error);
  // From a control message; the request keeps the message's descriptor objects (and so the
  // descriptors) until it is dropped.
  static std::optional<SpawnRequest> fromMessage(const vnp::xpc::Dictionary& message, std::string* error);
  // The control message asking the runtime to start it.
  std::shared_ptr<vnp::xpc::Dictionary> toMessage() const;

  // Starts it with its working directory at `directory`, standard input from /dev/null and no
  // other descriptor; in `processGroup` when given. A stand-in stub runs the program it names.
  // Gives the pid, or absent with errno set.
  std::optional<pid_t> spawn(const std::string& directory, std::optional<pid_t> processGroup) const;

  const std::string& path() const { return path_; }
  bool standalone() const { return standalone_; }
  const std::vector<std::string>& arguments() const { return arguments_; }
  const std::map<std::string, std::string>& environment() const { return environment_; }

 private:
  std::string path_;
  std::vector<std::string> arguments_;
  std::map<std::string, std::string> environment_;
  // Owned duplicates for a message, borrowed numbers for options.
  std::shared_ptr<vnp::xpc::Fd> standardOutputObject_;
  std::shared_ptr<vnp::xpc::Fd> standardErrorObject_;
  std::optional<int> standardOutput_;
  std::optional<int> standardError_;
  bool standalone_ = false;
};

}  // namespace vnsim
