/*
 * Turns the shipped guest into a small application bundle on disk. The identity becomes both a
 * directory name and the CFBundleIdentifier, so callers should pass stagedExecutablePath only what
 * bundleIdentity has accepted; it does not check again. A failure partway leaves what was already
 * staged in place, and the staging directory stays the caller's to remove.
 */
#include "VnSimulatorServices/SimulatorFrameworkBridge/SimulatorFrameworkBridgeStaging.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "vnbase/io/IO.h"
#include "vnp/fnd/Error.h"
#include "vnp/fnd/PropertyList.h"
#include "vnp/posix/File.h"

namespace vn {

std::optional<std::string> SimulatorFrameworkBridgeStaging::bundleIdentity(const std::string& candidate) {
  auto allowed = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
  };
  // The dot names consist of allowed characters, so the test below would let them through, and
  // ".." would lead out of the staging directory.
  if (candidate.empty() || candidate == "." || candidate == "..") return std::nullopt;
  if (!std::all_of(candidate.begin(), candidate.end(), allowed)) return std::nullopt;
  return candidate;
}

std::string SimulatorFrameworkBridgeStaging::stagedExecutablePath(const std::string& bundledGuestPath,
                                                                  const std::string& bundleIdentity,
                                                                  const std::filesystem::path& stagingDirectory) {
  namespace fs = std::filesystem;
  const fs::path guest(bundledGuestPath);
  const std::string name = guest.filename().string();
  const fs::path bundle = stagingDirectory / bundleIdentity;
  const fs::path executable = bundle / name;
  fs::create_directories(bundle);

  std::error_code linkFailure;
  fs::create_hard_link(guest, executable, linkFailure);
  // A hard link cannot cross volumes, hence the copy. Neither call replaces an existing file, so
  // staging the same identity twice in one staging directory throws here.
  if (linkFailure) fs::copy_file(guest, executable);

  const vnp::cf::Dict info{
      {"CFBundleExecutable", name},
      {"CFBundleIdentifier", bundleIdentity},
      {"CFBundlePackageType", std::string("APPL")},
      {"CFBundleVersion", std::string("1")},
  };
  vnp::fnd::ErrorRef error;
  const auto data =
      vnp::fnd::PropertyListSerialization::dataWithPropertyList(info, vnp::fnd::PropertyListFormat::xml, &error);
  if (!data) {
    if (error) throw *error;
    // Raised when serialization gives neither data nor an error, so that null data never reaches
    // the write below.
    throw vnp::fnd::Error(vnp::fnd::kCocoaErrorDomain, 3852);
  }
  const fs::path plist = bundle / "Info.plist";
  vnp::posix::FileFailure failure;
  const auto file = vnp::posix::openRegularFile(plist.string(), O_WRONLY | O_CREAT | O_TRUNC, 0644, &failure);
  // Holds an error number, not a byte count: 0 means that the whole plist was written.
  const int written = file.valid() ? vnbase::writeCompletely(file.get(), data->data(), data->size()) : errno;
  if (written != 0) {
    throw fs::filesystem_error("cannot write the staged Info.plist", plist,
                               std::error_code(written, std::generic_category()));
  }
  return executable.string();
}

}  // namespace vn
