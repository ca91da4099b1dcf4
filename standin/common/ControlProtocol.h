// The messages of a booted device's control and test-control services. A request is an XPC
// dictionary naming a "command" and its arguments; its reply carries the result, or an "error"
// dictionary {"domain", "code", "description"} when the command failed.
//
//   control       lookup <service>            -> "address": the endpoint address of the service
//                 spawn ...                   -> "pid" (see SpawnRequest.h)
//                 post <name>                 -> posts the Darwin notification
//                 setHardwareKeyboardEnabled "enabled" "keyboardType", setUIInterfaceStyle,
//                 setContentSizeCategory, setIncreaseContrastEnabled "value"
//                                             -> an empty reply, or a SimError for a value the
//                                                platform refuses
//                 currentUIInterfaceStyle, currentContentSizeCategory,
//                 currentIncreaseContrastMode -> "value": the setting's number
//                 setLocation "latitude" "longitude" -> an empty reply, or a SimError for a
//                                                value outside the ranges of degrees
//                 addMedia "paths" [text...] -> an empty reply, or a SimError (nothing imported)
//                                                when a file is no photo, video or contact
//                 installApplication "path" "identifier" -> an empty reply, or a SimError
//                 uninstallApplication "identifier"       -> an empty reply, or a SimError
//                 applications                -> "applications": [{"identifier", "name", "path",
//                                                "type", "dataContainer"?, "groupContainers"?
//                                                {group: path}}]
//                 launchApplication "identifier" "arguments" [text] "environment" {text: text}
//                                   "waitForDebugger"? "stdout"? "stderr"? (paths relative to the
//                                   data directory) -> "pid"
//                 terminateApplication "identifier" -> an empty reply, or a SimError when it does
//                                                not run
//   notify        register <name>             -> registers this connection for the name; each
//                                                post then sends it: notification <name>. One
//                                                registration per connection, ended by closing it
//   launchd       list                        -> "services": [{"label", "pid" (0: none), "status"}]
//                 start|stop <label>          -> an empty reply, or an error whose code is
//                                                launchctl's exit code (3: stopping a stopped
//                                                service; 113: no such service). A stop answers
//                                                once the service's process has ended
//   bootstrap     setting-read <name>         -> "enabled": the accessibility setting's state
//                 setting-write <name> enabled -> an empty reply; an unknown or read-only
//                                                setting is refused
//                 settings-subscribe          -> "settings": {<watched setting>: Boolean}; then
//                                                settings-changed "settings" after each change,
//                                                until the connection closes
//   testcontrol   <command> "arguments": [text...] -> "output": text, when the command has any
//                 (the commands are listed by `vnsim ctl` and the test-control service)
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "vnp/fnd/Error.h"
#include "vnp/xpc/Object.h"

namespace vnsim::control {

inline constexpr const char* kControlService = "control";
inline constexpr const char* kTestControlService = "testcontrol";
inline constexpr const char* kNotifyService = "notify";
inline constexpr const char* kLaunchdService = "launchd";
inline constexpr const char* kBootstrapService = "bootstrap";

inline constexpr const char* kCommandKey = "command";
inline constexpr const char* kServiceKey = "service";
inline constexpr const char* kAddressKey = "address";
inline constexpr const char* kArgumentsKey = "arguments";
inline constexpr const char* kOutputKey = "output";
inline constexpr const char* kDomainKey = "domain";
inline constexpr const char* kCodeKey = "code";
inline constexpr const char* kErrorKey = "error";
inline constexpr const char* kDescriptionKey = "description";
inline constexpr const char* kNameKey = "name";
inline constexpr const char* kCountKey = "count";
inline constexpr const char* kLabelKey = "label";
inline constexpr const char* kServicesKey = "services";
inline constexpr const char* kPidKey = "pid";
inline constexpr const char* kStatusKey = "status";
inline constexpr const char* kEnabledKey = "enabled";
inline constexpr const char* kValueKey = "value";
inline constexpr const char* kKeyboardTypeKey = "keyboardType";
inline constexpr const char* kOrientationKey = "orientation";
inline constexpr const char* kDisplaysKey = "displays";
inline constexpr const char* kUniqueIDKey = "uniqueID";
inline constexpr const char* kDisplayIDKey = "displayID";
inline constexpr const char* kLatitudeKey = "latitude";
inline constexpr const char* kLongitudeKey = "longitude";
inline constexpr const char* kPathsKey = "paths";
inline constexpr const char* kPathKey = "path";
inline constexpr const char* kIdentifierKey = "identifier";
inline constexpr const char* kTypeKey = "type";
inline constexpr const char* kApplicationsKey = "applications";
inline constexpr const char* kDataContainerKey = "dataContainer";
inline constexpr const char* kGroupContainersKey = "groupContainers";
inline constexpr const char* kEnvironmentKey = "environment";
inline constexpr const char* kWaitForDebuggerKey = "waitForDebugger";
inline constexpr const char* kStandardOutputKey = "stdout";
inline constexpr const char* kStandardErrorKey = "stderr";
inline constexpr const char* kBundleIDKey = "bundleID";
inline constexpr const char* kPayloadKey = "payload";
inline constexpr const char* kGrantedKey = "granted";
inline constexpr const char* kStoreKey = "store";
inline constexpr const char* kActionKey = "action";

inline constexpr const char* kLookupCommand = "lookup";
inline constexpr const char* kPostCommand = "post";
inline constexpr const char* kObserversCommand = "observers";
inline constexpr const char* kRegisterCommand = "register";
inline constexpr const char* kNotificationCommand = "notification";
inline constexpr const char* kListCommand = "list";
inline constexpr const char* kStartCommand = "start";
inline constexpr const char* kStopCommand = "stop";
inline constexpr const char* kSettingReadCommand = "setting-read";
inline constexpr const char* kSettingWriteCommand = "setting-write";
inline constexpr const char* kSettingsCommand = "settings";
inline constexpr const char* kSettingsSubscribeCommand = "settings-subscribe";
inline constexpr const char* kSettingsChangedCommand = "settings-changed";
inline constexpr const char* kSettingsKey = "settings";
// Test control: `setting <name> on|off`, a watched setting changed from inside the device.
inline constexpr const char* kSettingCommand = "setting";
inline constexpr const char* kOrientationReadCommand = "orientation-read";
inline constexpr const char* kDisplaysCommand = "displays";
inline constexpr const char* kSetHardwareKeyboardCommand = "setHardwareKeyboardEnabled";
inline constexpr const char* kSetInterfaceStyleCommand = "setUIInterfaceStyle";
inline constexpr const char* kInterfaceStyleCommand = "currentUIInterfaceStyle";
inline constexpr const char* kSetContentSizeCommand = "setContentSizeCategory";
inline constexpr const char* kContentSizeCommand = "currentContentSizeCategory";
inline constexpr const char* kSetIncreaseContrastCommand = "setIncreaseContrastEnabled";
inline constexpr const char* kIncreaseContrastCommand = "currentIncreaseContrastMode";
inline constexpr const char* kSetNotificationStateCommand = "darwinNotificationSetState";
inline constexpr const char* kStateCommand = "state";
inline constexpr const char* kSetLocationCommand = "setLocation";
inline constexpr const char* kAddMediaCommand = "addMedia";
inline constexpr const char* kInstallApplicationCommand = "installApplication";
inline constexpr const char* kUninstallApplicationCommand = "uninstallApplication";
inline constexpr const char* kApplicationsCommand = "applications";
inline constexpr const char* kLaunchApplicationCommand = "launchApplication";
inline constexpr const char* kTerminateApplicationCommand = "terminateApplication";
inline constexpr const char* kSendPushCommand = "sendPushNotification";
inline constexpr const char* kSetPrivacyAccessCommand = "setPrivacyAccess";
inline constexpr const char* kResetPrivacyAccessCommand = "resetPrivacyAccess";
inline constexpr const char* kGuestStoreCommand = "guest-store";

// launchctl's exit codes that the launchd endpoint answers with.
inline constexpr std::int64_t kServiceNotRunning = 3;
inline constexpr std::int64_t kServiceUnknown = 113;

// A request for a command.
std::shared_ptr<vnp::xpc::Dictionary> makeRequest(const std::string& command);

// The reply to a request that carries an error.
std::shared_ptr<vnp::xpc::Dictionary> makeErrorReply(const vnp::xpc::ObjectRef& request, const std::string& domain,
                                                     std::int64_t code, const std::string& description);

// A caller's text as an error may quote it: at most kLongestExcerpt bytes (not cutting a UTF-8
// sequence), with "…" for what was left out, so that a request cannot make its answer large.
inline constexpr std::size_t kLongestExcerpt = 80;
std::string excerpt(const std::string& text);

// The error a reply carries, or null when it carries none.
vnp::fnd::ErrorRef errorOf(const vnp::xpc::Dictionary& reply);

// One request on a connection of its own to a device service at `address`: the reply (a dictionary,
// or the connection's error when the service cannot be reached), or null when none came in time.
vnp::xpc::ObjectRef askOnce(const std::string& address, const std::shared_ptr<vnp::xpc::Dictionary>& request,
                            std::chrono::milliseconds limit);

}  // namespace vnsim::control
