// vnsim-dap: a small debug-adapter server for tests. It reads DAP messages (a "Content-Length"
// header, a blank line, then that many bytes of JSON) on standard input and answers on standard
// output: initialize with its capabilities, launch and attach with success, disconnect with a
// response before it exits 0, anything else with an error response. It writes its environment at
// start and every message it reads to the file named by $LLDBVSCODE_LOG.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

extern char** environ;

namespace {

// Larger messages are no DAP client's.
constexpr std::size_t kLargestMessage = 1 << 20;

std::ofstream logFile;

void logLine(const std::string& line) {
  if (logFile) logFile << line << '\n' << std::flush;
}

void send(const nlohmann::json& message) {
  const std::string body = message.dump();
  std::cout << "Content-Length: " << body.size() << "\r\n\r\n" << body << std::flush;
}

// The body's length from the header lines, or nothing at the end of input or for a bad header.
std::optional<std::size_t> readHeader() {
  std::optional<std::size_t> length;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      if (!length) logLine("bad header: no Content-Length");
      return length;
    }
    const std::string key = "Content-Length: ";
    if (line.rfind(key, 0) != 0) continue;
    const std::string digits = line.substr(key.size());
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
      logLine("bad header: " + line.substr(0, 64));
      return std::nullopt;
    }
    length = std::stoul(digits);
    if (*length > kLargestMessage) {
      logLine("bad header: a message of " + digits + " bytes is too large");
      return std::nullopt;
    }
  }
  return std::nullopt;
}

}  // namespace

int main() {
  if (const char* path = std::getenv("LLDBVSCODE_LOG")) logFile.open(path, std::ios::app);
  for (char** variable = environ; *variable; ++variable) logLine(std::string("env ") + *variable);
  int sequence = 1;
  while (auto length = readHeader()) {
    std::string body(*length, '\0');
    if (!std::cin.read(body.data(), static_cast<std::streamsize>(body.size()))) break;
    logLine("message " + body);
    const nlohmann::json request = nlohmann::json::parse(body, nullptr, false);
    const std::string command = request.is_object() ? request.value("command", "") : "";
    nlohmann::json response = {{"seq", sequence++},
                               {"type", "response"},
                               {"request_seq", request.is_object() ? request.value("seq", 0) : 0},
                               {"command", command},
                               {"success", true}};
    if (command == "initialize") {
      response["body"] = {{"supportsConfigurationDoneRequest", true}};
    } else if (command == "launch" || command == "attach") {
    } else if (command == "disconnect") {
      send(response);
      return 0;
    } else {
      response["success"] = false;
      response["message"] = "unsupported request";
    }
    send(response);
  }
  return 0;
}
