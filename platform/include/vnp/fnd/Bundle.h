// A bundle: a directory holding an Info.plist and usually an executable that can be loaded.
// A bundle keeps the path it was made with (for platform paths the logical one, such as
// "/Library/Developer/PrivateFrameworks/CoreSimulator.framework") and reads and loads through
// the platform-root mapping.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vnbase/threading/Mutex.h"
#include "vnp/cf/Value.h"
#include "vnp/fnd/Error.h"
#include "vnp/posix/Descriptor.h"

namespace vnp::objc {
class Class;
}

namespace vnp::fnd {

class Bundle : public std::enable_shared_from_this<Bundle> {
 public:
  // A file a bundle is read or run by, found beneath the bundle's folder: every name and every
  // link on the way stays below the folder, or the file is not taken. The facade, the install's
  // checks and the device that runs an installed bundle find a bundle's files by these alone.
  struct File {
    enum class Status {
      found,
      absent,
      leadsOut,    // a link on the way leaves the folder (wherever it ends)
      notRegular,  // a FIFO, a device, a socket
      ambiguous,   // two places hold an Info.plist
      unfitName,   // an executable name holding "/", or "." or ".."
    };
    Status status = Status::absent;
    // Relative to the bundle's folder; for `ambiguous`, the first place, with the second in
    // `otherPlace`.
    std::string place;
    std::string otherPlace;
    // Open with O_PATH when found: what is read or run is this file, never the name again. A
    // bundle keeps no descriptor: its files say how they were resolved.
    posix::Descriptor file;

    bool found() const { return status == Status::found; }
    // The found file opened for reading, never waiting on it.
    posix::Descriptor openForReading() const;
  };
  // The Info.plist of the bundle open at `folder`: the one of Contents/Info.plist,
  // Resources/Info.plist and Info.plist that is there. Two that are there are ambiguous, since
  // readers that look in another order would read another list; one whose way leads out refuses
  // the bundle whichever is read.
  static File locateInfoPlist(int folder);
  // The executable `name` (CFBundleExecutable, else the bundle's name) names: in Contents/MacOS
  // when the Info.plist is under Contents, else in the folder itself. A name is a name, never a
  // path: one holding "/" would lead elsewhere, so it is unfit. A folder there is no executable.
  static File locateExecutable(int folder, const std::string& infoPlistPlace, const std::string& name);
  // Any other file the bundle keeps at `place` (its entitlements), found the same way.
  static File locateFile(int folder, const std::string& place);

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
  // The Info.plist's dictionary, read from the file locateInfoPlist finds, else (a platform bundle
  // whose list is behind a link out) from Contents/Info.plist, Resources/Info.plist or
  // Info.plist, the first there; empty without one.
  const cf::Dict& infoDictionary() const { return infoDictionary_; }
  // Why the Info.plist found could not be read (its dictionary is then empty); null otherwise.
  const ErrorRef& infoDictionaryError() const { return infoDictionaryError_; }
  std::optional<std::string> bundleIdentifier() const;
  // The executable (CFBundleExecutable, else the bundle's name) where locateExecutable finds it,
  // else, behind a link out (a platform bundle's), where its name leads; no value otherwise.
  std::optional<std::string> executablePath() const;
  // How the Info.plist and the executable were resolved beneath the bundle: what was found, or why
  // not. A bundle from outside is taken only when both are found (or absent).
  const File& infoPlistFile() const { return infoPlist_; }
  const File& executableFile() const { return executable_; }
  // The executable's name as the bundle gives it.
  const std::string& executableName() const { return executableName_; }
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
  // A bundle read through its folder: its files as resolved beneath it, what was read from them,
  // and the executable's path ("" for none).
  Bundle(std::string bundlePath, cf::Dict infoDictionary, ErrorRef infoDictionaryError, File infoPlist,
         std::string executableName, File executable, std::string executablePath);

 private:
  std::string displayName() const;

  const std::string bundlePath_;
  const cf::Dict infoDictionary_;
  const ErrorRef infoDictionaryError_;
  const std::optional<std::string> executablePath_;
  const File infoPlist_;
  const std::string executableName_;
  const File executable_;
  mutable vnbase::Mutex mutex_;
  bool loaded_ VN_GUARDED_BY(mutex_);
};

}  // namespace vnp::fnd
