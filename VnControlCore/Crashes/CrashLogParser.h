// The two crash-report formats read into one intermediate value: JSON reports ("ips", a header
// object followed by a body object) and plain-text reports ("crash").
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vn {

// What a parser found. -1 marks an identifier that was not found, an empty text a text that was
// not found; `date` starts at the moment the parse began.
struct ParsedCrashLog {
  std::string executablePath;
  std::string identifier;
  std::string processName;
  std::string parentProcessName;
  std::int32_t processIdentifier = -1;
  std::int32_t parentProcessIdentifier = -1;
  std::chrono::system_clock::time_point date = std::chrono::system_clock::now();
  std::string exceptionDescription;
  std::string crashedThreadDescription;
  std::string coalitionName;
};

class CrashLogParser {
 public:
  virtual ~CrashLogParser() = default;
  // The whole report text in; stateless, usable from any thread.
  virtual ParsedCrashLog parse(std::string_view text) const = 0;
};

// JSON reports. Fails only when the text cannot be split into JSON objects (a JSONReadError); a
// value of the wrong type is skipped and its field keeps its starting value.
// The crashed thread's trace holds at most four times the report's size, in whole frames, and then
// a last line telling how many frames it left out.
class ConcatedJSONCrashLogParser final : public CrashLogParser {
 public:
  ParsedCrashLog parse(std::string_view text) const override;
};

// Plain-text reports: the first 20 lines' keyed lines. Never fails.
class PlainTextCrashLogParser final : public CrashLogParser {
 public:
  ParsedCrashLog parse(std::string_view text) const override;
};

}  // namespace vn
