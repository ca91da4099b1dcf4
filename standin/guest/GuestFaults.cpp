/*
 * Turns the JSON faults file into a GuestFaults, key by key. Absent keys leave their fields as
 * they were, and unknown keys are ignored. The first bad value ends the load with its message in
 * reason; fields set before it stay set, so faults is complete only after a return of true.
 */
#include "standin/guest/GuestFaults.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

namespace vnsim::guest {

bool GuestFaults::load(const std::string& path, GuestFaults& faults, std::string& reason) {
  std::error_code failure;
  if (!std::filesystem::exists(path, failure)) return true;
  try {
    // A file that exists but cannot be opened gives parse an empty stream, which throws, so it
    // ends as a failure and not as "no faults".
    std::ifstream file(path);
    const auto json = nlohmann::json::parse(file);
    if (!json.is_object()) throw std::runtime_error("the faults are not a JSON object");
    if (json.contains("emptyStdout")) {
      const auto& value = json.at("emptyStdout");
      faults.emptyStdout = EmptyStdout{value.value("stderr", std::string()), value.value("exitCode", 0)};
    }
    // contains is true for a null value too, and get then throws: to switch a fault off, leave its
    // key out.
    if (json.contains("stderrText")) faults.stderrText = json.at("stderrText").get<std::string>();
    if (json.contains("reportedExitCode")) faults.reportedExitCode = json.at("reportedExitCode").get<std::int32_t>();
    if (json.contains("replyExitCodeMismatch"))
      faults.replyExitCodeMismatch = json.at("replyExitCodeMismatch").get<int>();
    if (json.contains("replyMangle")) faults.replyMangle = json.at("replyMangle").get<std::string>();
    if (json.contains("hangMs")) faults.hangMs = json.at("hangMs").get<std::int64_t>();
    if (json.contains("bindDelayMs")) faults.bindDelayMs = json.at("bindDelayMs").get<std::int64_t>();
    if (json.contains("pingDelayMs")) faults.pingDelayMs = json.at("pingDelayMs").get<std::int64_t>();
    if (json.contains("pingExitCode")) faults.pingExitCode = json.at("pingExitCode").get<std::int32_t>();
    if (json.contains("exitBeforeBind")) {
      // {"exitCode": N} or {"signal": N}
      const auto& value = json.at("exitBeforeBind");
      faults.exitBeforeBind = ExitBeforeBind{value.value("exitCode", 0), std::nullopt};
      if (value.contains("signal")) faults.exitBeforeBind->signal = value.at("signal").get<int>();
    }
    if (json.contains("closeAfterReplies")) {
      // N, or {"replies": N, "midFrame": true}
      const auto& value = json.at("closeAfterReplies");
      // 3 means three replies and no partial frame. In the object form replies is required, and
      // midFrame defaults to false.
      faults.closeAfterReplies = value.is_number() ? CloseAfterReplies{value.get<std::int64_t>(), false}
                                                   : CloseAfterReplies{value.at("replies").get<std::int64_t>(),
                                                                       value.value("midFrame", false)};
    }
    if (json.contains("writeIgnored")) faults.writeIgnored = json.at("writeIgnored").get<std::set<std::string>>();
    if (json.contains("orientationAnswer")) {
      const auto& value = json.at("orientationAnswer");
      // A string is kept without its JSON quotes, so a test can ask for text that is not JSON;
      // other values become compact JSON.
      faults.orientationAnswer = value.is_string() ? value.get<std::string>() : value.dump();
    }
  } catch (const std::exception& error) {
    reason = error.what();
    return false;
  }
  return true;
}

}  // namespace vnsim::guest
