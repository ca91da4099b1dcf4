// The stand-in's debug-adapter server: it reads DAP messages (a "Content-Length" header, a blank
// line, then that many bytes of JSON) and answers each: initialize with its capabilities, launch
// and attach with success, disconnect with a response before it ends, anything else with an error
// response. That includes a body that is no JSON object and a request whose "command" is no text
// or whose "seq" is no integer: a client's mistake is answered, never the end of the server.
// A header it cannot read (a line past the cap, a length past the largest message) ends it.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vnsim {

class DapSession {
 public:
  // Larger messages are no DAP client's.
  static constexpr std::size_t kLargestMessage = 1 << 20;
  // A header line with its carriage return; a longer one ends the session.
  static constexpr std::size_t kLongestHeaderLine = 1024;

  // `log` gets every message read and every header refused.
  DapSession(std::istream& input, std::ostream& output, std::function<void(const std::string&)> log);

  // Answers messages until a disconnect, the end of the input or a header it cannot read.
  void run();

  // The response to one message body; `disconnect` tells whether it was the last.
  nlohmann::json respond(const std::string& body, bool* disconnect);

 private:
  // The body's length from the header lines, or nothing at the end of input or for a bad header.
  std::optional<std::size_t> readHeader();
  // The body as its bytes arrive: a length a header claims is not the bytes that follow it.
  std::optional<std::string> readBody(std::size_t length);
  void send(const nlohmann::json& message);

  std::istream& input_;
  std::ostream& output_;
  std::function<void(const std::string&)> log_;
  int sequence_ = 1;
};

}  // namespace vnsim
