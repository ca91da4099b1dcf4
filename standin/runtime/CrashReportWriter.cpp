/*
 * Produces crash reports for processes of the simulated device, either for a death the caller
 * describes or for a child forked here to die by a chosen signal. Both ways end in write(), which
 * renders the report as JSON or plain text and then puts it under a free name in the user's
 * diagnostic folder. One signal table supplies the report wording, the set of crash signals and
 * the words the test command accepts. A report normally appears complete under its name; in slow
 * mode it is created in place and a background queue finishes it later.
 */
#include "standin/runtime/CrashReportWriter.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>

#include "vnbase/io/IO.h"
#include "vnp/dispatch/Queue.h"
#include "vnp/fnd/UUID.h"
#include "vnp/posix/Descriptor.h"

namespace vnsim::runtime {

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::system_clock;

// One signal in the three vocabularies needed here: the test command's word, the POSIX number and
// name, and the Mach exception wording. The subtype must be "" rather than null when there is
// none, as ipsReport() reads its first character.
struct SignalText {
  const char* option;
  int number;
  const char* name;
  const char* exceptionType;
  const char* subtype;  // empty: none
};

// A row added here extends isCrashSignal(), the reports and the --signal option together; the
// command's usage text lists the words separately.
constexpr SignalText kSignals[] = {
    {"SEGV", SIGSEGV, "SIGSEGV", "EXC_BAD_ACCESS", "KERN_INVALID_ADDRESS at 0x0000000000000000"},
    {"BUS", SIGBUS, "SIGBUS", "EXC_BAD_ACCESS", "KERN_PROTECTION_FAILURE at 0x0000000100000000"},
    {"ILL", SIGILL, "SIGILL", "EXC_BAD_INSTRUCTION", "EXC_ARM_UNDEFINED"},
    {"ABRT", SIGABRT, "SIGABRT", "EXC_CRASH", ""},
};

// Null for a signal outside the table. The reports then fall back to EXC_CRASH and the number, so
// signal 9 is shown as "SIG9".
const SignalText* signalText(int number) {
  for (const SignalText& text : kSignals) {
    if (text.number == number) return &text;
  }
  return nullptr;
}

std::string homeDirectory() {
  // An empty HOME counts as unset; next come the effective user's password entry and then /tmp.
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/tmp";
}

std::tm utcFields(Clock::time_point time) {
  const std::time_t seconds = Clock::to_time_t(time);
  std::tm fields{};
  ::gmtime_r(&seconds, &fields);
  return fields;
}

std::string formatted(Clock::time_point time, const char* pattern) {
  const std::tm fields = utcFields(time);
  char text[64];
  // strftime() returns the length written, or 0 when the text does not fit the buffer, which gives
  // an empty string.
  return std::string(text, std::strftime(text, sizeof text, pattern, &fields));
}

// "2026-12-14 10:15:30.1234 +0000": four digits of the second's fraction, as reports carry.
std::string captureTime(Clock::time_point time) {
  // Cut off, not rounded: 1234567 microseconds / 100 is 12345, and % 10000 leaves 2345, the
  // fraction of 1.2345 seconds. The padding below keeps leading zeros, so 78 is written "0078".
  const auto tenThousandths =
      std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count() / 100 % 10000;
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, "%04lld", static_cast<long long>(tenThousandths));
  return formatted(time, "%Y-%m-%d %H:%M:%S.") + fraction + " +0000";
}

// Makes each missing folder from the top down: "/a/b" gives "/a", then "/a/b". The search starts
// at 1 to pass over the leading slash, and the last round, where no slash is found, takes the
// whole path. On failure errno is still that of mkdir().
bool makeDirectories(const std::string& path) {
  for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

struct Report {
  std::string header;  // "" for the plain-text format
  std::string body;
};

Report ipsReport(const CrashReportWriter::CrashedProcess& process, const std::string& udid,
                 const std::string& executable, Clock::time_point time) {
  const SignalText* signal = signalText(process.signal);
  const std::string incident = vnp::fnd::UUID().UUIDString();
  // The ordered JSON type keeps the members in the order written here. The incident identifier is
  // made once, as header and body must carry the same one.
  Json header = {{"app_name", process.name},
                 {"timestamp", formatted(time, "%Y-%m-%d %H:%M:%S.00 +0000")},
                 {"app_version", "1.0"},
                 {"build_version", "1"},
                 {"platform", 7},
                 {"share_with_app_devs", 0},
                 {"is_first_party", 0},
                 {"bug_type", "309"},
                 {"os_version", "iPhone OS 18.2 (22C150)"},
                 {"roots_installed", 0},
                 {"name", process.name},
                 {"incident_id", incident}};
  if (process.bundleIdentifier) header["bundleID"] = *process.bundleIdentifier;
  // nlohmann reads a brace list as an object only when every element is a pair that starts with a
  // string; {1, 0} therefore becomes an array.
  Json exception = {{"codes", "0x0000000000000001, 0x0000000000000000"}, {"rawCodes", {1, 0}}};
  exception["type"] = signal ? signal->exceptionType : "EXC_CRASH";
  exception["signal"] = signal ? signal->name : "SIG" + std::to_string(process.signal);
  if (signal && *signal->subtype) exception["subtype"] = signal->subtype;
  // Only the process, device, time and signal vary; the threads and image bases are fixed. Each
  // imageIndex is a position in usedImages: 0 is the executable, 1 dyld_sim and 2
  // libsystem_kernel.dylib, so reordering the images would change what the frames point to.
  Json body = {
      {"uptime", 5230},
      {"procRole", "Foreground"},
      {"version", 2},
      {"userID", ::geteuid()},
      {"captureTime", captureTime(time)},
      {"incident", incident},
      {"pid", process.pid},
      {"cpuType", "ARM-64"},
      {"bug_type", "309"},
      {"procName", process.name},
      {"procPath", executable},
      {"parentProc", "launchd_sim"},
      {"parentPid", ::getpid()},
      {"coalitionName", "com.apple.CoreSimulator.SimDevice." + udid},
      {"exception", exception},
      {"termination", {{"flags", 0}, {"code", process.signal}, {"namespace", "SIGNAL"}, {"byProc", "exc handler"}}},
      {"faultingThread", 0},
      {"threads",
       {{{"triggered", true},
         {"id", 90231},
         {"queue", "com.apple.main-thread"},
         {"frames",
          {{{"imageOffset", 16080}, {"symbol", "crash_now"}, {"symbolLocation", 12}, {"imageIndex", 0}},
           {{"imageOffset", 16200}, {"symbol", "main"}, {"symbolLocation", 40}, {"imageIndex", 0}},
           {{"imageOffset", 5436}, {"symbol", "start_sim"}, {"symbolLocation", 20}, {"imageIndex", 1}}}}},
        {{"id", 90240}, {"frames", {{{"imageOffset", 3112}, {"symbol", "__workq_kernreturn"}, {"imageIndex", 2}}}}}}},
      {"usedImages",
       {{{"source", "P"}, {"arch", "arm64"}, {"base", 4300718080LL}, {"path", executable}, {"name", process.name}},
        {{"source", "P"},
         {"arch", "arm64"},
         {"base", 4301029376LL},
         {"path", "/usr/lib/dyld_sim"},
         {"name", "dyld_sim"}},
        {{"source", "P"},
         {"arch", "arm64"},
         {"base", 6797066240LL},
         {"path", "/usr/lib/system/libsystem_kernel.dylib"},
         {"name", "libsystem_kernel.dylib"}}}}};
  if (process.bundleIdentifier) {
    body["bundleInfo"] = {{"CFBundleShortVersionString", "1.0"},
                          {"CFBundleVersion", "1"},
                          {"CFBundleIdentifier", *process.bundleIdentifier}};
  }
  // The header is dumped without indentation because it must stay on one line: the first newline
  // of the file is what separates it from the body.
  return {header.dump(), body.dump(2)};
}

Report crashReport(const CrashReportWriter::CrashedProcess& process, const std::string& udid,
                   const std::string& executable, Clock::time_point time) {
  const SignalText* signal = signalText(process.signal);
  const std::string pid = std::to_string(process.pid);
  const std::string name = process.name;
  std::string text;
  text += "Process:               " + name + " [" + pid + "]\n";
  text += "Path:                  " + executable + "\n";
  text += "Identifier:            " + process.bundleIdentifier.value_or(name) + "\n";
  text += "Version:               1.0 (1)\n";
  text += "Code Type:             ARM-64 (Native)\n";
  text += "Parent Process:        launchd_sim [" + std::to_string(::getpid()) + "]\n";
  text += "Coalition:             com.apple.CoreSimulator.SimDevice." + udid + "\n";
  text += "\n";
  text += "Date/Time:             " + captureTime(time) + "\n";
  text += "OS Version:            iPhone OS 18.2 (22C150)\n";
  text += "Report Version:        104\n";
  text += "\n";
  text += "Exception Type:        " + std::string(signal ? signal->exceptionType : "EXC_CRASH") + " (" +
          (signal ? signal->name : "SIG" + std::to_string(process.signal)) + ")\n";
  text += "Termination Reason:    SIGNAL " + std::to_string(process.signal) + "\n";
  text += "\n";
  text += "Thread 0 Crashed::  Dispatch queue: com.apple.main-thread\n";
  // The frames match those of the JSON report: the addresses end in the same offsets, 16080 being
  // 0x3ed0, 16200 0x3f48 and 5436 0x153c.
  text += "0   " + name + "\t0x0000000100003ed0 crash_now + 12\n";
  text += "1   " + name + "\t0x0000000100003f48 main + 40\n";
  text += "2   dyld_sim\t0x000000010063153c start_sim + 20\n";
  // The empty header tells write() that there is no header line to put first or to keep whole.
  return {"", text};
}

int writeAll(int descriptor, const std::string& text) {
  return vnbase::writeCompletely(descriptor, text.data(), text.size());
}

// One queue for all writers, made on first use and never destroyed, so no destructor runs for it
// at exit while a delayed write is still waiting.
const vnp::dispatch::DedicatedQueue& slowWrites() {
  static const auto* queue = new vnp::dispatch::DedicatedQueue("com.quorvel.vnsim.runtime.crashreports");
  return *queue;
}

}  // namespace

CrashReportWriter::CrashReportWriter(std::string udid, std::string dataDirectory)
    : udid_(std::move(udid)), dataDirectory_(std::move(dataDirectory)) {}

bool CrashReportWriter::isCrashSignal(int signal) { return signalText(signal) != nullptr; }

std::optional<std::string> CrashReportWriter::write(const CrashedProcess& process, Format format, int slowMilliseconds,
                                                    std::string* error) const {
  // Takes its reason from errno, so nothing that may change errno can come between the failing
  // call and this one. The caller may pass a null error.
  auto fail = [&](const std::string& what) -> std::optional<std::string> {
    if (error) *error = what + ": " + std::strerror(errno);
    return std::nullopt;
  };
  // Read once, so the file name and the times inside the report agree.
  const Clock::time_point time = Clock::now();
  // The path is made up in the shape of an installed application's, with a new UUID for each
  // report; it is not looked up on disk.
  const std::string executable = dataDirectory_ + "/Containers/Bundle/Application/" + vnp::fnd::UUID().UUIDString() +
                                 "/" + process.name + ".app/" + process.name;
  const Report report = format == Format::ips ? ipsReport(process, udid_, executable, time)
                                              : crashReport(process, udid_, executable, time);
  const std::string folder = homeDirectory() + "/Library/Logs/DiagnosticReports";
  if (!makeDirectories(folder)) return fail("cannot make " + folder);
  // The name is exact only to the second, so two deaths of one process name within a second share
  // a stem and need the numbered names below.
  const std::string stem = folder + "/" + process.name + "-" + formatted(time, "%Y-%m-%d-%H%M%S");
  const std::string extension = format == Format::ips ? ".ips" : ".crash";
  const std::string whole = report.header.empty() ? report.body : report.header + "\n" + report.body;

  // Attempt 0 gives the plain name, attempt 1 adds "-1" before the extension, and so on.
  auto candidate = [&](int attempt) { return stem + (attempt == 0 ? "" : "-" + std::to_string(attempt)) + extension; };
  if (slowMilliseconds > 0) {
    // In place, so that a reader can catch it half written.
    for (int attempt = 0; attempt < 1000; ++attempt) {
      const std::string path = candidate(attempt);
      // O_EXCL makes creation fail with EEXIST when the name is taken, so an earlier report is
      // never truncated and the next number is tried.
      vnp::posix::Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
      if (!file && errno == EEXIST) continue;
      if (!file) return fail("cannot create " + path);
      // The header line is always in the first part. With a 300-byte header and a 2000-byte body
      // that part is 300 + 1 + 1000 = 1301 bytes; a plain report of 800 bytes is split at 400.
      const std::size_t half =
          report.header.empty() ? whole.size() / 2 : report.header.size() + 1 + report.body.size() / 2;
      if (writeAll(file.get(), whole.substr(0, half)) != 0) return fail("cannot write " + path);
      ::fsync(file.get());
      // The rest follows on a thread of its own, so the device's services do not stall meanwhile.
      auto open = std::make_shared<vnp::posix::Descriptor>(std::move(file));
      // The block shares ownership of the descriptor, which keeps the file open until the rest is
      // written, after this method has returned the path.
      slowWrites().asyncAfter(std::chrono::milliseconds(slowMilliseconds),
                              [open, rest = whole.substr(half)] { writeAll(open->get(), rest); });
      return path;
    }
    errno = EEXIST;
    return fail("no free name for " + stem + extension);
  }
  // Atomically: a hidden temporary file, linked under the first free name, so no report is replaced.
  std::string temporary = folder + "/.crash-report-XXXXXX";
  // mkostemp() replaces the X's in the string itself, so temporary then holds the real name. It
  // creates the file readable by its owner alone, hence the change of mode that follows.
  vnp::posix::Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!file) return fail("cannot create a temporary file in " + folder);
  ::fchmod(file.get(), 0644);
  // The data is written, synced and closed before the file gets its visible name, so whoever finds
  // that name finds the whole report.
  if (writeAll(file.get(), whole) != 0 || ::fsync(file.get()) != 0 || file.close() != 0) {
    ::unlink(temporary.c_str());
    return fail("cannot write " + temporary);
  }
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const std::string path = candidate(attempt);
    // link() fails with EEXIST where rename() would replace the existing file. It cannot cross
    // file systems, which is why the temporary file lies in the same folder.
    if (::link(temporary.c_str(), path.c_str()) == 0) {
      ::unlink(temporary.c_str());
      return path;
    }
    // Only a taken name is worth another attempt; other errors would meet the next name too.
    if (errno != EEXIST) break;
  }
  // Kept aside because unlink() may overwrite the errno that fail() is to report.
  const int code = errno;
  ::unlink(temporary.c_str());
  errno = code;
  return fail("cannot name the report " + stem + extension);
}

// Blocks the calling thread until the child is dead and reaped, and only then writes the report,
// with the pid the child really had.
std::optional<std::pair<pid_t, std::string>> CrashReportWriter::crash(
    const std::string& name, int signal, Format format, const std::optional<std::string>& bundleIdentifier,
    int slowMilliseconds, std::string* error) const {
  const std::string directory = dataDirectory_;
  const pid_t pid = ::fork();
  if (pid < 0) {
    if (error) *error = std::string("cannot fork: ") + std::strerror(errno);
    return std::nullopt;
  }
  if (pid == 0) {
    // Only async-signal-safe calls from here on: the runtime has other threads.
    ::prctl(PR_SET_DUMPABLE, 0);
    // The limit alone does not stop a kernel core pattern that pipes to a program; clearing the
    // dumpable flag above covers that case as well.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // A normal exit, here with 126 or below with 127, is how the child tells the parent that the
    // signal did not kill it.
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    // A forked child inherits the runtime's handlers and signal mask, so the default action is
    // restored and the signal unblocked; otherwise raise() could return without ending the child.
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    ::sigaction(signal, &action, nullptr);
    sigset_t set;
    ::sigemptyset(&set);
    ::sigaddset(&set, signal);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    ::_exit(127);
  }
  // The descriptor becomes readable when the child ends, without reaping it. If it cannot be
  // opened, waitpid() below does the waiting.
  vnp::posix::Descriptor exit(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (exit) {
    pollfd ready{exit.get(), POLLIN, 0};
    while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
    }
  }
  int status = 0;
  pid_t reaped;
  do {
    reaped = ::waitpid(pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  // Also reached when waitpid() itself failed, for example because the child had already been
  // reaped elsewhere.
  if (reaped != pid || !WIFSIGNALED(status)) {
    if (error) *error = "the child " + std::to_string(pid) + " did not die by a signal";
    return std::nullopt;
  }
  // Reports the signal taken from the wait status, not the one that was asked for.
  std::optional<std::string> path =
      write(CrashedProcess{name, pid, WTERMSIG(status), bundleIdentifier}, format, slowMilliseconds, error);
  if (!path) return std::nullopt;
  return std::make_pair(pid, *path);
}

void CrashReportWriter::registerCommands(TestControlService& control) const {
  // The command holds its own copy of the writer, so it does not depend on this object staying
  // alive.
  control.addCommand("crash", [writer = *this](const std::vector<std::string>& arguments) {
    const auto usage = TestControlAnswer::refused(
        "usage: crash <name> [--signal SEGV|ABRT|BUS|ILL] [--format ips|crash] [--bundle <id>] [--slow-ms N]");
    // The name becomes a file name and a path component, so it may hold no slash and may not start
    // with a dot, which would hide the report.
    if (arguments.empty() || arguments[0].empty() || arguments[0].find('/') != std::string::npos ||
        arguments[0].starts_with(".")) {
      return usage;
    }
    int signal = SIGSEGV, slow = 0;
    Format format = Format::ips;
    std::optional<std::string> bundle;
    // Options come in pairs: "crash App --signal" leaves an option without a value and gets the
    // usage text. A repeated option takes its last value.
    for (std::size_t i = 1; i < arguments.size(); i += 2) {
      if (i + 1 >= arguments.size()) return usage;
      const std::string& option = arguments[i];
      const std::string& value = arguments[i + 1];
      if (option == "--signal") {
        const SignalText* found = nullptr;
        for (const SignalText& text : kSignals) {
          if (value == text.option) found = &text;
        }
        if (!found) return usage;
        signal = found->number;
      } else if (option == "--format" && (value == "ips" || value == "crash")) {
        format = value == "ips" ? Format::ips : Format::crash;
      } else if (option == "--bundle" && !value.empty()) {
        bundle = value;
      } else if (option == "--slow-ms" && !value.empty() && value.size() < 6 &&
                 value.find_first_not_of("0123456789") == std::string::npos) {
        // At most five digits get here, so the value is no more than 99999 and stoi() cannot
        // overflow. A value of 0 selects the atomic write.
        slow = std::stoi(value);
      } else {
        return usage;
      }
    }
    std::string error;
    auto crashed = writer.crash(arguments[0], signal, format, bundle, slow, &error);
    if (!crashed) return TestControlAnswer::refused("The crash report was not written: " + error);
    return TestControlAnswer::done(Json{{"pid", crashed->first}, {"path", crashed->second}}.dump());
  });
}

}  // namespace vnsim::runtime
