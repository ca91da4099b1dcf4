#include "standin/common/DeviceDirectory.h"

#include <filesystem>
#include <fstream>

#include "standin/common/StandinError.h"
#include "vnp/fnd/PropertyList.h"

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
  int errorNumber = 0;
  auto held = FileLock::acquire(deviceLockPath(), FileLock::Mode::exclusive, true, &errorNumber);
  if (!held && error) *error = makeErrnoError("Could not lock the device at " + path_, errorNumber);
  return held;
}

std::optional<DeviceRecord> DeviceDirectory::update(const std::function<bool(DeviceRecord&)>& change,
                                                    vnp::fnd::ErrorRef* error) const {
  auto held = lock(error);
  if (!held) return std::nullopt;
  auto record = read(error);
  if (!record) return std::nullopt;
  if (change(*record) && !write(*record, error)) return std::nullopt;
  return record;
}

std::optional<int> DeviceDirectory::runtimePid() const {
  std::ifstream file(runtimePidPath());
  long pid = 0;
  if (!(file >> pid) || pid <= 0) return std::nullopt;
  return static_cast<int>(pid);
}

bool DeviceDirectory::writeRuntimePid(int pid, vnp::fnd::ErrorRef* error) const {
  const std::string temporary = runtimePidPath() + ".new";
  {
    std::ofstream file(temporary, std::ios::trunc);
    file << pid << "\n";
    if (!file.flush()) {
      if (error) *error = makeError("Could not write " + temporary);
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
  std::filesystem::remove_all(dataPath(), failure);
  if (failure) {
    if (error) *error = makeError("Could not remove " + dataPath() + ": " + failure.message());
    return false;
  }
  return makeDataSkeleton(error);
}

}  // namespace vnsim
