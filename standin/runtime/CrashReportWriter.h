// The host crash reporter's part in the stand-in: when a process of the device dies by a signal,
// a report of that death lands in $HOME/Library/Logs/DiagnosticReports, as JSON ("ips": a header
// line, then a pretty-printed body) or plain text ("crash"). Written from the formats alone.
//
// The device's reaper writes one for every in-simulator child that dies by a crash signal.
//
// Test control:
//   crash <name> [--signal SEGV|ABRT|BUS|ILL] [--format ips|crash] [--bundle <id>] [--slow-ms N]
//       forks a child that raises the signal, reaps it and writes its report; answers
//       {"pid": <child>, "path": <report>}. With --slow-ms the report is written in place, the
//       header and half the body before the answer and the rest after the pause; otherwise
//       atomically.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "standin/runtime/TestControlService.h"

namespace vnsim::runtime {

class CrashReportWriter {
 public:
  enum class Format { ips, crash };

  // What died, and how.
  struct CrashedProcess {
    std::string name;
    pid_t pid = 0;
    int signal = 0;
    std::optional<std::string> bundleIdentifier;
  };

  CrashReportWriter(std::string udid, std::string dataDirectory);

  // The signals the host's crash reporter writes reports for: SEGV, BUS, ILL and ABRT.
  static bool isCrashSignal(int signal);

  // Writes the report of the process; the report's path, or absent with the reason.
  std::optional<std::string> write(const CrashedProcess& process, Format format, int slowMilliseconds,
                                   std::string* error) const;
  // Forks a child named after the process that raises the signal, reaps it and writes its report.
  std::optional<std::pair<pid_t, std::string>> crash(const std::string& name, int signal, Format format,
                                                     const std::optional<std::string>& bundleIdentifier,
                                                     int slowMilliseconds, std::string* error) const;

  void registerCommands(TestControlService& control) const;

 private:
  std::string udid_;
  std::string dataDirectory_;
};

}  // namespace vnsim::runtime
