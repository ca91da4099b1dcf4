/*
 * Reads and changes the files of one device below path_. A record is changed through update(),
 * which holds the device lock across read(), the caller's edit and write(); write() itself takes
 * no lock. The runtime's pid has a file of its own, outside that lock. eraseData() removes the
 * data directory and then relies on makeDataSkeleton() to lay it out again. Methods with an error
 * parameter report failure by their return value and give the reason only when the pointer is set.
 */
#include "standin/common/DeviceDirectory.h"

#include <fcntl.h>

#include <filesystem>
#include <limits>
#include <sstream>

#include "standin/common/StandinError.h"
#include "vnbase/io/IO.h"
#include "vnp/fnd/PropertyList.h"
#include "vnp/posix/File.h"

namespace vnsim {

namespace {

// The folders of a fresh device's file system.
const char* const kDataSkeleton[] = {
    "Library/Preferences",           "Library/Caches/locationd",    "Library/Logs", "Media",
    "Containers/Bundle/Application", "Containers/Data/Application", "tmp",
};

}  // namespace

bool DeviceDirectory::exists() const {
  std::error_code ignored;
  return std::filesystem::is_directory(path_, ignored);
}

std::optional<DeviceRecord> DeviceDirectory::read(vnp::fnd::ErrorRef* error) const {
  auto value = vnp::fnd::propertyListWithContentsOfFile(plistPath(), error);
  if (!value) return std::nullopt;
  return DeviceRecord::fromPropertyList(*value, error);
}

bool DeviceDirectory::write(const DeviceRecord& record, vnp::fnd::ErrorRef* error) const {
  return vnp::fnd::writePropertyListToFile(record.toPropertyList(), plistPath(), vnp::fnd::PropertyListFormat::xml,
                                           error);
}

std::optional<FileLock> DeviceDirectory::lock(vnp::fnd::ErrorRef* error) const {
  vnp::posix::FileFailure failure;
  auto held = FileLock::acquire(deviceLockPath(), FileLock::Mode::exclusive, true, &failure);
  if (!held && error) *error = makeFileError("Could not lock the device at " + path_, failure);
  return held;
}

std::optional<DeviceRecord> DeviceDirectory::update(const std::function<bool(DeviceRecord&)>& change,
                                                    vnp::fnd::ErrorRef* error) const {
  // Held until the return, so that two processes cannot both start from the same old record and
  // lose one of the changes. `change` must not call lock() or update() for the same device: flock
  // treats a second opening of the file as another holder, and the wait would never end.
  auto held = lock(error);
  if (!held) return std::nullopt;
  auto record = read(error);
  if (!record) return std::nullopt;
  // A false from `change` skips the write and still gives a record, so a missing value means a
  // failure, not that nothing changed.
  if (change(*record) && !write(*record, error)) return std::nullopt;
  return record;
}

std::optional<int> DeviceDirectory::runtimePid() const {
  constexpr std::size_t kLongestPidFile = 64;
  const std::optional<std::string> text = vnp::posix::readRegularFile(runtimePidPath(), kLongestPidFile);
  if (!text) return std::nullopt;
  std::istringstream file(*text);
  long pid = 0;
  // Zero and negative numbers are refused because kill() takes them for groups of processes; a
  // number above the range of int is refused, not cut down.
  if (!(file >> pid) || pid <= 0 || pid > std::numeric_limits<int>::max()) return std::nullopt;
  return static_cast<int>(pid);
}

bool DeviceDirectory::writeRuntimePid(int pid, vnp::fnd::ErrorRef* error) const {
  // Written under another name and then renamed over the old file, so that a reader finds either
  // the old pid or the new one, never half a number.
  const std::string temporary = runtimePidPath() + ".new";
  {
    vnp::posix::FileFailure failure;
    vnp::posix::Descriptor file = vnp::posix::openRegularFile(temporary, O_WRONLY | O_CREAT | O_TRUNC, 0644, &failure);
    const std::string text = std::to_string(pid) + "\n";
    // The result of the write becomes the error number, with 0 for success. If the open failed,
    // this is skipped and `failure` keeps that reason.
    if (file)
      failure = {vnp::posix::FileFailure::Kind::system, vnbase::writeCompletely(file.get(), text.data(), text.size())};
    if (!file || failure.errorNumber != 0) {
      if (error) *error = makeFileError("Could not write " + temporary, failure);
      return false;
    }
  }
  std::error_code failure;
  std::filesystem::rename(temporary, runtimePidPath(), failure);
  if (failure && error) *error = makeError("Could not write " + runtimePidPath() + ": " + failure.message());
  return !failure;
}

bool DeviceDirectory::makeDataSkeleton(vnp::fnd::ErrorRef* error) const {
  for (const char* folder : kDataSkeleton) {
    std::error_code failure;
    // Makes missing parents too and accepts folders that exist, so a skeleton left half made can
    // be completed by another call.
    std::filesystem::create_directories(dataPath() + "/" + folder, failure);
    if (failure) {
      if (error) *error = makeError("Could not make " + dataPath() + "/" + folder + ": " + failure.message());
      return false;
    }
  }
  return true;
}

bool DeviceDirectory::eraseData(vnp::fnd::ErrorRef* error) const {
  std::error_code failure;
  // A data directory that is already missing is no error here. A failure partway leaves what was
  // not yet removed, and no skeleton is made.
  std::filesystem::remove_all(dataPath(), failure);
  if (failure) {
    if (error) *error = makeError("Could not remove " + dataPath() + ": " + failure.message());
    return false;
  }
  return makeDataSkeleton(error);
}

std::string DeviceDirectory::ofWorkingDirectory() {
  std::error_code failure;
  const auto here = std::filesystem::current_path(failure);
  // Only the data folder itself counts: in <set>/<UDID>/data the result is <set>/<UDID>, while in
  // data/tmp below it the result is "".
  if (failure || here.filename() != "data") return "";
  const auto device = here.parent_path();
  if (!std::filesystem::exists(device / "device.plist", failure)) return "";
  return device.string();
}

}  // namespace vnsim
