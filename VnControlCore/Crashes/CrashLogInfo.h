// One crash report read into a record: who crashed, when, how, and where the report lies. The
// record is a small value over fields shared and never changed, so copies are cheap and may cross
// threads. Also the reading of a record from text, bytes or a file, and report discovery on disk.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VnControlCore/Async/Task.h"
#include "VnControlCore/Crashes/CrashLogInfoProcessType.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"

namespace vnp::fnd {
class DateFormatter;
}

namespace vn {

class CrashReport;

class CrashLogInfo {
 public:
  struct Fields {
    // The report file; empty for a record made from text without a file.
    std::string crashPath;
    std::string executablePath;
    // The bundle identifier; in JSON reports without one, the process name.
    std::string identifier;
    std::string processName;
    std::int32_t processIdentifier = 0;
    std::string parentProcessName;
    std::int32_t parentProcessIdentifier = 0;
    // When the crash was captured; when the report has no date that parses, when it was read.
    std::chrono::system_clock::time_point date;
    CrashLogInfoProcessType processType;
    std::optional<std::string> exceptionDescription;
    std::optional<std::string> crashedThreadDescription;
    std::optional<std::string> coalitionName;
  };

  // Makes a record of the fields as they are; nothing is checked.
  explicit CrashLogInfo(Fields fields);

  const std::string& crashPath() const { return fields_->crashPath; }
  const std::string& executablePath() const { return fields_->executablePath; }
  const std::string& identifier() const { return fields_->identifier; }
  const std::string& processName() const { return fields_->processName; }
  std::int32_t processIdentifier() const { return fields_->processIdentifier; }
  const std::string& parentProcessName() const { return fields_->parentProcessName; }
  std::int32_t parentProcessIdentifier() const { return fields_->parentProcessIdentifier; }
  std::chrono::system_clock::time_point date() const { return fields_->date; }
  CrashLogInfoProcessType processType() const { return fields_->processType; }
  const std::optional<std::string>& exceptionDescription() const { return fields_->exceptionDescription; }
  const std::optional<std::string>& crashedThreadDescription() const { return fields_->crashedThreadDescription; }
  const std::optional<std::string>& coalitionName() const { return fields_->coalitionName; }
  const Fields& fields() const { return *fields_; }

  // The report's file name, the last component of crashPath.
  std::string name() const;
  // "Identifier <id> | Executable Path <path> | Process <name> | pid <n> | Parent <name> | ppid <n>
  // | Date <date> | Path <crash path> | Exception: <text or nil> | Trace: <text or nil>".
  std::string description() const;

  // The whole report file as text; absent when it cannot be read or is not UTF-8.
  std::optional<std::string> loadRawCrashLogString() const;
  // The record with the whole report file; fails with CrashLogError::readFailed.
  std::shared_ptr<const CrashReport> obtainCrashLog() const;

  // Reads the report file at the path, blocking the calling thread. Fails with CrashLogError.
  static CrashLogInfo fromCrashLog(const std::string& path);
  // Reads the report file at the path on a thread of its own: a missing or unreadable file, or
  // anything but a regular file, is dataReadFailed. Then as fromCrashLog.
  static Task<CrashLogInfo> readCrashLog(std::string path);
  // True when the bytes are UTF-8 text that yields a record.
  static bool isParsableCrashLog(std::string_view bytes);
  // The record in the bytes, as read from a file at crashPath. Fails with CrashLogError.
  static CrashLogInfo fromCrashLogData(std::string_view bytes, const std::string& crashPath);

  // The folders the host's crash reporter writes: "Library/Logs/DiagnosticReports" in the home
  // directory, then at the root. Without a home directory, only the root's.
  static std::vector<std::string> diagnosticReportsPaths();
  // Every report in those folders modified at or after the date, the home folder's first, each
  // folder in listing order. A report that fails to read is skipped, with a line to the logger.
  static Task<std::vector<CrashLogInfo>> crashInfo(std::chrono::system_clock::time_point afterDate, Logger logger);
  // Whether the directory's entry is a report ("crash" or "ips", letter case counting) modified at
  // or after the date.
  static bool isCrashLog(const std::string& name, const std::string& directory,
                         std::chrono::system_clock::time_point modifiedOnOrAfter);

  // Reports larger than this are refused unread.
  static constexpr std::size_t kMaximumReportSize = 64u << 20;

 private:
  std::shared_ptr<const Fields> fields_;
};

// A record with the full text of its report.
class CrashReport {
 public:
  CrashReport(CrashLogInfo info, std::string contents) : info_(std::move(info)), contents_(std::move(contents)) {}

  const CrashLogInfo& info() const { return info_; }
  const std::string& contents() const { return contents_; }
  // "Crash Info: <record> \n Crash Report: <contents>\n".
  std::string description() const;
  static const vnp::fnd::DateFormatter& dateFormatter();

 private:
  CrashLogInfo info_;
  std::string contents_;
};

}  // namespace vn
