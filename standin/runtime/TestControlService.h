// The device's test-control service: knobs that tests (and `vnsim ctl`) turn to drive clients
// into their error paths and the device into the states they need. Each command is a word with
// text arguments and answers with an optional text; the parts of the runtime register their own
// commands and their own sections of `dump`, each from its own folder (display/DisplayTestControl,
// input/InputTestControl ...).
//
//   service <name> normal|error <domain> <code> [<text>] [once]|silent|malformed|interrupt
//                                      how a feature service or a device call (by its
//                                      command, e.g. setLocation) answers; "once": one request
//   dump                               JSON of the device's state, one key per section
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "standin/runtime/RuntimeService.h"
#include "standin/runtime/ServiceKnobs.h"
#include "standin/runtime/XPCServer.h"

namespace vnsim::runtime {

// What a test-control command answers: its output, or why it refused.
struct TestControlAnswer {
  std::string output;
  std::optional<std::string> refusal;

  static TestControlAnswer done(std::string output = {}) { return {std::move(output), std::nullopt}; }
  static TestControlAnswer refused(std::string why) { return {{}, std::move(why)}; }
};

class TestControlService final : public RuntimeService {
 public:
  using Command = std::function<TestControlAnswer(const std::vector<std::string>& arguments)>;

  TestControlService(std::string address, vnp::dispatch::Queue queue, ServiceKnobs& knobs);

  std::string name() const override { return "test control"; }
  bool start(std::string* error) override { return server_.start(error); }
  void stop() override { server_.stop(); }

  // Registered before the service starts; commands run on the service's queue.
  void addCommand(const std::string& name, Command command);
  // Adds the keys of the section's object to `dump`.
  void addDumpSection(std::function<nlohmann::json()> section);

 private:
  void handle(const std::shared_ptr<vnp::xpc::Dictionary>& message, vnp::xpc::Connection& connection);
  TestControlAnswer dump() const;

  XPCServer server_;
  std::map<std::string, Command> commands_;
  std::vector<std::function<nlohmann::json()>> dumpSections_;
};

}  // namespace vnsim::runtime
