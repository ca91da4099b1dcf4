// Feeds arbitrary bytes to the crash-report reading: the choice of parser, both parsers and the
// record checks. Nothing may crash; a record built must hold its required fields. What a read
// holds at once and the texts it builds grow with the report.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "VnControlCore/Crashes/CrashLogError.h"
#include "VnControlCore/Crashes/CrashLogInfo.h"
#include "VnControlCore/Crashes/CrashLogParser.h"
#include "VnControlCore/Text/JSONReadError.h"
#include "fuzz/Amplification.h"

namespace {

// Held: a JSON value of two bytes ("0,") becomes a tree node of some 64 bytes. Built: a frame of a
// few bytes becomes a line of the trace, its image's name cut to the column.
constexpr vn::fuzz::Allowance kAllowance{.held = 64, .built = 16};

std::size_t textBytes(const vn::ParsedCrashLog& log) {
  return log.executablePath.size() + log.identifier.size() + log.processName.size() + log.parentProcessName.size() +
         log.exceptionDescription.size() + log.crashedThreadDescription.size() + log.coalitionName.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const vn::fuzz::Amplification bound(size, kAllowance);
  const bool parsable = vn::CrashLogInfo::isParsableCrashLog(bytes);
  bool built = false;
  try {
    const vn::CrashLogInfo record = vn::CrashLogInfo::fromCrashLogData(bytes, "/r/report.ips");
    built = true;
    if (record.processName().empty() || record.identifier().empty() || record.executablePath().empty() ||
        record.processIdentifier() == -1 || record.name() != "report.ips") {
      std::abort();
    }
    (void)record.description();
  } catch (const vn::CrashLogError&) {
  }
  if (built != parsable) std::abort();

  bound.built(textBytes(vn::PlainTextCrashLogParser().parse(bytes)));
  try {
    bound.built(textBytes(vn::ConcatedJSONCrashLogParser().parse(bytes)));
  } catch (const vn::JSONReadError&) {
  }
  return 0;
}
