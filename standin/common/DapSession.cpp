/*
 * Serves one client over a pair of streams, one message at a time. run() takes a length from
 * readHeader(), has readBody() collect that many bytes, hands them to respond() and writes the
 * result with send(). The two readers give no value when the session cannot go on, and that ends
 * the loop; a body that makes no sense still gets a response. respond() takes the next number from
 * sequence_ on each call, so the numbers follow the order of the calls.
 */
#include "standin/common/DapSession.h"

#include <algorithm>
#include <istream>
#include <ostream>

namespace vnsim {

DapSession::DapSession(std::istream& input, std::ostream& output, std::function<void(const std::string&)> log)
    : input_(input), output_(output), log_(std::move(log)) {}

void DapSession::run() {
  while (auto length = readHeader()) {
    std::optional<std::string> body = readBody(*length);
    if (!body) break;
    log_("message " + *body);
    bool disconnect = false;
    send(respond(*body, &disconnect));
    // Tested after the send, so that the client gets the answer to its disconnect before the
    // session ends.
    if (disconnect) return;
  }
}

std::optional<std::string> DapSession::readBody(std::size_t length) {
  std::string body;
  char chunk[4096];
  while (body.size() < length) {
    // A length of 10000 is read as 4096, 4096 and 1808 bytes. When the input ends within a chunk,
    // the whole body is given up.
    const std::size_t wanted = std::min(sizeof chunk, length - body.size());
    if (!input_.read(chunk, static_cast<std::streamsize>(wanted))) return std::nullopt;
    body.append(chunk, wanted);
  }
  return body;
}

nlohmann::json DapSession::respond(const std::string& body, bool* disconnect) {
  *disconnect = false;
  // With exceptions turned off, text that is not JSON parses to a discarded value. That is no
  // object either, so one test below covers both.
  const nlohmann::json request = nlohmann::json::parse(body, nullptr, false);
  // Starts as a refusal: an early return only adds its message, and "request_seq" stays 0 for a
  // request without "seq".
  nlohmann::json response = {
      {"seq", sequence_++}, {"type", "response"}, {"request_seq", 0}, {"command", ""}, {"success", false}};
  if (!request.is_object()) {
    response["message"] = "unsupported request";
    return response;
  }
  // Wrong types are answered before anything is read as a type it is not.
  const auto seq = request.find("seq");
  if (seq != request.end() && !seq->is_number_integer()) {
    response["message"] = "malformed request: \"seq\" is not an integer";
    return response;
  }
  if (seq != request.end()) response["request_seq"] = *seq;
  const auto command = request.find("command");
  if (command != request.end() && !command->is_string()) {
    response["message"] = "malformed request: \"command\" is not a text";
    return response;
  }
  const std::string name = command == request.end() ? "" : command->get<std::string>();
  response["command"] = name;
  if (name == "initialize") {
    response["body"] = {{"supportsConfigurationDoneRequest", true}};
  } else if (name == "disconnect") {
    *disconnect = true;
  } else if (name != "launch" && name != "attach") {
    response["message"] = "unsupported request";
    return response;
  }
  response["success"] = true;
  return response;
}

std::optional<std::size_t> DapSession::readHeader() {
  std::optional<std::size_t> length;
  std::string line;
  while (true) {
    // Read a byte at a time up to the cap, so that a line that never ends is not kept whole.
    line.clear();
    int next = 0;
    while ((next = input_.get()) != std::char_traits<char>::eof() && next != '\n') {
      // Tested before the byte is added: a line of 1024 bytes passes, and a 1025th byte ends the
      // session.
      if (line.size() == kLongestHeaderLine) {
        log_("bad header: a line longer than " + std::to_string(kLongestHeaderLine) + " bytes");
        return std::nullopt;
      }
      line += static_cast<char>(next);
    }
    if (next == std::char_traits<char>::eof()) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The blank line closes the header. A length of 0 is still a value, so run() goes on with an
    // empty body, which respond() refuses.
    if (line.empty()) {
      if (!length) log_("bad header: no Content-Length");
      return length;
    }
    const std::string key = "Content-Length: ";
    if (line.rfind(key, 0) != 0) continue;
    const std::string digits = line.substr(key.size());
    // Nine digits at most: 999999999 fits an unsigned long of 32 bits, so std::stoul cannot throw.
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
      log_("bad header: " + line.substr(0, 64));
      return std::nullopt;
    }
    length = std::stoul(digits);
    if (*length > kLargestMessage) {
      log_("bad header: a message of " + digits + " bytes is too large");
      return std::nullopt;
    }
  }
}

void DapSession::send(const nlohmann::json& message) {
  // Dumped first, because the header needs the size in bytes of the finished text.
  const std::string body = message.dump();
  output_ << "Content-Length: " << body.size() << "\r\n\r\n" << body << std::flush;
}

}  // namespace vnsim
