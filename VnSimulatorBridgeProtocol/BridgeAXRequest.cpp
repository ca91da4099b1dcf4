/*
 * Translates client types and requesting clients between raw numbers, names and each other, and
 * derives from a request its verb, whether it may be retried, and the arguments that carry it.
 * Names, range checks and requesting clients for client types come from one table indexed by raw
 * value. A request becomes arguments in two steps: command() wraps it, then arguments() adds an
 * identifier and lays it out.
 */
#include "VnSimulatorBridgeProtocol/BridgeAXRequest.h"

#include "VnSimulatorBridgeProtocol/BridgeCommand.h"
#include "VnSimulatorBridgeProtocol/BridgeRequest.h"
#include "vnp/fnd/UUID.h"

namespace vn {

VN_JSON_CODER(BridgeAXRequest);

namespace {

using Client = BridgeAXRequestingClient;

// One client type: the row at index 8, "switchControl", acts as the requesting client
// assistiveTouch. Several types can share a requesting client, so the mapping cannot be reversed.
struct ClientTypeRow {
  std::string_view name;
  Client requestingClient;
};

// Indexed by the client type's raw value.
constexpr std::array<ClientTypeRow, 12> kClientTypes{{
    {"noClient", Client::noClient},
    {"unidentified", Client::noClient},
    {"application", Client::scripting},
    {"xcodeHelper", Client::xctest},
    {"xctest", Client::xctest},
    {"scripter", Client::scripting},
    {"systemEvents", Client::scripting},
    {"voiceOver", Client::voiceOver},
    {"switchControl", Client::assistiveTouch},
    {"fullKeyboardAccess", Client::fullKeyboardAccess},
    {"voiceControl", Client::voiceControl},
    {"accessibilityInspector", Client::audit},
}};

}  // namespace

// Returns a reference to a static array, which stays valid for the whole run.
const std::array<BridgeAXRequestingClient, 17>& allRequestingClients() {
  static constexpr std::array<Client, 17> members{
      Client::noClient,
      Client::scripting,
      Client::xctest,
      Client::voiceOver,
      Client::assistiveTouch,
      Client::voiceControl,
      Client::sketchBoard,
      Client::inProcess,
      Client::typist,
      Client::fullKeyboardAccess,
      Client::speakScreen,
      Client::audit,
      Client::axctl,
      Client::watchControl,
      Client::hoverText,
      Client::iPhoneMirroring,
      Client::switchControlScanner,
  };
  return members;
}

std::optional<BridgeAXRequestingClient> requestingClientFromRawValue(std::uint32_t raw) {
  // Accepts 0 to 17 except 9, which gives 17 values, as many as allRequestingClients() lists.
  if (raw == 9 || raw > 17) return std::nullopt;
  return static_cast<Client>(raw);
}

bool deservesAutomation(BridgeAXRequestingClient client) {
  return client == Client::scripting || client == Client::xctest || client == Client::typist;
}

const std::array<BridgeAXClientType, 12>& allClientTypes() {
  static constexpr std::array<BridgeAXClientType, 12> members = [] {
    std::array<BridgeAXClientType, 12> out{};
    // Casts 0 to 11 in turn, so the list follows the rows of kClientTypes.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<BridgeAXClientType>(i);
    return out;
  }();
  return members;
}

std::optional<BridgeAXClientType> clientTypeFromRawValue(std::uint64_t raw) {
  // The table size is the bound: 11 is the last value accepted and 12 gives nullopt.
  if (raw >= kClientTypes.size()) return std::nullopt;
  return static_cast<BridgeAXClientType>(raw);
}

// Indexes without a check, so the type must be one that clientTypeFromRawValue() would accept. The
// view refers to a literal and does not expire.
std::string_view name(BridgeAXClientType type) { return kClientTypes[static_cast<std::size_t>(type)].name; }

std::optional<BridgeAXClientType> clientTypeNamed(std::string_view text) {
  for (BridgeAXClientType type : allClientTypes()) {
    // Names match exactly, including case: "voiceOver" is found, "VoiceOver" is not.
    if (name(type) == text) return type;
  }
  return std::nullopt;
}

BridgeAXRequestingClient requestingClient(BridgeAXClientType type) {
  return kClientTypes[static_cast<std::size_t>(type)].requestingClient;
}

bool deservesAutomation(BridgeAXClientType type) {
  const auto raw = static_cast<std::uint64_t>(type);
  // Raw values 2 to 6 run from application to systemEvents. They are exactly the rows whose
  // requesting client passes the other deservesAutomation(), so keep both in step when the table
  // changes.
  return raw >= 2 && raw <= 6;
}

void JSONCoding<BridgeAXClientType>::encode(JSONValue& out, const BridgeAXClientType& value, const JSONCodingPath&) {
  // Written as the raw number, not the name, so reordering the table would change the meaning of
  // stored values.
  out = static_cast<std::uint64_t>(value);
}

void JSONCoding<BridgeAXClientType>::decode(const JSONValue& json, const JSONCodingPath& path,
                                            BridgeAXClientType& out) {
  // The limit is the full 64-bit range, so a number such as 12 gets past this call and is refused
  // below with a message that names it.
  const std::uint64_t raw = jsonDecodeUnsigned(json, path, std::numeric_limits<std::uint64_t>::max());
  auto type = clientTypeFromRawValue(raw);
  if (!type) {
    jsonDecodingFailure<JSONDecodingError::DataCorrupted>(
        path, "Cannot initialize BridgeAXClientType from invalid value " + std::to_string(raw) + ".");
  }
  out = *type;
}

BridgeAXWire::Verb BridgeAXWriteRequest::verb() const {
  // Setting a value has its own verb; the other kinds of write share perform.
  return kind.kind() == Kind::Case::setValue ? BridgeAXWire::Verb::setValue : BridgeAXWire::Verb::perform;
}

BridgeAXWire::Verb BridgeAXRequest::verb() const {
  using BridgeAXWire::Verb;
  // Both kinds of read map to describe, so the verb alone does not tell them apart. There is no
  // default label, which lets a compiler warn when a new case is not handled.
  switch (kind()) {
    case Case::read:
    case Case::readFrontmost:
      return Verb::describe;
    case Case::hitTest:
      return Verb::hitTest;
    case Case::write:
      // Index 3 is the write payload, present because kind() was just found to be write; it must
      // follow that case if the order changes.
      return get<3>()->verb();
    case Case::deviceSettingRead:
      return Verb::settingsGet;
    case Case::deviceSettingWrite:
      return Verb::settingsSet;
    case Case::deviceSettingChanges:
      return Verb::settingsObserve;
    case Case::quiescence:
      return Verb::quiet;
    case Case::displays:
      return Verb::displays;
  }
  return Verb::displays;
}

// Requests that only read may be sent again. Writes are excluded because a repeat could apply the
// change twice; observing changes and quiescence are excluded too.
bool BridgeAXRequest::mayRetry() const {
  switch (kind()) {
    case Case::read:
    case Case::readFrontmost:
    case Case::hitTest:
    case Case::deviceSettingRead:
    case Case::displays:
      return true;
    case Case::write:
    case Case::deviceSettingWrite:
    case Case::deviceSettingChanges:
    case Case::quiescence:
      return false;
  }
  // A kind outside the listed cases falls back to no retry, the cautious answer.
  return false;
}

BridgeCommand BridgeAXRequest::command() const { return BridgeCommand::accessibility(*this); }

std::vector<std::string> BridgeAXRequest::arguments() const {
  // A new UUID is made on each call, so two calls for one request give different arguments. Keep
  // the result if the same identifier is needed again.
  return BridgeRequest(command(), vnp::fnd::UUID().UUIDString()).arguments();
}

}  // namespace vn
