// The photo library and contacts of a booted device: the device call that imports host files
// (by the device's own list of extensions), each call's paths in the test-control dump
// ("mediaImports") and a line in the device's log store for each import.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vnbase/threading/Mutex.h"
#include "vnp/xpc/Connection.h"
#include "vnp/xpc/Object.h"

namespace vnsim::runtime {

class TestControlService;

class DeviceMedia {
 public:
  DeviceMedia(std::string dataPath, std::string logStore)
      : dataPath_(std::move(dataPath)), logStore_(std::move(logStore)) {}

  // Images and movies go to Media/DCIM/100APPLE/IMG_<n>.<ext>, vCards are appended to
  // Library/AddressBook/contacts.vcf. Why the call was refused, with nothing imported, or nothing.
  std::optional<std::string> import(const std::vector<std::string>& paths);

  // Answers an "addMedia" control request; false for any other request.
  bool answer(const std::shared_ptr<vnp::xpc::Dictionary>& message, vnp::xpc::Connection& connection);
  void registerCommands(TestControlService& testControl);

 private:
  const std::string dataPath_;
  const std::string logStore_;
  vnbase::Mutex mutex_;
  std::vector<std::vector<std::string>> imports_ VN_GUARDED_BY(mutex_);
  int nextImage_ VN_GUARDED_BY(mutex_) = 1;
};

}  // namespace vnsim::runtime
