// The stand-in debug-adapter server as a client's process meets it: one request after another on
// its standard input, each answered on its standard output.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/Command.h"
#include "tests/support/ScratchDirectory.h"

namespace {

std::string message(const std::string& json) {
  return "Content-Length: " + std::to_string(json.size()) + "\r\n\r\n" + json;
}

// The bodies of the framed messages in the output.
std::vector<nlohmann::json> responses(const std::string& output) {
  std::vector<nlohmann::json> found;
  std::size_t at = 0;
  const std::string key = "Content-Length: ";
  while ((at = output.find(key, at)) != std::string::npos) {
    const std::size_t length = std::stoul(output.substr(at + key.size()));
    const std::size_t body = output.find("\r\n\r\n", at) + 4;
    found.push_back(nlohmann::json::parse(output.substr(body, length)));
    at = body + length;
  }
  return found;
}

// A field of the wrong type ended the server by an uncaught exception (status 134); every request
// is answered, an unusable one with an error response, until the disconnect.
TEST(DapServer, AnswersEveryRequestAndAWrongOneWithAnError) {
  struct Case {
    const char* request;
    nlohmann::json requestSeq;
    const char* command;
    bool success;
    const char* message;  // of a failure
  };
  const Case cases[] = {
      {R"({"command":"initialize","seq":1})", 1, "initialize", true, nullptr},
      {R"({"command":5,"seq":2})", 2, "", false, R"(malformed request: "command" is not a text)"},
      {R"({"command":"initialize","seq":"x"})", 0, "", false, R"(malformed request: "seq" is not an integer)"},
      {R"({"command":"launch","seq":1.5})", 0, "", false, R"(malformed request: "seq" is not an integer)"},
      {R"({"command":null,"seq":3})", 3, "", false, R"(malformed request: "command" is not a text)"},
      {R"({"command":"attach","seq":18446744073709551615})", 18446744073709551615u, "attach", true, nullptr},
      {R"({"command":"evaluate","seq":-4})", -4, "evaluate", false, "unsupported request"},
      {R"({"seq":5})", 5, "", false, "unsupported request"},
      {R"([1,2])", 0, "", false, "unsupported request"},
      {R"({"command":)", 0, "", false, "unsupported request"},
      {R"({"command":"disconnect","seq":6})", 6, "disconnect", true, nullptr},
  };
  std::string input;
  for (const auto& test : cases) input += message(test.request);
  // Nothing after the disconnect is read.
  input += message(R"({"command":"initialize","seq":7})");
  vn::testing::ScratchDirectory scratch("dap");
  const std::string requests = scratch.write("requests", input);

  const auto result = vn::testing::runCommand(
      {"/bin/sh", "-c", "exec \"$0\" < \"$1\"", VN_BUILD_DIR "/standin/tools/vnsim-dap", requests});
  EXPECT_EQ(result.status, 0) << result.errorOutput;
  const auto answers = responses(result.output);
  ASSERT_EQ(answers.size(), std::size(cases)) << result.output;
  for (std::size_t index = 0; index < answers.size(); ++index) {
    const auto& test = cases[index];
    const auto& answer = answers[index];
    SCOPED_TRACE(test.request);
    EXPECT_EQ(answer["type"], "response");
    EXPECT_EQ(answer["seq"], index + 1);
    EXPECT_EQ(answer["request_seq"], test.requestSeq);
    EXPECT_EQ(answer["command"], test.command);
    EXPECT_EQ(answer["success"], test.success);
    if (test.message) EXPECT_EQ(answer.value("message", ""), test.message);
  }
}

// A header line was read whole: one that never ends took as much memory as it was long. A line
// past the cap ends the session with a logged reason, and what follows it is not answered.
TEST(DapServer, AHeaderLinePastTheCapEndsTheSession) {
  const std::string initialize = message(R"({"command":"initialize","seq":1})");
  const std::size_t cap = 1024;
  struct Case {
    const char* name;
    std::string input;
    std::size_t answers;
  } cases[] = {
      {"a line at the cap", "X-Note: " + std::string(cap - 9, 'a') + "\r\n" + initialize, 1},
      {"a line one past the cap", "X-Note: " + std::string(cap - 8, 'a') + "\r\n" + initialize, 0},
      {"a line that never ends", initialize + "X-Note: " + std::string(4 << 20, 'a'), 1},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    vn::testing::ScratchDirectory scratch("dap");
    const std::string requests = scratch.write("requests", test.input);
    const std::string log = scratch / "log";
    const auto result = vn::testing::runCommand({"/bin/sh", "-c", "LLDBVSCODE_LOG=\"$2\" exec \"$0\" < \"$1\"",
                                                 VN_BUILD_DIR "/standin/tools/vnsim-dap", requests, log});
    EXPECT_EQ(result.status, 0) << result.errorOutput;
    EXPECT_EQ(responses(result.output).size(), test.answers);
    const bool refused = vn::testing::readFile(log).find("bad header: ") != std::string::npos;
    EXPECT_EQ(refused, test.name != std::string("a line at the cap"));
  }
}

}  // namespace
