// An OS version: the name the platform reports and the dotted version number read from it.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vn {

// An OS version's name as the platform reports it ("iOS 17.2").
struct OSVersionName {
  std::string rawValue;

  bool operator==(const OSVersionName&) const = default;
  auto operator<=>(const OSVersionName&) const = default;
};

struct OperatingSystemVersion {
  std::int64_t majorVersion = 0;
  std::int64_t minorVersion = 0;
  std::int64_t patchVersion = 0;

  bool operator==(const OperatingSystemVersion&) const = default;
  auto operator<=>(const OperatingSystemVersion&) const = default;
};

struct OSVersion {
  OSVersionName name;
  // The dotted version number, or empty.
  std::string versionString;

  // Without a version text, the first white-space separated word of the name that begins with a
  // numeric character is the version.
  explicit OSVersion(OSVersionName name, std::optional<std::string> versionString = std::nullopt);
  static OSVersion generic(std::string name) { return OSVersion(OSVersionName{std::move(name)}); }

  // "OS '<name>'"
  std::string description() const { return "OS '" + name.rawValue + "'"; }
  OperatingSystemVersion version() const { return operatingSystemVersion(versionString); }

  // Major, minor and patch: the first three pieces between punctuation characters read as signed
  // decimal numbers; a missing or unreadable piece counts as 0.
  static OperatingSystemVersion operatingSystemVersion(std::string_view fromName);

  // Numeric, so 17.2 comes before 17.10 and 17.0 is the same as 17.
  std::strong_ordering compare(const OSVersion& other) const { return version() <=> other.version(); }
};

}  // namespace vn

template <>
struct std::hash<vn::OSVersionName> {
  std::size_t operator()(const vn::OSVersionName& name) const noexcept {
    return std::hash<std::string>{}(name.rawValue);
  }
};
