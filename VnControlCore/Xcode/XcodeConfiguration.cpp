/*
 * Finds the selected developer directory and reads Xcode's version and the simulator SDK's version
 * from property lists around it. Each cached accessor holds a function-local static filled by the
 * matching uncached function. The derived values start from developerDirectory(), so the first
 * call to any of them may run the lookup and falls under the same thread rule. A failed lookup is
 * kept as an empty path plus an exception, while unreadable version data becomes NaN or empty
 * text.
 */
#include "VnControlCore/Xcode/XcodeConfiguration.h"

#include <cctype>
#include <cstdlib>
#include <limits>

#include "VnControlCore/Files/HostPath.h"
#include "VnControlCore/Text/DoubleDescription.h"
#include "VnControlCore/Xcode/XcodeDirectory.h"
#include "vnbase/threading/ThreadRole.h"
#include "vnp/dispatch/Queue.h"
#include "vnp/fnd/Bundle.h"
#include "vnp/fnd/Path.h"
#include "vnp/fnd/PropertyList.h"

namespace vn {

namespace {

constexpr const char* kSelectionLink = "/var/db/xcode_select_link";

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The lookup may wait seconds on the xcode-select tool, which no thread serving other queues'
// work may do: a program resolves the directory at start-up, and its coroutines read it kept.
bool mayWaitOnTheSelectTool(const void*) { return !vnp::dispatch::onSharedThread(); }

constexpr vnbase::ThreadRole kLookupThread{"start-up, which resolves the developer directory before any coroutine asks",
                                           &mayWaitOnTheSelectTool};

}  // namespace

std::string XcodeConfiguration::lookUpDeveloperDirectory() {
  // Checked before the link is tried, so a wrong thread shows up even when the tool would not be
  // needed.
  kLookupThread.assertHeld();
  const std::string linked = canonicalPlatformPath(kSelectionLink);
  try {
    // Validation throws for an unusable target, such as the command-line tools or a path that does
    // not exist; the empty handler then lets the tool decide.
    XcodeDirectory::validateXcodeDirectory(linked);
    return linked;
  } catch (const std::exception&) {
  }
  return XcodeDirectory::xcodeSelectDeveloperDirectory();
}

namespace {

struct SelectedDirectory {
  std::string path;
  std::exception_ptr failure;
};

const SelectedDirectory& selectedDirectory() {
  // Initialised once, even with concurrent first callers. Because the lambda catches everything, a
  // failure is stored as well; an exception leaving it would make the next call repeat the lookup.
  static const SelectedDirectory value = []() -> SelectedDirectory {
    try {
      return {XcodeConfiguration::lookUpDeveloperDirectory(), nullptr};
    } catch (...) {
      // No full Xcode: callers take the empty text for that, and the reason is kept for them.
      return {"", std::current_exception()};
    }
  }();
  return value;
}

}  // namespace

const std::string& XcodeConfiguration::developerDirectory() { return selectedDirectory().path; }

std::exception_ptr XcodeConfiguration::developerDirectoryFailure() { return selectedDirectory().failure; }

const std::string& XcodeConfiguration::contentsDirectory() {
  static const std::string value = vnp::fnd::deletingLastPathComponent(developerDirectory());
  return value;
}

double XcodeConfiguration::readXcodeVersionNumber(const std::string& developerDirectory) {
  // For "/Applications/Xcode.app/Contents/Developer" this is
  // "/Applications/Xcode.app/Contents/Info.plist".
  const std::string plist =
      vnp::fnd::appendingPathComponent(vnp::fnd::deletingLastPathComponent(developerDirectory), "Info.plist");
  auto value = readValue("CFBundleShortVersionString", plist);
  const std::string* text = value ? value->get<std::string>() : nullptr;
  // A missing key and a value that is not a string both arrive here as null and give NaN.
  return text ? decimalNumber(*text) : std::numeric_limits<double>::quiet_NaN();
}

double XcodeConfiguration::xcodeVersionNumber() {
  static const double value = readXcodeVersionNumber(developerDirectory());
  return value;
}

const OperatingSystemVersion& XcodeConfiguration::xcodeVersion() {
  static const OperatingSystemVersion value =
      OSVersion::operatingSystemVersion(doubleDescription(xcodeVersionNumber()));
  return value;
}

std::string XcodeConfiguration::readIOSSDKVersion(const std::string& developerDirectory) {
  auto value = readValue(
      "Version", vnp::fnd::appendingPathComponent(developerDirectory, "Platforms/iPhoneSimulator.platform/Info.plist"));
  const std::string* text = value ? value->get<std::string>() : nullptr;
  return text ? *text : "";
}

const std::string& XcodeConfiguration::iosSDKVersion() {
  static const std::string value = readIOSSDKVersion(developerDirectory());
  return value;
}

std::optional<vnp::cf::Value> XcodeConfiguration::readValue(std::string_view forKey, std::string_view fromPlistAtPath) {
  auto dictionary = vnp::fnd::dictionaryWithContentsOfFile(fromPlistAtPath);
  if (!dictionary) return std::nullopt;
  auto it = dictionary->find(std::string(forKey));
  if (it == dictionary->end()) return std::nullopt;
  return it->second;
}

// Scans the longest valid decimal prefix by hand and converts just that part: " 14.3.1" gives
// 14.3, since the second point ends the scan.
double XcodeConfiguration::decimalNumber(std::string_view text) {
  std::size_t index = 0;
  while (index < text.size() && std::isspace(static_cast<unsigned char>(text[index]))) ++index;
  const std::size_t start = index;
  if (index < text.size() && (text[index] == '+' || text[index] == '-')) ++index;
  // Counts digits on both sides of the point, so "5." and ".5" are numbers while "." and "+" are
  // not.
  std::size_t digits = 0;
  for (; index < text.size() && isDigit(text[index]); ++index) ++digits;
  if (index < text.size() && text[index] == '.') {
    ++index;
    for (; index < text.size() && isDigit(text[index]); ++index) ++digits;
  }
  if (digits == 0) return std::numeric_limits<double>::quiet_NaN();
  if (index < text.size() && (text[index] == 'e' || text[index] == 'E')) {
    // A separate index looks ahead, and the exponent is taken only if a digit follows: "2e3" gives
    // 2000, but "2e+" stops before the "e" and gives 2.
    std::size_t exponent = index + 1;
    if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
    if (exponent < text.size() && isDigit(text[exponent])) {
      index = exponent;
      while (index < text.size() && isDigit(text[index])) ++index;
    }
  }
  // Only the checked prefix reaches strtod, so its hexadecimal and "inf" forms never apply.
  const std::string number(text.substr(start, index - start));
  // The copy supplies the terminating null that strtod needs and a string_view does not promise.
  return std::strtod(number.c_str(), nullptr);
}

}  // namespace vn
