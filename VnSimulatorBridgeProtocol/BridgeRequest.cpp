/*
 * Converts requests and replies to and from JSON and checks that they fit together. A request is
 * decoded in two passes over one parsed document, the envelope first and the command only once the
 * version is accepted. A reply is read whole by decode or by its identity alone in validate, and
 * both end in checkAnswers. The result's accessors scan its answers in list order and join their
 * JSON lines into the reported output.
 */
#include "VnSimulatorBridgeProtocol/BridgeRequest.h"

#include "VnSimulatorBridgeProtocol/BridgeProtocolError.h"

namespace vn {

VN_JSON_CODER(BridgeRequest);
VN_JSON_CODER(BridgeResponse);

namespace {

// The part of a request read first, so a command from another version that cannot be decoded is
// still reported as an unsupported version.
struct RequestEnvelope {
  std::int64_t version = 0;
  std::string id;
  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("version", self.version);
    c.field("id", self.id);
  }
};

// The id is optional, as in the reply itself, so a missing one can reach checkAnswers and count as
// a mismatch.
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
  // An absent id never matches, not even a request whose own id is empty.
  if (!id || *id != request.id()) throw BridgeProtocolError(BridgeProtocolError::MismatchedResponse{});
}

}  // namespace

Bytes BridgeRequest::encoded() const { return jsonEncoded(*this); }

std::vector<std::string> BridgeRequest::arguments() const {
  Bytes json = encoded();
  // The added byte is the terminating zero: 131071 bytes of JSON pass, 131072 fail.
  if (json.size() + 1 > bridgeMaximumArgumentLength) {
    throw BridgeProtocolError(BridgeProtocolError::ArgumentTooLong{json.size(), bridgeMaximumArgumentLength});
  }
  return {"rpc", std::string(json.begin(), json.end())};
}

BridgeRequest BridgeRequest::decode(ByteView bytes) {
  JSONValue json = parseJSON(bytes);
  RequestEnvelope envelope;
  jsonDecodeValue(json, JSONCodingPath{}, envelope);
  if (envelope.version != currentVersion)
    throw BridgeProtocolError(BridgeProtocolError::UnsupportedVersion{envelope.version});
  BridgeRequest request;
  jsonDecodeValue(json, JSONCodingPath{}, request);
  return request;
}

std::optional<std::string> BridgeRequest::identity(ByteView bytes) {
  try {
    JSONValue json = parseJSON(bytes);
    if (!json.is_object()) return std::nullopt;
    auto found = json.find("id");
    if (found == json.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
  } catch (const JSONDecodingError&) {
    // Text that does not parse gives the same answer as a wrong shape, so callers cannot tell the
    // two apart.
    return std::nullopt;
  }
}

std::optional<BridgeAXAnswer> BridgeResult::accessibility() const {
  for (const BridgeAnswer& answer : answers_) {
    // The payload is picked by its position in BridgeAnswer, here 0 and in propertyList 5, so both
    // numbers must follow the order of its alternatives.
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
    // With the error "e" and one line "{}" the output is "e", a line feed, "{}" and a line feed;
    // an error alone gets no line feed.
    if (!out.empty()) out += '\n';
    out += lines;
  }
  return out;
}

Bytes BridgeResponse::encoded() const { return jsonEncoded(*this); }

BridgeResponse BridgeResponse::decode(ByteView bytes, const BridgeRequest& request) {
  auto response = jsonDecoded<BridgeResponse>(bytes);
  checkAnswers(response.version_, response.id_, request);
  return response;
}

void BridgeResponse::validate(ByteView bytes, const BridgeRequest& request) {
  auto identity = jsonDecoded<ResponseIdentity>(bytes);
  checkAnswers(identity.version, identity.id, request);
}

}  // namespace vn
