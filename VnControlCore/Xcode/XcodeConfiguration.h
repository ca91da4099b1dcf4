// The selected Xcode installation and the values derived from it, each worked out once per
// process on first use and kept for its life.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "VnControlCore/Management/OSVersion.h"
#include "vnp/cf/Value.h"

namespace vn {

struct XcodeConfiguration {
  // The selected developer directory: the xcode-select link's target when it is valid, else what
  // the xcode-select tool reports; the empty text when neither gives one. Looked up at the first
  // call, which may wait on the tool for up to 11 seconds: a process looks it up at start-up,
  // before it runs coroutines, so that none of them ever waits on the tool. With role checks on,
  // a lookup on a pool thread or on the main queue aborts the process.
  static const std::string& developerDirectory();
  // Why there is no developer directory: the lookup's failure; null when there is one.
  static std::exception_ptr developerDirectoryFailure();
  // The developer directory's parent, the Xcode application's Contents folder.
  static const std::string& contentsDirectory();
  // CFBundleShortVersionString of the Xcode application as a decimal number; not a number when
  // it cannot be read.
  static double xcodeVersionNumber();
  static const OperatingSystemVersion& xcodeVersion();
  // Version of the iPhone simulator platform; empty when it cannot be read.
  static const std::string& iosSDKVersion();

  // The value under the key of the dictionary in the property-list file; no value for an
  // unreadable file, another type of list or a missing key.
  static std::optional<vnp::cf::Value> readValue(std::string_view forKey, std::string_view fromPlistAtPath);

  // The computations behind the values above, uncached, for a given developer directory. The
  // lookup fails with the tool's failure when neither the link nor the tool gives a directory; it
  // runs off the shared threads, as developerDirectory()'s first call does.
  static std::string lookUpDeveloperDirectory();
  static double readXcodeVersionNumber(const std::string& developerDirectory);
  static std::string readIOSSDKVersion(const std::string& developerDirectory);

  // The decimal number at the start of the text (optional white space, sign, digits, fraction,
  // exponent); not a number when the text does not begin with one.
  static double decimalNumber(std::string_view text);
};

}  // namespace vn
