/*
 * Builds the guest's answers and renders them as single lines of JSON. The factories start from a
 * default BridgeHealthAnswer, whose ok is false and whose optional parts are absent, and set just
 * what their outcome knows; what they leave alone stays distinguishable from an empty value.
 * BridgeAnswer::jsonLine() then writes the payload of whichever answer it holds, with a separate
 * path for network configurations.
 */
#include "VnSimulatorBridgeProtocol/BridgeAnswer.h"

namespace vn {

// These lines match the VN_JSON_EXTERN_CODER lines of the header one for one; adding or removing
// one means changing both files.
VN_JSON_CODER(BridgeNotificationSettings);
VN_JSON_CODER(BridgeHealthAnswer);
VN_JSON_CODER(BridgeAnswer);

BridgeNotificationSettings::BridgeNotificationSettings(std::string bundleID, std::optional<Settings> settings)
    : bundleID(std::move(bundleID)), found(settings.has_value()) {
  // Without settings the four optional members stay absent, which together with found being false
  // records that nothing is known.
  if (settings) {
    allowsNotifications = settings->allowsNotifications;
    authorizationStatus = settings->authorizationStatus;
    showsInNotificationCenter = settings->showsInNotificationCenter;
    showsInLockScreen = settings->showsInLockScreen;
  }
}

std::optional<BridgeNotificationSettings::Settings> BridgeNotificationSettings::settings() const {
  // Checks the members and not just found, because a decoded or hand-built value may say found and
  // still lack a required one. The two display flags are passed on as they are, absent or not.
  if (!found || !allowsNotifications || !authorizationStatus) return std::nullopt;
  return Settings{*allowsNotifications, *authorizationStatus, showsInNotificationCenter, showsInLockScreen};
}

namespace {

// WriteAction has no clear or list, so the write factories cannot be called with an action that
// makes no sense for them.
BridgeHealthAnswer::Action fromWriteAction(BridgeHealthAnswer::WriteAction action) {
  return action == BridgeHealthAnswer::WriteAction::approve ? BridgeHealthAnswer::Action::approve
                                                            : BridgeHealthAnswer::Action::revoke;
}

}  // namespace

BridgeHealthAnswer BridgeHealthAnswer::write(WriteAction action, std::string bundleID, bool ok,
                                             std::vector<std::string> resolvedTypes,
                                             std::vector<std::string> unresolvedTypes,
                                             std::optional<std::string> seedError,
                                             std::optional<std::string> setError) {
  BridgeHealthAnswer answer;
  answer.action = fromWriteAction(action);
  answer.bundleID = std::move(bundleID);
  // Taken from the caller and not worked out from the two errors, which are stored beside it
  // unchanged.
  answer.ok = ok;
  answer.resolvedTypes = std::move(resolvedTypes);
  answer.unresolvedTypes = std::move(unresolvedTypes);
  answer.seedError = std::move(seedError);
  answer.setError = std::move(setError);
  return answer;
}

BridgeHealthAnswer BridgeHealthAnswer::nothingResolved(WriteAction action, std::string bundleID,
                                                       std::vector<std::string> unresolvedTypes) {
  BridgeHealthAnswer answer;
  answer.action = fromWriteAction(action);
  answer.bundleID = std::move(bundleID);
  answer.error = std::string(nothingResolvedError);
  // resolvedTypes is left absent, not set to an empty list, and ok keeps its default of false.
  answer.unresolvedTypes = std::move(unresolvedTypes);
  return answer;
}

BridgeHealthAnswer BridgeHealthAnswer::noAuthorizationSpelling(WriteAction action, std::string bundleID,
                                                               std::vector<std::string> resolvedTypes,
                                                               std::vector<std::string> unresolvedTypes) {
  BridgeHealthAnswer answer;
  answer.action = fromWriteAction(action);
  answer.bundleID = std::move(bundleID);
  answer.error = std::string(noAuthorizationSpellingError);
  // Here types did resolve, so both lists are reported although the command failed.
  answer.resolvedTypes = std::move(resolvedTypes);
  answer.unresolvedTypes = std::move(unresolvedTypes);
  return answer;
}

BridgeHealthAnswer BridgeHealthAnswer::clear(std::string bundleID, bool ok, std::optional<std::string> error) {
  BridgeHealthAnswer answer;
  answer.action = Action::clear;
  answer.bundleID = std::move(bundleID);
  answer.ok = ok;
  answer.error = std::move(error);
  return answer;
}

BridgeHealthAnswer BridgeHealthAnswer::list(std::string bundleID, bool ok, std::optional<std::string> error,
                                            std::optional<std::vector<BridgeHealthRecord>> records) {
  BridgeHealthAnswer answer;
  answer.action = Action::list;
  answer.bundleID = std::move(bundleID);
  answer.ok = ok;
  answer.error = std::move(error);
  answer.records = std::move(records);
  return answer;
}

BridgeHealthAnswer BridgeHealthAnswer::timedOut(Action action, std::string bundleID, std::string error) {
  BridgeHealthAnswer answer;
  answer.action = action;
  answer.bundleID = std::move(bundleID);
  answer.error = std::move(error);
  // Sets the completion status, which the other factories leave absent, so a timeout can be told
  // from a failure that was reported.
  answer.completionStatus = CompletionStatus::timedOut;
  return answer;
}

std::string BridgeAnswer::jsonLine() const {
  // Alternative 4 is the network configuration. It has to be handled before the general path,
  // which would encode the struct with its raw propertyList bytes instead of the contents of the
  // list.
  if (const auto* configuration = get<4>()) return configuration->jsonLine();
  JSONValue json;
  // Encodes the payload alone, without the case name, so the reader of the line must already know
  // which kind of answer to expect.
  std::visit([&](const auto& payload) { jsonEncodeValue(json, payload, JSONCodingPath{}); }, value);
  return jsonText(json);
}

}  // namespace vn
