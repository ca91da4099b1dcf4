#include "VnSimulatorBridgeProtocol/BridgeRequest.h"

#include "VnSimulatorBridgeProtocol/BridgeProtocolError.h"

namespace vn {

VN_BRIDGE_CODER(BridgeRequest);
VN_BRIDGE_CODER(BridgeResponse);

namespace {

struct RequestEnvelope {
  std::int64_t version = 0;
  std::string id;
  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("version", self.version);
    c.field("id", self.id);
  }
};

struct ResponseIdentity {
  std::int64_t version = 0;
  std::optional<std::string> id;
  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("version", self.version);
    c.field("id", self.id);
  }
};

void checkAnswers(std::int64_t version, const std::optional<std::string>& id, const BridgeRequest& request) {
  if (version != BridgeRequest::currentVersion)
    throw BridgeProtocolError(BridgeProtocolError::UnsupportedVersion{version});
  if (!id || *id != request.id()) throw BridgeProtocolError(BridgeProtocolError::MismatchedResponse{});
}

}  // namespace

Bytes BridgeRequest::encoded() const { return bridgeEncoded(*this); }

std::vector<std::string> BridgeRequest::arguments() const {
  Bytes json = encoded();
  if (json.size() + 1 > bridgeMaximumArgumentLength) {
    throw BridgeProtocolError(BridgeProtocolError::ArgumentTooLong{json.size(), bridgeMaximumArgumentLength});
  }
  return {"rpc", std::string(json.begin(), json.end())};
}

BridgeRequest BridgeRequest::decode(ByteView bytes) {
  BridgeJSON json = bridgeParseJSON(bytes);
  RequestEnvelope envelope;
  bridgeDecodeValue(json, BridgeCodingPath{}, envelope);
  if (envelope.version != currentVersion)
    throw BridgeProtocolError(BridgeProtocolError::UnsupportedVersion{envelope.version});
  BridgeRequest request;
  bridgeDecodeValue(json, BridgeCodingPath{}, request);
  return request;
}

std::optional<std::string> BridgeRequest::identity(ByteView bytes) {
  try {
    BridgeJSON json = bridgeParseJSON(bytes);
    if (!json.is_object()) return std::nullopt;
    auto found = json.find("id");
    if (found == json.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  } catch (const BridgeDecodingError&) {
    return std::nullopt;
  }
}

std::optional<BridgeAXAnswer> BridgeResult::accessibility() const {
  for (const BridgeAnswer& answer : answers_) {
    if (const auto* payload = answer.get<0>()) return *payload;
  }
  return std::nullopt;
}

std::optional<Bytes> BridgeResult::propertyList() const {
  for (const BridgeAnswer& answer : answers_) {
    if (const auto* payload = answer.get<5>()) return *payload;
  }
  return std::nullopt;
}

std::string BridgeResult::jsonLines() const {
  std::string out;
  for (const BridgeAnswer& answer : answers_) {
    out += answer.jsonLine();
    out += '\n';
  }
  return out;
}

std::string BridgeResult::reportedOutput() const {
  const std::string lines = jsonLines();
  std::string out;
  if (error_ && !error_->empty()) out = *error_;
  if (!lines.empty()) {
    if (!out.empty()) out += '\n';
    out += lines;
  }
  return out;
}

Bytes BridgeResponse::encoded() const { return bridgeEncoded(*this); }

BridgeResponse BridgeResponse::decode(ByteView bytes, const BridgeRequest& request) {
  auto response = bridgeDecoded<BridgeResponse>(bytes);
  checkAnswers(response.version_, response.id_, request);
  return response;
}

void BridgeResponse::validate(ByteView bytes, const BridgeRequest& request) {
  auto identity = bridgeDecoded<ResponseIdentity>(bytes);
  checkAnswers(identity.version, identity.id, request);
}

}  // namespace vn
