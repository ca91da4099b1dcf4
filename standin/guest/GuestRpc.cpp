/*
 * Carries out bridge requests inside the guest and shapes the reply. carryOut picks a handler by
 * command; settings and displays are fetched from the runtime through DeviceConnection, as is the
 * orientation that printOrientation writes. reply then wraps the result in a response and applies
 * the faults that distort it. An unknown setting or an unavailable verb gets a typed accessibility
 * failure, while a runtime that is silent or answers with an error gives a plain message with no
 * answers.
 */
#include "standin/guest/GuestRpc.h"

#include <cstdio>
#include <set>

#include "VnSimulatorBridgeProtocol/BridgeAXDisplayInventory.h"
#include "VnSimulatorBridgeProtocol/BridgeAXWire.h"
#include "standin/common/ControlProtocol.h"
#include "standin/guest/DeviceConnection.h"
#include "standin/guest/GuestServices.h"

namespace vnsim::guest {

namespace {

using vn::BridgeAXAnswer;
using vn::BridgeAXRequest;
using vn::BridgeResult;

// A name here must be in kReadable as well, since a write ends by reading the setting back.
// increase-contrast is in kReadable alone, so writing it fails as an unknown setting.
const std::set<std::string> kWritable{"reduce-motion", "reduce-transparency", "button-shapes", "voiceover"};
const std::set<std::string> kReadable{"reduce-motion", "reduce-transparency", "button-shapes", "voiceover",
                                      "increase-contrast"};

BridgeResult answered(BridgeAXAnswer answer) {
  return BridgeResult(0, std::nullopt, {vn::BridgeAnswer::accessibility(std::move(answer))});
}

// The message goes in twice, as the result's error and inside the typed answer, so it is copied
// first and moved last.
BridgeResult failed(vn::BridgeAXWire::ErrorKind kind, std::string message) {
  vn::BridgeAXFailure failure;
  failure.kind = kind;
  failure.message = message;
  return BridgeResult(1, std::move(message), {vn::BridgeAnswer::accessibility(BridgeAXAnswer::failure(failure))});
}

BridgeResult notRunning() { return BridgeResult(1, kDeviceNotRunning, {}); }

// The setting's state as the runtime answers it, or the result to give instead.
std::variant<bool, BridgeResult> readSetting(const std::string& name) {
  // Three things give a result in place of a state: no reply, an error reply, and a reply without
  // the enabled flag. The last is kept apart from false, so a malformed answer does not read as a
  // setting that is off.
  auto request = control::makeRequest(control::kSettingReadCommand);
  request->set(control::kNameKey, vnp::xpc::String::create(name));
  auto reply = DeviceConnection::ask(request);
  if (!reply) return notRunning();
  if (auto error = control::errorOf(*reply)) return BridgeResult(1, error->description(), {});
  const auto enabled = reply->getBool(control::kEnabledKey);
  if (!enabled) return BridgeResult(1, "the runtime's answer carries no setting state", {});
  return *enabled;
}

BridgeResult settingRead(const std::string& name) {
  if (!kReadable.contains(name)) {
    return failed(vn::BridgeAXWire::ErrorKind::badRequest, "Unknown device setting '" + name + "'");
  }
  auto state = readSetting(name);
  if (auto* result = std::get_if<BridgeResult>(&state)) return std::move(*result);
  return answered(BridgeAXAnswer::setting({std::get<bool>(state)}));
}

BridgeResult settingWrite(const BridgeAXRequest::DeviceSettingWrite& write, const GuestFaults& faults) {
  if (!kWritable.contains(write.setting)) {
    return failed(vn::BridgeAXWire::ErrorKind::badRequest, "Unknown device setting '" + write.setting + "'");
  }
  // An ignored write skips just the request and still reads the setting back. If reduce-motion is
  // off and a write of true is ignored, the answer says false, with no error.
  if (!faults.writeIgnored.contains(write.setting)) {
    auto request = control::makeRequest(control::kSettingWriteCommand);
    request->set(control::kNameKey, vnp::xpc::String::create(write.setting));
    request->set(control::kEnabledKey, vnp::xpc::Bool::create(write.enabled));
    auto reply = DeviceConnection::ask(request);
    if (!reply) return notRunning();
    if (auto error = control::errorOf(*reply)) return BridgeResult(1, error->description(), {});
  }
  return settingRead(write.setting);
}

BridgeResult displays() {
  auto reply = DeviceConnection::ask(control::makeRequest(control::kDisplaysCommand));
  if (!reply) return notRunning();
  if (auto error = control::errorOf(*reply)) return BridgeResult(1, error->description(), {});
  vn::BridgeAXDisplayInventory inventory;
  // A reply with no display list gives an empty inventory, not a failure. An entry without both a
  // unique ID and a display ID is skipped, and the rest are kept.
  if (auto list = vnp::xpc::as<vnp::xpc::Array>(reply->value(control::kDisplaysKey))) {
    for (const auto& element : list->elements()) {
      auto entry = vnp::xpc::as<vnp::xpc::Dictionary>(element);
      if (!entry) continue;
      const auto uniqueID = entry->getString(control::kUniqueIDKey);
      const auto displayID = entry->getUInt64(control::kDisplayIDKey);
      if (uniqueID && displayID) {
        inventory.displays.push_back({*uniqueID, static_cast<std::uint32_t>(*displayID)});
      }
    }
  }
  return answered(BridgeAXAnswer::displays(std::move(inventory)));
}

BridgeResult accessibility(const BridgeAXRequest& request, const GuestFaults& faults) {
  switch (request.kind()) {
    case BridgeAXRequest::Case::deviceSettingRead:
      // The number in get picks the request's payload by position and must match the case just
      // tested, so reordering the payloads means changing it here.
      return settingRead(*request.get<4>());
    case BridgeAXRequest::Case::deviceSettingWrite:
      return settingWrite(*request.get<5>(), faults);
    case BridgeAXRequest::Case::displays:
      return displays();
    case BridgeAXRequest::Case::read:
    case BridgeAXRequest::Case::readFrontmost:
    case BridgeAXRequest::Case::hitTest:
    case BridgeAXRequest::Case::write:
    case BridgeAXRequest::Case::quiescence:
      return failed(vn::BridgeAXWire::ErrorKind::capabilityUnavailable,
                    "accessibility " + std::string(vn::rawValue(request.verb())) + " is not available on this device");
    default:
      return BridgeResult(1, "accessibility " + std::string(vn::rawValue(request.verb())) + " is not supported", {});
  }
}

}  // namespace

int printOrientation(const GuestFaults& faults) {
  std::string text;
  // The fault is checked first, so a faulted guest prints its answer even with no runtime.
  if (faults.orientationAnswer) {
    text = *faults.orientationAnswer;
  } else {
    auto reply = DeviceConnection::ask(control::makeRequest(control::kOrientationReadCommand));
    if (!reply) {
      std::fprintf(stderr, "%s\n", kDeviceNotRunning);
      return 1;
    }
    const auto orientation = reply->getInt64(control::kOrientationKey);
    if (!orientation) {
      std::fprintf(stderr, "the runtime's answer carries no orientation\n");
      return 1;
    }
    text = "{\"orientation\":" + std::to_string(*orientation) + "}";
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}

BridgeResult carryOut(const vn::BridgeRequest& request, const GuestFaults& faults) {
  const auto& command = request.command();
  switch (command.kind()) {
    case vn::BridgeCommand::Case::ping:
      // A ping asks the runtime nothing, so it succeeds even while the device is down.
      return BridgeResult(0, std::nullopt, {});
    case vn::BridgeCommand::Case::accessibility:
      return accessibility(*command.get<7>(), faults);
    case vn::BridgeCommand::Case::notifications:
      return notifications(*command.get<5>());
    case vn::BridgeCommand::Case::health:
      return health(*command.get<6>());
    default:
      return BridgeResult(
          1, "the command '" + std::string(vn::BridgeCommand::jsonCases[command.index()].name) + "' is not supported",
          {});
  }
}

Reply reply(const vn::BridgeRequest& request, const GuestFaults& faults) {
  return reply(request, carryOut(request, faults), faults);
}

Reply reply(const vn::BridgeRequest& request, vn::BridgeResult result, const GuestFaults& faults) {
  // Taken before reportedExitCode replaces the result, so the two faults stay independent. With a
  // result of 0, reportedExitCode 7 makes the reply say 7 while this code stays 0;
  // replyExitCodeMismatch 3 leaves the reply at 0 and makes this code 3.
  const int exitCode = faults.replyExitCodeMismatch.value_or(result.exitCode());
  if (faults.reportedExitCode) result = vn::BridgeResult(*faults.reportedExitCode, result.error(), result.answers());
  vn::BridgeResponse response(request, std::move(result));
  const std::string mangle = faults.replyMangle.value_or("");
  if (mangle == "wrongId") response = vn::BridgeResponse(request.id() + "-other", response.result());
  if (mangle == "notJSON") return Reply{"this is not a reply", exitCode};
  const auto bytes = response.encoded();
  std::string text(bytes.begin(), bytes.end());
  if (mangle == "wrongVersion") {
    // The swap works on the encoded text and replaces 11 characters, the length of "version":5
    // with its quotes. If the encoder wrote a space after the colon or another version number,
    // nothing would match and the reply would go out unchanged.
    const auto at = text.find("\"version\":5");
    if (at != std::string::npos) text.replace(at, 11, "\"version\":4");
  }
  return Reply{std::move(text), exitCode};
}

}  // namespace vnsim::guest
