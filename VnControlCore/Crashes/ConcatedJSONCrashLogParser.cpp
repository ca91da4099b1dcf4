#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "VnControlCore/Crashes/CrashLogParser.h"
#include "VnControlCore/Crashes/CrashReportDateFormatter.h"
#include "VnControlCore/Text/ConcatedJsonParser.h"
#include "VnControlCore/Text/JSONMembers.h"
#include "VnControlCore/Text/UnicodeText.h"

namespace vn {

namespace {

using vnp::cf::Array;
using vnp::cf::Dict;
using vnp::cf::Value;
using vnp::cf::valueFor;

constexpr std::size_t kImageNameColumn = 30;
constexpr std::size_t kTraceBytesPerReportByte = 4;

// Every member the parse below reads; a report's other members, however many, are dropped as they
// are read.
const JSONMembers& reportMembers() {
  static const JSONMembers members{{
      {"procPath", {}},
      {"procName", {}},
      {"bundleInfo", JSONMembers{{{"CFBundleIdentifier", {}}}}},
      {"bundleID", {}},
      {"pid", {}},
      {"parentProc", {}},
      {"parentPid", {}},
      {"coalitionName", {}},
      {"captureTime", {}},
      {"exception", JSONMembers{{{"type", {}}, {"signal", {}}, {"subtype", {}}}}},
      {"threads", JSONMembers{{{"triggered", {}}, {"frames", JSONMembers{{{"imageIndex", {}}, {"symbol", {}}}}}}}},
      {"usedImages", JSONMembers{{{"name", {}}}}},
  }};
  return members;
}

// A number or boolean as a whole number, the fraction cut off. A double outside the 64-bit range
// is not taken: converting it would be undefined.
std::optional<std::int64_t> integerMember(const Dict& object, const char* key) {
  const Value* value = valueFor(object, key);
  if (!value) return std::nullopt;
  if (const auto* flag = value->get<bool>()) return *flag ? 1 : 0;
  if (const auto* integer = value->get<std::int64_t>()) return *integer;
  if (const auto* real = value->get<double>()) {
    constexpr double kTwoToThe63 = 9223372036854775808.0;
    if (!std::isfinite(*real) || *real >= kTwoToThe63 || *real < -kTwoToThe63) return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(*real));
  }
  return std::nullopt;
}

// Kept to the low 32 bits, as a 32-bit integer conversion does.
std::optional<std::int32_t> int32Member(const Dict& object, const char* key) {
  std::optional<std::int64_t> integer = integerMember(object, key);
  if (!integer) return std::nullopt;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*integer)));
}

// A number or boolean that is not zero.
bool isTrue(const Value* value) {
  if (!value) return false;
  if (const auto* flag = value->get<bool>()) return *flag;
  if (const auto* integer = value->get<std::int64_t>()) return *integer != 0;
  if (const auto* real = value->get<double>()) return *real != 0;
  return false;
}

const Dict* objectMember(const Dict& object, const char* key) {
  const Value* value = valueFor(object, key);
  return value ? value->get<Dict>() : nullptr;
}

// An array whose elements are all objects; any other element spoils the whole array.
std::optional<std::vector<const Dict*>> objectsMember(const Dict& object, const char* key) {
  const Value* value = valueFor(object, key);
  const Array* array = value ? value->get<Array>() : nullptr;
  if (!array) return std::nullopt;
  std::vector<const Dict*> objects;
  objects.reserve(array->size());
  for (const Value& element : *array) {
    const Dict* entry = element.get<Dict>();
    if (!entry) return std::nullopt;
    objects.push_back(entry);
  }
  return objects;
}

std::string exceptionText(const Dict& exception) {
  std::string text;
  if (auto type = valueFor<std::string>(exception, "type")) text += *type;
  if (auto signal = valueFor<std::string>(exception, "signal")) text += " " + *signal;
  if (auto subtype = valueFor<std::string>(exception, "subtype")) text += " " + *subtype;
  return text;
}

// Each image's name as a trace shows it: padded to its column and ended by a tab. Measured once
// per image, since a frame can name an image of any length and there can be many frames.
std::vector<std::string> imageColumns(const Dict& report) {
  std::vector<std::string> columns;
  if (auto images = objectsMember(report, "usedImages")) {
    for (const Dict* image : *images) {
      auto name = valueFor<std::string>(*image, "name");
      if (!name) continue;
      const std::size_t length = graphemeClusterCount(*name, kImageNameColumn);
      if (length < kImageNameColumn) name->append(kImageNameColumn - length, ' ');
      *name += '\t';
      columns.push_back(std::move(*name));
    }
  }
  return columns;
}

// Frames repeat their image's name, which the report spells once, so the trace is kept to a few
// times the report's size: it ends at the last whole frame that fits and tells how many it left out.
std::string crashedThreadText(const std::vector<const Dict*>& threads, const std::vector<std::string>& images,
                              std::size_t budget) {
  for (const Dict* thread : threads) {
    if (!isTrue(valueFor(*thread, "triggered"))) continue;
    std::optional<std::vector<const Dict*>> frames = objectsMember(*thread, "frames");
    if (!frames) return "";
    std::string text;
    for (std::size_t shown = 0; shown < frames->size(); ++shown) {
      const Dict& frame = *(*frames)[shown];
      const std::int64_t index = integerMember(frame, "imageIndex").value_or(0);
      const std::string* image = index >= 0 && static_cast<std::uint64_t>(index) < images.size()
                                     ? &images[static_cast<std::size_t>(index)]
                                     : nullptr;
      const Value* symbolValue = valueFor(frame, "symbol");
      const std::string* symbol = symbolValue ? symbolValue->get<std::string>() : nullptr;
      const std::size_t length = (image ? image->size() : 0) + (symbol ? symbol->size() + 1 : 0);
      if (text.size() + length > budget) {
        text += "\n" + std::to_string(frames->size() - shown) + " more frames";
        break;
      }
      if (image) text += *image;
      if (symbol) text += *symbol + "\n";
    }
    return trimmingWhitespaceAndNewlines(text);
  }
  return "";
}

}  // namespace

ParsedCrashLog ConcatedJSONCrashLogParser::parse(std::string_view text) const {
  ParsedCrashLog parsed;
  const Dict report = ConcatedJsonParser::parseConcatenatedJSON(text, reportMembers());
  if (auto path = valueFor<std::string>(report, "procPath")) parsed.executablePath = *path;
  if (auto name = valueFor<std::string>(report, "procName")) {
    parsed.processName = *name;
    parsed.identifier = *name;
  }
  const Dict* bundleInfo = objectMember(report, "bundleInfo");
  std::optional<std::string> bundleIdentifier =
      bundleInfo ? valueFor<std::string>(*bundleInfo, "CFBundleIdentifier") : std::nullopt;
  if (bundleIdentifier) {
    parsed.identifier = *bundleIdentifier;
  } else if (auto bundleID = valueFor<std::string>(report, "bundleID")) {
    parsed.identifier = *bundleID;
  }
  if (auto pid = int32Member(report, "pid")) parsed.processIdentifier = *pid;
  if (auto parent = valueFor<std::string>(report, "parentProc")) parsed.parentProcessName = *parent;
  if (auto parentPid = int32Member(report, "parentPid")) parsed.parentProcessIdentifier = *parentPid;
  if (auto coalition = valueFor<std::string>(report, "coalitionName")) parsed.coalitionName = *coalition;
  if (auto captureTime = valueFor<std::string>(report, "captureTime")) {
    if (auto date = CrashReportDateFormatter::date(*captureTime)) parsed.date = *date;
  }
  if (const Dict* exception = objectMember(report, "exception"))
    parsed.exceptionDescription = exceptionText(*exception);
  if (auto threads = objectsMember(report, "threads")) {
    parsed.crashedThreadDescription =
        crashedThreadText(*threads, imageColumns(report), kTraceBytesPerReportByte * text.size());
  }
  return parsed;
}

}  // namespace vn
