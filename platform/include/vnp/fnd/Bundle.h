// A bundle: a directory holding an Info.plist and usually an executable that can be loaded.
// A bundle keeps the path it was made with (for platform paths the logical one, such as
// "/Library/Developer/PrivateFrameworks/CoreSimulator.framework") and reads and loads through
// the platform-root mapping.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vnp/cf/Value.h"
#include "vnp/fnd/Error.h"

namespace vnp::objc {
class Class;
}

namespace vnp::fnd {

class Bundle : public std::enable_shared_from_this<Bundle> {
 public:
  // The bundle at the path, one object per standardised path while its Info.plist stays the same
  // file (a bundle rebuilt there is read again); null when no directory exists there. A loaded
  // bundle stays the object for its path for the life of the process; of the others, the most
  // recently asked for are kept, at most `cacheLimit` of them holding at most `cacheByteLimit`
  // bytes with their Info.plists' values (a bundle holding more than that is not kept at all).
  static std::shared_ptr<Bundle> bundleWithPath(std::string_view path);
  static constexpr std::size_t cacheLimit = 256;
  static constexpr std::size_t cacheByteLimit = 16 * 1024 * 1024;
  // The running program: its directory, with the program as executable; always loaded.
  static std::shared_ptr<Bundle> mainBundle();
  // The bundle that registered the class; the main bundle for classes of the program itself.
  static std::shared_ptr<Bundle> bundleForClass(const objc::Class& cls);
  // Among the bundles kept (and the main bundle), the one with that identifier.
  static std::shared_ptr<Bundle> bundleWithIdentifier(std::string_view identifier);
  // The main bundle, then every bundle loaded since, in the order they were loaded.
  static std::vector<std::shared_ptr<Bundle>> loadedBundles();

  const std::string& bundlePath() const { return bundlePath_; }
  // The Info.plist's dictionary: Contents/Info.plist, else Resources/Info.plist, else
  // Info.plist; empty without one.
  const cf::Dict& infoDictionary() const { return infoDictionary_; }
  // Why the Info.plist found could not be read (its dictionary is then empty); null otherwise.
  const ErrorRef& infoDictionaryError() const { return infoDictionaryError_; }
  std::optional<std::string> bundleIdentifier() const;
  // The executable (CFBundleExecutable, else the bundle's name) in Contents/MacOS for bundles
  // with a Contents folder, else in the bundle directory; no value when no such file exists.
  std::optional<std::string> executablePath() const;
  // Where the bundle keeps its resources: Contents/Resources for bundles with a Contents folder,
  // else its Resources folder when it has one, else the bundle directory itself.
  std::optional<std::string> resourcePath() const;

  bool isLoaded() const;
  // Loads the executable (all symbols bound now, exported to later loads). Classes the
  // executable registers while it loads belong to this bundle. Loading a loaded bundle succeeds
  // at once. On failure returns false with an error of the Cocoa domain.
  bool load(ErrorRef* error = nullptr);
  // Opens the executable of a loaded bundle again with lazy binding and returns the handle for
  // symbol look-ups; null when the bundle is not loaded or the executable cannot be opened.
  void* dlopenExecutablePath() const;

  Bundle(std::string bundlePath, cf::Dict infoDictionary, std::optional<std::string> executablePath, bool loaded,
         ErrorRef infoDictionaryError = nullptr);

 private:
  std::string displayName() const;

  const std::string bundlePath_;
  const cf::Dict infoDictionary_;
  const ErrorRef infoDictionaryError_;
  const std::optional<std::string> executablePath_;
  mutable std::mutex mutex_;
  bool loaded_;
};

}  // namespace vnp::fnd
