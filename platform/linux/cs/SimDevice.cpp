/*
 * Gives a simulated device its default behaviour. The device operations mostly report their own
 * selector as unrecognized and do nothing else, ignoring their arguments. The value-returning ones
 * have no return statement after that report, so they count on doesNotRecognizeSelector never
 * coming back. Two kinds of method differ: io answers null, and registering or unregistering a
 * notification handler is passed on to the object from notificationManager when that object is a
 * SimDeviceNotifier.
 */
#include "vnp/cs/SimDevice.h"

#include "vnp/objc/Runtime.h"

namespace vnp::cs {

SimDevice::~SimDevice() = default;

// Null is an ordinary answer here, not an unrecognized selector, so callers have to test the
// pointer before using it.
std::shared_ptr<objc::Object> SimDevice::io() { return nullptr; }

SimDarwinNotificationToken::~SimDarwinNotificationToken() = default;

// Neither the termination handler nor the completion is called, so a caller waiting on either one
// hears of the failure only through the selector report.
void SimDevice::spawnAsyncWithPath(const std::string&, const cf::Dict&, dispatch::Queue, SpawnTerminationHandler,
                                   dispatch::Queue, SpawnCompletion) {
  doesNotRecognizeSelector(
      "spawnAsyncWithPath:options:terminationQueue:terminationHandler:completionQueue:completionHandler:");
}

void SimDevice::observeDarwinNotification(const std::string&, dispatch::Queue, DarwinNotificationHandler,
                                          DarwinObservationCompletion) {
  doesNotRecognizeSelector("observeDarwinNotification:onQueue:handler:completionHandler:");
}

// The error pointer stays untouched, here and in the other stubs that take one: failure doesn't
// arrive as false plus an error.
bool SimDevice::postDarwinNotification(const std::string&, fnd::ErrorRef*) {
  doesNotRecognizeSelector("postDarwinNotification:error:");
}

bool SimDevice::darwinNotificationSetState(std::uint64_t, const std::string&, fnd::ErrorRef*) {
  doesNotRecognizeSelector("darwinNotificationSetState:name:error:");
}

bool SimDevice::setHardwareKeyboardEnabled(bool, std::uint64_t, fnd::ErrorRef*) {
  doesNotRecognizeSelector("setHardwareKeyboardEnabled:keyboardType:error:");
}

bool SimDevice::setUIInterfaceStyle(std::int64_t, fnd::ErrorRef*) {
  doesNotRecognizeSelector("setUIInterfaceStyle:error:");
}

std::int64_t SimDevice::currentUIInterfaceStyle() { doesNotRecognizeSelector("currentUIInterfaceStyle"); }

bool SimDevice::setContentSizeCategory(std::int64_t, fnd::ErrorRef*) {
  doesNotRecognizeSelector("setContentSizeCategory:error:");
}

std::int64_t SimDevice::currentContentSizeCategory() { doesNotRecognizeSelector("currentContentSizeCategory"); }

bool SimDevice::setIncreaseContrastEnabled(bool, fnd::ErrorRef*) {
  doesNotRecognizeSelector("setIncreaseContrastEnabled:error:");
}

std::int64_t SimDevice::currentIncreaseContrastMode() { doesNotRecognizeSelector("currentIncreaseContrastMode"); }

bool SimDevice::isAvailableWithError(fnd::ErrorRef*) { doesNotRecognizeSelector("isAvailableWithError:"); }

std::string SimDevice::stateString() { doesNotRecognizeSelector("stateString"); }

bool SimDevice::installApplication(const std::string&, const cf::Dict&, fnd::ErrorRef*) {
  doesNotRecognizeSelector("installApplication:withOptions:error:");
}

bool SimDevice::sendPushNotificationForBundleID(const std::string&, const cf::Dict&, fnd::ErrorRef*) {
  doesNotRecognizeSelector("sendPushNotificationForBundleID:jsonPayload:error:");
}

bool SimDevice::setPrivacyAccessForService(const std::string&, const std::string&, bool, fnd::ErrorRef*) {
  doesNotRecognizeSelector("setPrivacyAccessForService:bundleID:granted:error:");
}

bool SimDevice::resetPrivacyAccessForService(const std::string&, const std::string&, fnd::ErrorRef*) {
  doesNotRecognizeSelector("resetPrivacyAccessForService:bundleID:error:");
}

std::optional<cf::Dict> SimDevice::installedAppsWithError(fnd::ErrorRef*) {
  doesNotRecognizeSelector("installedAppsWithError:");
}

// The selector has a type: part for which the C++ signature has no parameter.
bool SimDevice::applicationIsInstalled(const std::string&, fnd::ErrorRef*) {
  doesNotRecognizeSelector("applicationIsInstalled:type:error:");
}

std::optional<cf::Dict> SimDevice::propertiesOfApplication(const std::string&, fnd::ErrorRef*) {
  doesNotRecognizeSelector("propertiesOfApplication:error:");
}

bool SimDevice::uninstallApplication(const std::string&, const cf::Dict&, fnd::ErrorRef*) {
  doesNotRecognizeSelector("uninstallApplication:withOptions:error:");
}

bool SimDevice::terminateApplicationWithID(const std::string&, fnd::ErrorRef*) {
  doesNotRecognizeSelector("terminateApplicationWithID:error:");
}

// As with spawning, the completion is dropped without being called.
void SimDevice::launchApplicationAsyncWithID(const std::string&, const cf::Dict&, dispatch::Queue, LaunchCompletion) {
  doesNotRecognizeSelector("launchApplicationAsyncWithID:options:completionQueue:completionHandler:");
}

bool SimDevice::setLocationWithLatitude(double, double, fnd::ErrorRef*) {
  doesNotRecognizeSelector("setLocationWithLatitude:andLongitude:error:");
}

bool SimDevice::addMedia(const std::vector<std::string>&, fnd::ErrorRef*) {
  doesNotRecognizeSelector("addMedia:error:");
}

// The returned handle is the notifier's own, so it has meaning only to the notifier that issued
// it.
std::uint64_t SimDevice::registerNotificationHandlerOnQueue(dispatch::Queue queue, NotificationHandler handler) {
  auto notifier = objc::as<SimDeviceNotifier>(notificationManager());
  // This also guards the call below: without a notifier there is nothing to dereference.
  if (!notifier) doesNotRecognizeSelector("registerNotificationHandlerOnQueue:handler:");
  return notifier->registerNotificationHandlerOnQueue(std::move(queue), std::move(handler));
}

// The manager is fetched afresh, so it must still be the one that issued the handle. Unlike the
// stubs, this passes the error pointer on for the notifier to use.
bool SimDevice::unregisterNotificationHandler(std::uint64_t handle, fnd::ErrorRef* error) {
  auto notifier = objc::as<SimDeviceNotifier>(notificationManager());
  if (!notifier) doesNotRecognizeSelector("unregisterNotificationHandler:error:");
  return notifier->unregisterNotificationHandler(handle, error);
}

}  // namespace vnp::cs
