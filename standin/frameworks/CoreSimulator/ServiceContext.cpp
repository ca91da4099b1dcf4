/*
 * Hands out one context per developer directory and answers queries on it from two sources. Device
 * types and runtimes come from the catalog given at construction, while device sets are opened
 * through DeviceSet on request. The context holds no device state of its own and its two members
 * are const, so its queries take no lock.
 */
#include "standin/frameworks/CoreSimulator/ServiceContext.h"

#include <map>

#include "standin/common/StandinError.h"
#include "standin/frameworks/CoreSimulator/DeviceSet.h"
#include "vnbase/threading/Mutex.h"
#include "vnp/fnd/Path.h"

namespace vnsim::coresimulator {

std::shared_ptr<ServiceContext> ServiceContext::shared(const std::string& developerDir, vnp::fnd::ErrorRef* error) {
  static auto* mutex = new vnbase::Mutex();
  static auto* contexts = new std::map<std::string, std::shared_ptr<ServiceContext>>();
  bool isDirectory = false;
  // The check runs on each call, before the map is touched, so a bad path leaves no entry behind
  // and a directory deleted since the last call gives null even if its context is cached.
  if (developerDir.empty() || !vnp::fnd::fileExists(developerDir, isDirectory) || !isDirectory) {
    if (error) *error = makeError("The developer directory '" + developerDir + "' does not exist");
    return nullptr;
  }
  vnbase::MutexLock lock(*mutex);
  // The key is the string as given: /a/dev and /a/dev/ name one folder but get two contexts.
  auto& context = (*contexts)[developerDir];
  if (!context) context = std::make_shared<ServiceContext>(developerDir, installedCatalog());
  return context;
}

ServiceContext::ServiceContext(std::string developerDir, std::shared_ptr<const Catalog> catalog)
    : developerDir_(std::move(developerDir)), catalog_(std::move(catalog)) {}

std::vector<std::shared_ptr<vnp::cs::SimDeviceType>> ServiceContext::supportedDeviceTypes() const {
  return {catalog_->deviceTypes.begin(), catalog_->deviceTypes.end()};
}

std::vector<std::shared_ptr<vnp::cs::SimRuntime>> ServiceContext::supportedRuntimes() const {
  return {catalog_->runtimes.begin(), catalog_->runtimes.end()};
}

std::shared_ptr<vnp::cs::SimDeviceSet> ServiceContext::defaultDeviceSetWithError(vnp::fnd::ErrorRef* error) {
  return DeviceSet::open(DeviceSet::defaultPath(), error);
}

std::shared_ptr<vnp::cs::SimDeviceSet> ServiceContext::deviceSetWithPath(const std::string& path,
                                                                         vnp::fnd::ErrorRef* error) {
  return DeviceSet::open(path, error);
}

bool ServiceContext::respondsToSelector(std::string_view selector) const {
  return selector == "developerDir" || selector == "supportedDeviceTypes" || selector == "supportedRuntimes" ||
         selector == "defaultDeviceSetWithError:" || selector == "deviceSetWithPath:error:";
}

}  // namespace vnsim::coresimulator
