/*
 * Runs launchctl inside a simulator and turns its text output into service names and process
 * identifiers. Every command goes through runCommand(), which runs the tool and lets
 * stdoutOrThrow() judge the exit code. Lookups by pattern filter the raw list lines in
 * matchingServices() before parsing them, and firstMatching() insists on a single hit.
 * listServices() parses the whole list instead, and the two LaunchCtlCommands queries near the end
 * are answered from it. extractServiceName() is the one parser of a line for both ways.
 */
#include "VnSimulatorControl/Commands/SimulatorLaunchCtlCommands.h"

#include <climits>

#include "VnControlCore/Text/CollectionInformation.h"
#include "VnControlCore/Text/UnicodeText.h"
#include "VnSimulatorControl/Commands/SimulatorLaunchCtlError.h"
#include "VnSimulatorControl/Commands/SimulatorLogError.h"
#include "VnSimulatorControl/Simulator/Simulator.h"

namespace vn {

LaunchCtlCommands::~LaunchCtlCommands() = default;

namespace {

// An optional sign and one or more decimal digits, nothing else; absent when it is no such number
// or lies outside 1 to 2147483647.
std::optional<std::int32_t> positiveProcessIdentifier(const std::string& word) {
  std::size_t at = 0;
  bool negative = false;
  // The sign is consumed here: "+5" gives 5, while "-5" is read to its end and refused by the
  // range check.
  if (at < word.size() && (word[at] == '+' || word[at] == '-')) negative = word[at++] == '-';
  // Empty text or a lone sign has no digits.
  if (at == word.size()) return std::nullopt;
  // 64 bits are enough: from 2147483647 one more digit gives at most 21474836479, and from then on
  // digits are still checked but no longer added.
  std::int64_t value = 0;
  for (; at < word.size(); ++at) {
    if (word[at] < '0' || word[at] > '9') return std::nullopt;
    // Past the limit already: more digits cannot bring it back.
    if (value <= INT32_MAX) value = value * 10 + (word[at] - '0');
  }
  if (negative || value < 1 || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

std::shared_ptr<vnp::fnd::RegularExpression> processIdentifierPattern(std::int32_t processIdentifier) {
  // The anchor and the tab pin the number to the whole first column: for 42 the line "42\t0\tname"
  // matches, but "421\t0\tname" and "142\t0\tname" do not. This works only on raw lines, before
  // they are split into words.
  auto pattern = vnp::fnd::RegularExpression::create(
      "^" + vnp::fnd::RegularExpression::escapedPatternForString(std::to_string(processIdentifier)) + "\t");
  if (!pattern)
    throw SimulatorLaunchCtlError(SimulatorLaunchCtlError::SearchPatternConstructionFailed{processIdentifier});
  return pattern;
}

}  // namespace

std::vector<std::string> SimulatorLaunchCtlCommands::Command::arguments() const {
  switch (kind_) {
    case Kind::list:
      return {"list"};
    case Kind::start:
      return {"start", name_};
    case Kind::stop:
      return {"stop", name_};
  }
  // Each Kind returns above; this only gives the function a value on every path.
  return {};
}

ExitCodePolicy SimulatorLaunchCtlCommands::Command::exitCodePolicy() const {
  return kind_ == Kind::stop ? ExitCodePolicy::allowed({0, 3}) : ExitCodePolicy::allowed({0});
}

std::string SimulatorLaunchCtlCommands::launchCtlLaunchPath(const Simulator& simulator) {
  return SimulatorRuntimeToolCommands::runtimeExecutablePath(simulator, "bin/launchctl");
}

// For example, "UIKitApplication:com.example.app[1a2b]" gives "com.example.app". Without a "["
// find() returns npos and substr() keeps the whole rest; without the marker the service is not an
// application and the result is absent.
std::optional<std::string> SimulatorLaunchCtlCommands::extractApplicationBundleIdentifier(
    const std::string& serviceName) {
  static const std::string marker = "UIKitApplication:";
  const auto start = serviceName.find(marker);
  if (start == std::string::npos) return std::nullopt;
  const auto rest = serviceName.substr(start + marker.size());
  return rest.substr(0, rest.find('['));
}

// For example, "42\t0\tcom.example.daemon" stores 42 and returns "com.example.daemon"; the status
// in the middle is ignored. A label with a space in it makes more than three words and is refused.
// `processIdentifier` is written only when the line is accepted.
std::string SimulatorLaunchCtlCommands::extractServiceName(const std::string& line, std::int32_t& processIdentifier) {
  auto words = splitting(line, isWhitespaceOrNewline);
  if (words.size() != 3) throw SimulatorLaunchCtlError(SimulatorLaunchCtlError::MalformedListLine{words});
  if (words[0] == "-") {
    processIdentifier = -1;
    return words[2];
  }
  auto pid = positiveProcessIdentifier(words[0]);
  if (!pid) throw SimulatorLaunchCtlError(SimulatorLaunchCtlError::InvalidProcessIdentifier{words[0], words});
  processIdentifier = *pid;
  return words[2];
}

// The header "PID Status Label" also has three words; it drops out because "PID" is no number. One
// unreadable line therefore never spoils the rest of the list.
std::map<std::string, std::int32_t> SimulatorLaunchCtlCommands::serviceMap(const std::string& listOutput) {
  std::map<std::string, std::int32_t> map;
  for (const auto& line : splittingAtNewlines(listOutput)) {
    if (line.empty()) continue;
    try {
      std::int32_t pid = 0;
      auto label = extractServiceName(line, pid);
      map[label] = pid;
    } catch (const SimulatorLaunchCtlError&) {
      // Not a service line (the header among them).
    }
  }
  return map;
}

std::map<std::string, std::optional<std::int32_t>> SimulatorLaunchCtlCommands::services(const std::string& listOutput) {
  std::map<std::string, std::optional<std::int32_t>> listing;
  for (const auto& [label, pid] : serviceMap(listOutput)) {
    // A listed service without a process stays in the map with no value, which keeps it distinct
    // from a label that is not listed at all.
    listing[label] = pid < 1 ? std::nullopt : std::optional<std::int32_t>(pid);
  }
  return listing;
}

// Exit code 0 returns the output without looking at the error text. For a stop, code 3 is logged
// and its output returned, while code 1 throws with the arguments, the code and the error text.
std::string SimulatorLaunchCtlCommands::stdoutOrThrow(const InSimulatorToolOutput& output, const Command& command,
                                                      Logger logger) {
  if (output.exitCode != 0) {
    // One bad byte must not empty the text.
    const std::string errors = decodeUTF8Lossy(output.stderr);
    if (!command.exitCodePolicy().accepts(output.exitCode)) {
      throw SimulatorLaunchCtlError(
          SimulatorLaunchCtlError::CommandFailed{command.arguments(), output.exitCode, errors});
    }
    if (logger) {
      logger->log("launchctl " + CollectionInformation::spaceSeparated(command.arguments()) + " exited with code " +
                  std::to_string(output.exitCode) + ": " + errors);
    }
  }
  return decodeUTF8Lossy(output.stdout);
}

// Passes the shared pointer on by value, so the task does not need this object to stay alive.
Task<std::string> SimulatorLaunchCtlCommands::run(Command command) {
  return runCommand(simulator_, std::move(command));
}

Task<std::string> SimulatorLaunchCtlCommands::runCommand(std::shared_ptr<Simulator> simulator, Command command) {
  const std::string path = launchCtlLaunchPath(*simulator);
  InSimulatorToolOutput output = co_await simulator->runtimeTools().runHostExecutable(path, command.arguments(), {});
  co_return stdoutOrThrow(output, command, simulator->logger());
}

// The pattern sees the whole raw line, so it can match on the process identifier or the status as
// well as on the label. Matching lines that do not parse, or that have no process, are left out.
Task<std::map<std::string, std::int32_t>> SimulatorLaunchCtlCommands::matchingServices(
    std::shared_ptr<Simulator> simulator, std::shared_ptr<vnp::fnd::RegularExpression> matching) {
  const std::string output = co_await runCommand(simulator, Command::list());
  std::map<std::string, std::int32_t> found;
  for (const auto& line : splittingAtNewlines(output)) {
    vnp::fnd::RegularExpression::Work work;
    if (!matching->firstMatch(line, &work)) {
      // A search that was cut short has not proved that the line does not match. Skipping it could
      // report a service as absent or a match as unique, so the whole lookup fails.
      if (work.cutShort)
        throw SimulatorLaunchCtlError(SimulatorLaunchCtlError::SearchCutShort{matching->pattern(), line});
      continue;
    }
    try {
      std::int32_t pid = 0;
      auto label = extractServiceName(line, pid);
      // A service without a process is not running anything to find.
      if (pid > 0) found[label] = pid;
    } catch (const SimulatorLaunchCtlError&) {
    }
  }
  co_return found;
}

Task<std::map<std::string, std::int32_t>> SimulatorLaunchCtlCommands::serviceNamesAndProcessIdentifiers(
    std::shared_ptr<vnp::fnd::RegularExpression> matching) {
  return matchingServices(simulator_, std::move(matching));
}

// Matches are counted by label, so two lines with the same label count as one. No match and
// several matches are separate errors, and the latter carries all the candidates.
Task<ServiceAndProcess> SimulatorLaunchCtlCommands::firstMatching(
    std::shared_ptr<Simulator> simulator, std::shared_ptr<vnp::fnd::RegularExpression> matching) {
  auto found = co_await matchingServices(simulator, matching);
  if (found.empty()) throw SimulatorLaunchCtlError(SimulatorLaunchCtlError::NoMatchingProcesses{matching->pattern()});
  if (found.size() > 1)
    throw SimulatorLaunchCtlError(SimulatorLaunchCtlError::MultipleMatchingProcesses{matching->pattern(), found});
  co_return ServiceAndProcess{found.begin()->first, found.begin()->second};
}

Task<ServiceAndProcess> SimulatorLaunchCtlCommands::firstServiceNameAndProcessIdentifier(
    std::shared_ptr<vnp::fnd::RegularExpression> matching) {
  return firstMatching(simulator_, std::move(matching));
}

namespace {

Task<std::string> serviceNameOf(Task<ServiceAndProcess> lookup) {
  ServiceAndProcess found = co_await std::move(lookup);
  co_return found.serviceName;
}

// The answer is that the lookup succeeded: one match gives true, and anything else arrives as the
// error of firstMatching(), not as false.
Task<bool> runningOf(Task<ServiceAndProcess> lookup) {
  co_await std::move(lookup);
  co_return true;
}

}  // namespace

Task<std::string> SimulatorLaunchCtlCommands::serviceName(std::int32_t processIdentifier) {
  return serviceNameOf(firstMatching(simulator_, processIdentifierPattern(processIdentifier)));
}

Task<std::string> SimulatorLaunchCtlCommands::serviceName(RunningProcessInfo process) {
  return serviceName(process.processIdentifier);
}

Task<bool> SimulatorLaunchCtlCommands::processIsRunningOnSimulator(RunningProcessInfo process) {
  return runningOf(firstMatching(simulator_, processIdentifierPattern(process.processIdentifier)));
}

namespace {

Task<std::map<std::string, std::optional<std::int32_t>>> listingOf(Task<std::string> list) {
  const std::string output = co_await std::move(list);
  // A useful list has a header and at least one service, so shorter output is an error and not an
  // empty list.
  if (splittingAtNewlines(output).size() < 2)
    throw SimulatorLaunchCtlError(SimulatorLaunchCtlError::InsufficientOutput{output});
  co_return SimulatorLaunchCtlCommands::services(output);
}

}  // namespace

Task<std::map<std::string, std::optional<std::int32_t>>> SimulatorLaunchCtlCommands::listServices() {
  return listingOf(run(Command::list()));
}

// Puts any failure, from the launch or from the exit code, into an error that names the service
// and keeps the original exception inside. Stopping a service that was not running exits with 3,
// which is accepted, so it returns normally.
Task<std::string> SimulatorLaunchCtlCommands::runWrapped(std::shared_ptr<Simulator> simulator, Command command,
                                                         std::string name, bool stopping) {
  std::exception_ptr failure;
  std::string output;
  try {
    output = co_await runCommand(simulator, command);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (stopping) throw SimulatorLaunchCtlError(SimulatorLaunchCtlError::StopFailed{name, failure});
    throw SimulatorLaunchCtlError(SimulatorLaunchCtlError::StartFailed{name, failure});
  }
  co_return output;
}

Task<std::string> SimulatorLaunchCtlCommands::stopService(std::string name) {
  // `name` is copied into both arguments, since their order of evaluation is not fixed and a move
  // in one could leave the other empty.
  return runWrapped(simulator_, Command::stop(name), name, true);
}

Task<std::string> SimulatorLaunchCtlCommands::startService(std::string name) {
  return runWrapped(simulator_, Command::start(name), name, false);
}

// Needs the exact label. A label that is not listed and one listed without a process both give
// false.
Task<bool> LaunchCtlCommands::serviceIsRunning(std::string name) {
  auto listing = co_await listServices();
  auto it = listing.find(name);
  co_return it != listing.end() && it->second&& * it->second > 0;
}

Task<bool> LaunchCtlCommands::processIsRunning(std::int32_t processIdentifier) {
  auto listing = co_await listServices();
  for (const auto& [label, pid] : listing) {
    // An absent identifier never equals a number, so services without a process are passed over.
    if (pid == processIdentifier) co_return true;
  }
  co_return false;
}

// Makes a new object on each call, which is cheap as it holds nothing but the simulator.
// shared_from_this() requires that a shared pointer already owns the simulator.
std::shared_ptr<SimulatorLaunchCtlCommands> Simulator::launchCtl() {
  return std::make_shared<SimulatorLaunchCtlCommands>(shared_from_this());
}

}  // namespace vn
