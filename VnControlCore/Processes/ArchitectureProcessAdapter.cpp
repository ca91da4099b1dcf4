/*
 * Thins an executable to arm64 and works out the loader environment its copy needs. thinExecutable
 * first has lipo confirm the slice, then extracts it to a new file, then reads the original's load
 * commands with otool and resolves their "@executable_path" run paths. The tools go through
 * runTool, which accepts any exit status, so each caller checks the status and throws its own
 * error. A failure at one step ends the sequence.
 */
#include "VnControlCore/Processes/ArchitectureProcessAdapter.h"

#include <algorithm>
#include <vector>

#include "VnControlCore/Files/HostPath.h"
#include "VnControlCore/Processes/ArchitectureAdapterError.h"
#include "VnControlCore/Subprocess/SubprocessLaunch.h"
#include "VnControlCore/Subprocess/ToolArgument.h"
#include "VnControlCore/Text/ReplacingOccurrences.h"
#include "vnp/fnd/Log.h"
#include "vnp/fnd/Path.h"
#include "vnp/fnd/UUID.h"

namespace vn {

namespace {

constexpr const char* kLipo = "/usr/bin/lipo";
constexpr const char* kOtool = "/usr/bin/otool";
// The loader expands this to the folder of the main executable. A copy run from a temporary
// directory would look there, so the original's folder is put in its place.
constexpr std::string_view kExecutablePath = "@executable_path";

// Empty parts are kept: "a  b" split at spaces gives "a", "" and "b", and text without the
// separator gives one part. Keeping empty lines also preserves the line distances that
// extractRpaths counts on.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t found; (found = text.find(separator, start)) != std::string_view::npos; start = found + 1) {
    parts.emplace_back(text.substr(start, found - start));
  }
  parts.emplace_back(text.substr(start));
  return parts;
}

std::vector<std::string> rawValues(const std::set<Architecture>& architectures) {
  std::vector<std::string> values;
  for (const auto& architecture : architectures) values.push_back(architecture.rawValue);
  return values;
}

// Runs a tool to its end with the default environment and no input; whether it exited with 0.
template <class T, class U>
Task<Subprocess::Completed<T, U>> runTool(const char* tool, std::vector<std::string> arguments,
                                          Subprocess::Output<T> output, Subprocess::Output<U> error, double timeout) {
  // With ExitPolicy::any() a nonzero exit comes back in terminationStatus, for the caller to
  // compare, instead of as an error.
  co_return co_await run(Subprocess{tool, std::move(arguments), Subprocess::Environment::zebDefault()},
                         std::make_shared<HostSubprocessLauncher>(), std::move(output), std::move(error),
                         Subprocess::Input::closed(), ExitPolicy::any(), timeout, nullptr);
}

// Run before the extraction, so a missing slice is reported as VerificationFailed and not as a
// failed extraction. The answer is the exit status alone, which is why both outputs are closed.
Task<void> verifyArchitectureAvailable(std::string binary, std::string architecture) {
  auto completed = co_await runTool(kLipo, {toolPathArgument(binary), "-verify_arch", architecture},
                                    Subprocess::Output<>::closed(), Subprocess::Output<>::closed(), 20);
  if (completed.terminationStatus != TerminationStatus::exited(0)) {
    throw ArchitectureAdapterError(ArchitectureAdapterError::VerificationFailed{architecture, binary});
  }
}

Task<void> extractArchitecture(std::string architecture, std::string binary, std::string output) {
  // What lipo prints to standard error goes to the log line by line; the thrown error holds only
  // the architecture and the path.
  auto completed = co_await runTool(
      kLipo, {toolPathArgument(binary), "-extract", architecture, "-output", toolPathArgument(output)},
      Subprocess::Output<>::closed(),
      Subprocess::Output<>::lines([](const std::string& line) { vnp::fnd::log("LINE " + line + "\n"); }), 10);
  if (completed.terminationStatus != TerminationStatus::exited(0)) {
    throw ArchitectureAdapterError(ArchitectureAdapterError::ExtractionFailed{architecture, binary});
  }
}

Task<std::string> getOtoolInfo(std::string binary) {
  auto completed = co_await runTool(kOtool, {"-l", toolPathArgument(binary)}, Subprocess::Output<>::string(),
                                    Subprocess::Output<>::closed(), 10);
  if (completed.terminationStatus != TerminationStatus::exited(0)) {
    throw ArchitectureAdapterError(ArchitectureAdapterError::OtoolFailed{binary});
  }
  co_return completed.standardOutput;
}

}  // namespace

std::optional<std::string> ArchitectureProcessAdapter::extractRpathValue(std::string_view fromLine) {
  // "         path <run path> (offset <n>)": the run path is all between, spaces included.
  const std::size_t start = fromLine.find_first_not_of(' ');
  if (start == std::string_view::npos || !fromLine.substr(start).starts_with("path ")) return std::nullopt;
  // Skips the five characters of "path ". From "path @executable_path/../Frameworks (offset 12)"
  // this leaves "@executable_path/../Frameworks (offset 12)", and the cut below leaves
  // "@executable_path/../Frameworks".
  std::string_view rest = fromLine.substr(start + 5);
  // Searching from the end keeps a path that itself holds " (offset " whole.
  const std::size_t offset = rest.rfind(" (offset ");
  if (offset == std::string_view::npos || !rest.ends_with(')')) return std::nullopt;
  std::string_view value = rest.substr(0, offset);
  // An absolute run path gives nullopt: it does not depend on the executable's folder, so it means
  // the same for the copy.
  if (!value.starts_with(kExecutablePath)) return std::nullopt;
  return std::string(value);
}

std::set<std::string> ArchitectureProcessAdapter::extractRpaths(std::string_view fromOtoolOutput) {
  const auto lines = split(fromOtoolOutput, '\n');
  std::set<std::string> rpaths;
  // otool prints a run-path command as a "cmd" line, a "cmdsize" line and a "path" line, so the
  // value is two lines below the match. Adding 2 to the index keeps that look-ahead in range;
  // subtracting 2 from the unsigned size would wrap around for output of one line.
  for (std::size_t index = 0; index + 2 < lines.size(); ++index) {
    const auto parts = split(lines[index], ' ');
    // Whole words are compared, so "cmdsize" does not pass for "cmd".
    const bool isCommand = std::find(parts.begin(), parts.end(), "cmd") != parts.end();
    const bool isRunPath = std::find(parts.begin(), parts.end(), "LC_RPATH") != parts.end();
    if (!isCommand || !isRunPath) continue;
    // The set folds a run path listed more than once into one entry.
    if (auto value = extractRpathValue(lines[index + 2])) rpaths.insert(std::move(*value));
  }
  return rpaths;
}

Task<std::string> ArchitectureProcessAdapter::getFixedupDyldFrameworkPath(std::string fromOriginalBinary) {
  // This must be the folder of the original, since its run paths were written relative to that
  // place.
  const std::string directory = vnp::fnd::deletingLastPathComponent(canonicalPlatformPath(fromOriginalBinary));
  const auto rpaths = extractRpaths(co_await getOtoolInfo(fromOriginalBinary));
  std::string joined;
  for (const auto& rpath : rpaths) {
    if (!joined.empty()) joined += ':';
    // For an executable in /Apps/Demo, "@executable_path/../Frameworks" becomes
    // "/Apps/Demo/../Frameworks". With no run paths the result is an empty string.
    joined += replacingOccurrences(rpath, kExecutablePath, directory);
  }
  co_return joined;
}

Task<ArchitectureProcessAdapter::ThinnedExecutable> ArchitectureProcessAdapter::thinExecutable(
    std::string atPath, std::set<Architecture> toAnyArchitectureIn, std::set<Architecture> hostArchitectures,
    std::string temporaryDirectory) {
  const Architecture chosen = Architecture::arm64();
  // arm64 is the one candidate, so sets that share only another architecture are refused here,
  // before a tool is started.
  if (!toAnyArchitectureIn.contains(chosen) || !hostArchitectures.contains(chosen)) {
    throw ArchitectureAdapterError(ArchitectureAdapterError::NoCompatibleArchitecture{rawValues(toAnyArchitectureIn),
                                                                                      rawValues(hostArchitectures)});
  }
  co_await verifyArchitectureAvailable(atPath, chosen.rawValue);
  // The UUID keeps repeated or concurrent runs on the same executable from writing to one file.
  const std::string output = vnp::fnd::appendingPathComponent(
      temporaryDirectory, vnp::fnd::lastPathComponent(atPath) + vnp::fnd::UUID().UUIDString() + "." + chosen.rawValue);
  co_await extractArchitecture(chosen.rawValue, atPath, output);
  // Takes atPath, not output: the new file's folder is the temporary directory, where the
  // frameworks' relative paths lead nowhere useful.
  const std::string searchPath = co_await getFixedupDyldFrameworkPath(atPath);
  co_return ThinnedExecutable{output, {{"DYLD_FRAMEWORK_PATH", searchPath}, {"DYLD_LIBRARY_PATH", searchPath}}};
}

}  // namespace vn
