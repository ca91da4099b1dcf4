// An application or framework bundle on the host: its display name, identifier, path and the
// description of its executable, read from its Info.plist. Copies share one immutable storage.
// Also: the one application in an unpacked archive, whether a path is an application, and moving
// a bundle's run paths onto the selected developer directory.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VnControlCore/Applications/BinaryDescriptor.h"
#include "VnControlCore/Async/Task.h"
#include "VnControlCore/Logging/ControlCoreLogger.h"

namespace vnp::fnd {
class Bundle;
}

namespace vn {

class CodesignProvider;

class BundleDescriptor {
 public:
  // Describes the bundle at the path. Throws BundleDescriptorError: bundleLoadFailed when no
  // bundle is there, bundleIdentifierUnavailable when it has no identifier and
  // `fallbackIdentifier` is false (with it, the display name stands in), binaryPathUnavailable
  // without an executable; and the executable's BinaryDescriptorError.
  BundleDescriptor(const std::string& path, bool fallbackIdentifier);
  BundleDescriptor(std::string name, std::string identifier, std::string path, std::optional<BinaryDescriptor> binary);

  const std::string& name() const { return storage_->name; }
  const std::string& identifier() const { return storage_->identifier; }
  const std::string& path() const { return storage_->path; }
  const std::optional<BinaryDescriptor>& binary() const { return storage_->binary; }

  // The single application in the tree under the directory, described without identifier
  // fallback. Applications inside an application are not looked at; links are never taken as
  // applications nor followed. Throws BundleDescriptorError (none or several applications) or
  // what describing the one found throws.
  static BundleDescriptor findAppPath(const std::string& fromDirectory, const Logger& logger);
  // Whether the path ends in ".app" (case-sensitive) and a directory is there.
  static bool isApplication(const std::string& atPath);

  // Rewrites the executable's run paths into another Xcode's developer directory to the selected
  // one with install_name_tool, then re-signs the bundle, whether or not anything was rewritten.
  Task<void> updatePathsForRelocation(std::shared_ptr<CodesignProvider> codesign, Logger logger) const;
  // Each run path inside an Xcode application's developer directory mapped to the same path in
  // `developerDirectory`; other run paths are left out. Fails with RunPathSearchCutShort where a
  // run path could not be searched whole.
  static std::map<std::string, std::string> interpolateRpathReplacements(const std::vector<std::string>& rpaths,
                                                                         const std::string& developerDirectory);

  // The display name: CFBundleName, else CFBundleExecutable, else the bundle folder's name
  // without its extension.
  static std::string bundleNameForBundle(const vnp::fnd::Bundle& bundle);

  // "Name: <name> | ID: <identifier>"
  std::string description() const;
  bool operator==(const BundleDescriptor& other) const;

 private:
  struct Storage {
    std::string name;
    std::string identifier;
    std::string path;
    std::optional<BinaryDescriptor> binary;
  };
  std::shared_ptr<const Storage> storage_;
};

}  // namespace vn

template <>
struct std::hash<vn::BundleDescriptor> {
  std::size_t operator()(const vn::BundleDescriptor& descriptor) const noexcept;
};
