/*
 * Builds a JSON object for each run or serving event and appends it as a line to a journal under
 * the current directory. Both entry points end in append, which finds the folder from the working
 * directory at that moment, so an earlier chdir in the process moves the journal. Filesystem
 * failures are swallowed, and the guest goes on without its line.
 */
#include "standin/guest/GuestJournal.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "vnp/fnd/PropertyList.h"
#include "vnp/posix/Descriptor.h"

namespace vnsim::guest {

namespace {

// /proc/self/exe leads to the running binary, whatever argv[0] says. Gives an empty string when
// the link cannot be read, which bundleIdentity turns into null.
std::string executablePath() {
  std::error_code failure;
  auto path = std::filesystem::read_symlink("/proc/self/exe", failure);
  return failure ? std::string() : path.string();
}

// The CFBundleIdentifier of an Info.plist beside the executable: a staged guest's identity.
nlohmann::json bundleIdentity(const std::string& executable) {
  if (executable.empty()) return nullptr;
  const auto plist = std::filesystem::path(executable).parent_path() / "Info.plist";
  auto dictionary = vnp::fnd::dictionaryWithContentsOfFile(plist.string());
  if (!dictionary) return nullptr;
  auto it = dictionary->find("CFBundleIdentifier");
  if (it == dictionary->end()) return nullptr;
  const auto* text = it->second.get<std::string>();
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

void append(const nlohmann::json& line) {
  std::error_code failure;
  const auto directory = std::filesystem::current_path(failure) / ".vnsim";
  if (failure) return;
  std::filesystem::create_directories(directory, failure);
  // Arguments and environment may hold bytes that are not UTF-8. By default dump throws on them;
  // replace writes U+FFFD instead.
  const auto text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  // O_APPEND moves to the file's end as part of the write, so guests sharing the journal do not
  // overwrite each other's lines.
  const vnp::posix::Descriptor journal(
      ::open((directory / "guest-journal.jsonl").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
  if (!journal) return;
  [[maybe_unused]] auto written = ::write(journal.get(), text.data(), text.size());
}

}  // namespace

void journalServe(const std::string& event, const std::string& detail) {
  append({{"mode", "serve"}, {"pid", ::getpid()}, {"event", event}, {"detail", detail}});
}

void journalRun(const std::string& mode, const std::vector<std::string>& arguments, char** environment,
                std::optional<int> exitCode) {
  std::error_code failure;
  const auto cwd = std::filesystem::current_path(failure);
  if (failure) return;
  nlohmann::json environmentJSON = nlohmann::json::object();
  for (char** entry = environment; entry && *entry; ++entry) {
    const std::string text(*entry);
    const auto equals = text.find('=');
    // Splits at the first equals sign: A=b=c gives A with b=c. An entry with no sign becomes a key
    // with an empty value, and a repeated name keeps its last value.
    environmentJSON[text.substr(0, equals)] = equals == std::string::npos ? "" : text.substr(equals + 1);
  }
  const auto executable = executablePath();
  const nlohmann::json line = {{"mode", mode},
                               {"argv", arguments},
                               {"environment", environmentJSON},
                               {"cwd", cwd.string()},
                               {"pid", ::getpid()},
                               {"executable", executable},
                               {"bundleIdentifier", bundleIdentity(executable)},
                               {"exitCode", exitCode ? nlohmann::json(*exitCode) : nlohmann::json(nullptr)}};
  append(line);
}

}  // namespace vnsim::guest
