// Feeds arbitrary bytes to the crash-report reading: the choice of parser, both parsers and the
// record checks. Nothing may crash; a record built must hold its required fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "VnControlCore/Crashes/CrashLogError.h"
#include "VnControlCore/Crashes/CrashLogInfo.h"
#include "VnControlCore/Crashes/CrashLogParser.h"
#include "vnp/fnd/Error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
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

  (void)vn::PlainTextCrashLogParser().parse(bytes);
  try {
    (void)vn::ConcatedJSONCrashLogParser().parse(bytes);
  } catch (const vnp::fnd::Error&) {
  }
  return 0;
}
