/*
 * Finds crash reports in the host's report folders and reads them into records. The blocking and
 * the awaited read both end in fromCrashLogData, which checks the bytes, picks a parser and hands
 * over to fromCrashLogString, where missing fields are turned into errors. crashInfo lists one
 * folder at a time and awaits its reports one after another, with listing and file reads on one
 * shared queue. A record keeps the report's path but not its text, so loadRawCrashLogString and
 * obtainCrashLog read the file again and may find it changed or gone.
 */
#include "VnControlCore/Crashes/CrashLogInfo.h"

#include "VnControlCore/Async/Perform.h"
#include "VnControlCore/Crashes/CrashLogError.h"
#include "VnControlCore/Crashes/CrashLogParser.h"
#include "VnControlCore/Crashes/CrashReportDateFormatter.h"
#include "VnControlCore/Text/UnicodeText.h"
#include "vnp/dispatch/Queue.h"
#include "vnp/fnd/FileManager.h"
#include "vnp/fnd/Path.h"
#include "vnp/fnd/System.h"

namespace vn {

namespace {

// Relative, to be joined to the home directory; the root folder below is absolute and used as it
// stands.
constexpr const char* kReportsFolder = "Library/Logs/DiagnosticReports";
constexpr const char* kRootReportsFolder = "/Library/Logs/DiagnosticReports";
constexpr const char* kSimulatorPlatformPath = "Platforms/iPhoneSimulator.platform";
constexpr std::int64_t kFileReadInapplicableStringEncodingError = 261;

// Report files are read on a thread of their own: regular files cannot be awaited.
Strand reportFileQueue() {
  // Created on the first call and never deleted, so the queue is still there for a read that runs
  // while the process exits.
  static const auto* queue = new vnp::dispatch::DedicatedQueue("com.quorvel.vncontrolcore.crashreports");
  return Strand(*queue);
}

// Decides by the very first character: "{" means JSON, and anything else, even a space before the
// brace or an empty text, means plain text. The parsers are static, so the returned reference
// stays valid.
const CrashLogParser& preferredParser(std::string_view text) {
  static const ConcatedJSONCrashLogParser json;
  static const PlainTextCrashLogParser plainText;
  return text.starts_with("{") ? static_cast<const CrashLogParser&>(json) : plainText;
}

// The order matters: a path with both "Platforms/iPhoneSimulator.platform" and ".app" in it is
// system, because the simulator test comes first. Only a path with neither text is custom.
CrashLogInfoProcessType processTypeOf(const std::string& executablePath) {
  if (executablePath.find(kSimulatorPlatformPath) != std::string::npos) return CrashLogInfoProcessType::system;
  if (executablePath.find(".app") != std::string::npos) return CrashLogInfoProcessType::application;
  return CrashLogInfoProcessType::custom;
}

// Parsers mark a text they did not find by leaving it empty; the record marks it as absent, which
// description() then prints as "nil".
std::optional<std::string> nonEmpty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// The one place where parsed values become a record. Whatever the parser throws is wrapped in
// ParseFailed, so callers have a single error type to handle for a bad report.
CrashLogInfo fromCrashLogString(std::string_view text, const std::string& crashPath, const CrashLogParser& parser) {
  ParsedCrashLog parsed;
  try {
    parsed = parser.parse(text);
  } catch (...) {
    throw CrashLogError(CrashLogError::ParseFailed{std::current_exception()});
  }
  // The first missing field in this order is the one reported: a report without process name and
  // executable path fails with "process name". Exception, crashed thread and coalition are not
  // checked, as a record may lack them.
  if (parsed.processName.empty()) throw CrashLogError(CrashLogError::MissingField{"process name"});
  if (parsed.identifier.empty()) throw CrashLogError(CrashLogError::MissingField{"identifier"});
  if (parsed.parentProcessName.empty()) throw CrashLogError(CrashLogError::MissingField{"parent process name"});
  if (parsed.executablePath.empty()) throw CrashLogError(CrashLogError::MissingField{"executable path"});
  // Only -1, the parser's starting value, counts as missing; an identifier of 0 passes, here and
  // for the parent.
  if (parsed.processIdentifier == -1) throw CrashLogError(CrashLogError::MissingField{"process identifier"});
  if (parsed.parentProcessIdentifier == -1)
    throw CrashLogError(CrashLogError::MissingField{"parent process identifier"});
  // Must come before the record is built: the initializer moves executablePath out of parsed, and
  // its members are evaluated in order, so a later look at the path would see a moved-from string.
  CrashLogInfoProcessType processType = processTypeOf(parsed.executablePath);
  return CrashLogInfo(CrashLogInfo::Fields{
      .crashPath = crashPath,
      .executablePath = std::move(parsed.executablePath),
      .identifier = std::move(parsed.identifier),
      .processName = std::move(parsed.processName),
      .processIdentifier = parsed.processIdentifier,
      .parentProcessName = std::move(parsed.parentProcessName),
      .parentProcessIdentifier = parsed.parentProcessIdentifier,
      .date = parsed.date,
      .processType = processType,
      .exceptionDescription = nonEmpty(std::move(parsed.exceptionDescription)),
      .crashedThreadDescription = nonEmpty(std::move(parsed.crashedThreadDescription)),
      .coalitionName = nonEmpty(std::move(parsed.coalitionName)),
  });
}

// Gives a null pointer when the platform reported no error, so the underlying error of a case may
// be null.
std::exception_ptr platformError(const vnp::fnd::ErrorRef& error) {
  return error ? std::make_exception_ptr(*error) : nullptr;
}

// The report file's text, or the platform's error when it cannot be read or is not UTF-8.
std::optional<std::string> reportText(const std::string& path, std::exception_ptr& failure) {
  vnp::fnd::ErrorRef error;
  std::optional<std::string> contents = vnp::fnd::contentsOfFile(path, CrashLogInfo::kMaximumReportSize, &error);
  // failure is written only on the paths that return nothing; on success the caller's pointer is
  // left as it was.
  if (!contents) {
    failure = platformError(error);
    return std::nullopt;
  }
  if (!isValidUTF8(*contents)) {
    failure = std::make_exception_ptr(
        vnp::fnd::Error(vnp::fnd::kCocoaErrorDomain, kFileReadInapplicableStringEncodingError,
                        vnp::cf::Dict{{vnp::fnd::kLocalizedDescriptionKey,
                                       "The file couldn\u2019t be opened because it isn\u2019t valid UTF-8 text."},
                                      {vnp::fnd::kFilePathErrorKey, path}}));
    return std::nullopt;
  }
  return contents;
}

}  // namespace

// The fields become constant and shared here, so copying a record copies a pointer, and no copy
// can change what another one sees.
CrashLogInfo::CrashLogInfo(Fields fields) : fields_(std::make_shared<const Fields>(std::move(fields))) {}

std::string CrashLogInfo::name() const { return vnp::fnd::lastPathComponent(fields_->crashPath); }

// Process type and coalition name are not part of this text.
std::string CrashLogInfo::description() const {
  const Fields& f = *fields_;
  return "Identifier " + f.identifier + " | Executable Path " + f.executablePath + " | Process " + f.processName +
         " | pid " + std::to_string(f.processIdentifier) + " | Parent " + f.parentProcessName + " | ppid " +
         std::to_string(f.parentProcessIdentifier) + " | Date " + standardDateText(f.date) + " | Path " + f.crashPath +
         " | Exception: " + f.exceptionDescription.value_or("nil") +
         " | Trace: " + f.crashedThreadDescription.value_or("nil");
}

// The reason for a failure is dropped; obtainCrashLog is the variant that passes it on.
std::optional<std::string> CrashLogInfo::loadRawCrashLogString() const {
  std::exception_ptr failure;
  return reportText(fields_->crashPath, failure);
}

std::shared_ptr<const CrashReport> CrashLogInfo::obtainCrashLog() const {
  std::exception_ptr failure;
  std::optional<std::string> text = reportText(fields_->crashPath, failure);
  // Covers both an unreadable file and text that is not UTF-8, which fromCrashLogData would report
  // as StringExtractionFailed; here the underlying error tells them apart.
  if (!text) throw CrashLogError(CrashLogError::ReadFailed{fields_->crashPath, failure});
  return std::make_shared<const CrashReport>(*this, std::move(*text));
}

// The two checks give the common failures a case of their own. A file that disappears after them
// still fails at the read, as DataReadFailed.
CrashLogInfo CrashLogInfo::fromCrashLog(const std::string& path) {
  if (!vnp::fnd::fileExists(path)) throw CrashLogError(CrashLogError::FileDoesNotExist{path});
  if (!vnp::fnd::isReadableFile(path)) throw CrashLogError(CrashLogError::FileNotReadable{path});
  vnp::fnd::ErrorRef error;
  std::optional<std::string> bytes = vnp::fnd::contentsOfFile(path, kMaximumReportSize, &error);
  if (!bytes) throw CrashLogError(CrashLogError::DataReadFailed{path, platformError(error)});
  return fromCrashLogData(*bytes, path);
}

// The path is taken by value so that it lives in the coroutine's frame; a reference could dangle
// once the caller's string is gone and the read is still waiting.
Task<CrashLogInfo> CrashLogInfo::readCrashLog(std::string path) {
  vnp::fnd::ErrorRef error;
  // The lambda fills error through a reference from the queue's thread, and it is looked at only
  // after the await. Checking and parsing the bytes are not part of the queued work.
  std::optional<std::string> bytes = co_await perform(
      reportFileQueue(), [path, &error] { return vnp::fnd::contentsOfFile(path, kMaximumReportSize, &error); });
  if (!bytes) throw CrashLogError(CrashLogError::DataReadFailed{path, platformError(error)});
  co_return fromCrashLogData(*bytes, path);
}

bool CrashLogInfo::isParsableCrashLog(std::string_view bytes) {
  if (!isValidUTF8(bytes)) return false;
  try {
    // No file is involved, so the path is empty. Parser failures and missing fields both arrive as
    // CrashLogError, which is why that one handler is enough.
    fromCrashLogString(bytes, "", preferredParser(bytes));
    return true;
  } catch (const CrashLogError&) {
    return false;
  }
}

CrashLogInfo CrashLogInfo::fromCrashLogData(std::string_view bytes, const std::string& crashPath) {
  // Tested first because empty bytes would pass as valid UTF-8 and then fail with a misleading
  // missing field.
  if (bytes.empty()) throw CrashLogError(CrashLogError::FileEmpty{crashPath});
  if (!isValidUTF8(bytes)) throw CrashLogError(CrashLogError::StringExtractionFailed{crashPath});
  return fromCrashLogString(bytes, crashPath, preferredParser(bytes));
}

std::vector<std::string> CrashLogInfo::diagnosticReportsPaths() {
  std::vector<std::string> paths;
  // A relative home would make the folder depend on the working directory: left out.
  const std::string home = vnp::fnd::homeDirectory();
  if (home.starts_with("/")) paths.push_back(vnp::fnd::appendingPathComponent(home, kReportsFolder));
  paths.emplace_back(kRootReportsFolder);
  return paths;
}

bool CrashLogInfo::isCrashLog(const std::string& name, const std::string& directory,
                              std::chrono::system_clock::time_point modifiedOnOrAfter) {
  // The name is tested before the attributes are fetched, so other files cost no file system call.
  // An entry whose attributes cannot be read, such as one deleted since the listing, is no report.
  // The date compared is the file's modification, not the crash date inside the report.
  const std::string extension = vnp::fnd::pathExtension(name);
  if (extension != "crash" && extension != "ips") return false;
  std::optional<vnp::fnd::FileAttributes> attributes =
      vnp::fnd::attributesOfItem(vnp::fnd::appendingPathComponent(directory, name));
  return attributes && attributes->modificationDate >= modifiedOnOrAfter;
}

Task<std::vector<CrashLogInfo>> CrashLogInfo::crashInfo(std::chrono::system_clock::time_point afterDate,
                                                        Logger logger) {
  std::vector<CrashLogInfo> records;
  for (const std::string& directory : diagnosticReportsPaths()) {
    std::vector<std::string> reports = co_await perform(reportFileQueue(), [directory, afterDate] {
      std::vector<std::string> paths;
      // A folder that cannot be listed counts as empty, so the other folder is still searched.
      for (const std::string& name : vnp::fnd::contentsOfDirectory(directory).value_or(std::vector<std::string>{})) {
        if (isCrashLog(name, directory, afterDate)) paths.push_back(vnp::fnd::appendingPathComponent(directory, name));
      }
      return paths;
    });
    for (const std::string& path : reports) {
      std::exception_ptr failure;
      try {
        CrashLogInfo record = co_await readCrashLog(path);
        records.push_back(std::move(record));
      } catch (...) {
        failure = std::current_exception();
      }
      // Cancellation ends the whole search and discards the records gathered so far; any other
      // failure costs only its own report. CrashLogNotifier passes a null logger, so a report it
      // catches half written is skipped silently and can be read again on its next pass.
      if (isCancellation(failure)) std::rethrow_exception(failure);
      if (failure && logger) logger->log("Error parsing log " + errorText(failure));
    }
  }
  co_return records;
}

std::string CrashReport::description() const {
  return "Crash Info: " + info_.description() + " \n Crash Report: " + contents_ + "\n";
}

const vnp::fnd::DateFormatter& CrashReport::dateFormatter() { return CrashReportDateFormatter::shared(); }

}  // namespace vn
