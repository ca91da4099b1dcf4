// The envelope of every exchange with the guest: one request, one reply carrying one result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VnControlCore/Text/JSONCoding.h"
#include "VnSimulatorBridgeProtocol/BridgeAnswer.h"
#include "VnSimulatorBridgeProtocol/BridgeCommand.h"

namespace vn {

// Linux refuses a single command-line argument of this many bytes or more (32 pages of 4 KiB,
// the terminating zero included).
inline constexpr std::size_t bridgeMaximumArgumentLength = 131072;

class BridgeRequest {
 public:
  static constexpr std::int64_t currentVersion = 5;

  BridgeRequest() = default;
  BridgeRequest(BridgeCommand command, std::string id) : id_(std::move(id)), command_(std::move(command)) {}

  std::int64_t version() const { return version_; }
  const std::string& id() const { return id_; }
  const BridgeCommand& command() const { return command_; }

  // Fails only when the command holds a value that cannot be written (a non-finite number).
  Bytes encoded() const;
  // The one-shot command line: "rpc" and the request's JSON text. Fails with the encoding error,
  // or with BridgeProtocolError::argumentTooLong when the text cannot be one argument.
  std::vector<std::string> arguments() const;

  // Reads the version and id first and refuses any version but 5 before reading the command.
  static BridgeRequest decode(ByteView bytes);
  // The request's id, or absent when the bytes are not an object with a text "id"; never fails.
  static std::optional<std::string> identity(ByteView bytes);

  bool operator==(const BridgeRequest&) const = default;

  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("version", self.version_);
    c.field("id", self.id_);
    c.field("command", self.command_);
  }

 private:
  std::int64_t version_ = currentVersion;
  std::string id_;
  BridgeCommand command_;
};
VN_JSON_EXTERN_CODER(BridgeRequest);

class BridgeResult {
 public:
  BridgeResult() = default;
  BridgeResult(std::int32_t exitCode, std::optional<std::string> error, std::vector<BridgeAnswer> answers)
      : exitCode_(exitCode), error_(std::move(error)), answers_(std::move(answers)) {}

  std::int32_t exitCode() const { return exitCode_; }
  const std::optional<std::string>& error() const { return error_; }
  const std::vector<BridgeAnswer>& answers() const { return answers_; }

  // The first accessibility answer, in list order.
  std::optional<BridgeAXAnswer> accessibility() const;
  // The bytes of the first dynamic-store snapshot answer.
  std::optional<Bytes> propertyList() const;
  // Every answer's JSON line followed by a line feed.
  std::string jsonLines() const;
  // The error text and the JSON lines, the empty ones dropped, joined by a line feed.
  std::string reportedOutput() const;

  bool operator==(const BridgeResult&) const = default;

  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("exitCode", self.exitCode_);
    c.field("error", self.error_);
    c.field("answers", self.answers_);
  }

 private:
  std::int32_t exitCode_ = 0;
  std::optional<std::string> error_;
  std::vector<BridgeAnswer> answers_;
};

class BridgeResponse {
 public:
  BridgeResponse() = default;
  BridgeResponse(const BridgeRequest& request, BridgeResult result) : id_(request.id()), result_(std::move(result)) {}
  BridgeResponse(std::optional<std::string> id, BridgeResult result) : id_(std::move(id)), result_(std::move(result)) {}

  std::int64_t version() const { return version_; }
  const std::optional<std::string>& id() const { return id_; }
  const BridgeResult& result() const { return result_; }

  Bytes encoded() const;

  // Reads the whole reply and checks it answers `request`: unsupportedVersion wins over
  // mismatchedResponse.
  static BridgeResponse decode(ByteView bytes, const BridgeRequest& request);
  // The same checks on the version and id alone; the result is not read.
  static void validate(ByteView bytes, const BridgeRequest& request);

  bool operator==(const BridgeResponse&) const = default;

  template <class C, class S>
  static void codingFields(C& c, S& self) {
    c.field("version", self.version_);
    c.field("id", self.id_);
    c.field("result", self.result_);
  }

 private:
  std::int64_t version_ = BridgeRequest::currentVersion;
  std::optional<std::string> id_;
  BridgeResult result_;
};
VN_JSON_EXTERN_CODER(BridgeResponse);

}  // namespace vn
