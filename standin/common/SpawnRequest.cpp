/*
 * Carries a request to start a program from the caller's options, or from a message, to a running
 * process. Options are checked and stored, the stored request can be written as a message and
 * rebuilt from one, and the last step hands it to posix_spawn. Both parsers stop at the first bad
 * entry and return nothing, with the reason in the error text when the caller gave one. The
 * standalone flag is not part of the message.
 */
#include "standin/common/SpawnRequest.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "standin/common/MachOStub.h"
#include "vnp/posix/Descriptor.h"

namespace vnsim {

namespace {

bool validText(const std::string& text) { return text.find('\0') == std::string::npos; }

// The name is later joined to its value with "=", so a name "A=B" with the value "c" would reach
// the program as A holding "B=c".
bool validName(const std::string& name) {
  return !name.empty() && validText(name) && name.find('=') == std::string::npos;
}

// The range is checked before narrowing; otherwise 4294967297 could turn into descriptor 1.
// Whether the descriptor is open is not tested here.
std::optional<int> descriptorOf(const vnp::cf::Value& value) {
  const auto* number = value.get<std::int64_t>();
  if (!number || *number < 0 || *number > INT_MAX) return std::nullopt;
  return static_cast<int>(*number);
}

// Returns false so that a check can report and leave in one statement: directly where a bool is
// expected, or with the comma operator where the result is an empty optional.
bool fail(std::string* error, std::string reason) {
  if (error) *error = std::move(reason);
  return false;
}

}  // namespace

std::optional<SpawnRequest> SpawnRequest::fromOptions(const std::string& path, const vnp::cf::Dict& options,
                                                      std::string* error) {
  SpawnRequest request;
  request.path_ = path;
  if (path.empty() || !validText(path)) return fail(error, "The spawn path is empty or holds a NUL"), std::nullopt;
  if (auto it = options.find(kArgumentsKey); it != options.end()) {
    const auto* list = it->second.get<vnp::cf::Array>();
    if (!list) return fail(error, "The spawn arguments are not an array"), std::nullopt;
    for (const auto& element : *list) {
      const auto* text = element.get<std::string>();
      if (!text || !validText(*text)) {
        return fail(error, "A spawn argument is not a text without NUL"), std::nullopt;
      }
      request.arguments_.push_back(*text);
    }
  }
  // A missing list and an empty one end up alike: the program gets its path as argument zero.
  if (request.arguments_.empty()) request.arguments_.push_back(path);
  if (auto it = options.find(kEnvironmentKey); it != options.end()) {
    const auto* values = it->second.get<vnp::cf::Dict>();
    if (!values) return fail(error, "The spawn environment is not a dictionary"), std::nullopt;
    for (const auto& [name, value] : *values) {
      const auto* text = value.get<std::string>();
      if (!validName(name) || !text || !validText(*text)) {
        return fail(error, "The spawn environment variable \"" + name + "\" is malformed"), std::nullopt;
      }
      request.environment_[name] = *text;
    }
  }
  // The pairs point into the request, so one loop fills both fields. A key that is absent leaves
  // its field unset, which later means /dev/null.
  for (auto [key, target] : {std::pair{kStandardOutputKey, &request.standardOutput_},
                             std::pair{kStandardErrorKey, &request.standardError_}}) {
    auto it = options.find(key);
    if (it == options.end()) continue;
    *target = descriptorOf(it->second);
    if (!*target) return fail(error, std::string("The spawn option ") + key + " is not a descriptor"), std::nullopt;
  }
  if (auto it = options.find(kStandaloneKey); it != options.end()) {
    const auto* flag = it->second.get<bool>();
    if (!flag) return fail(error, "The spawn option standalone is not a boolean"), std::nullopt;
    request.standalone_ = *flag;
  }
  return request;
}

std::optional<SpawnRequest> SpawnRequest::fromMessage(const vnp::xpc::Dictionary& message, std::string* error) {
  SpawnRequest request;
  const auto path = message.getString(kPathKey);
  if (!path || path->empty()) return fail(error, "A spawn request needs a path"), std::nullopt;
  request.path_ = *path;
  auto arguments = vnp::xpc::as<vnp::xpc::Array>(message.value(kArgumentsKey));
  // Stricter than the options, where arguments may be left out: by the time a request is written
  // as a message, that parser has already put in argument zero.
  if (!arguments || arguments->count() == 0) return fail(error, "A spawn request needs arguments"), std::nullopt;
  for (const auto& element : arguments->elements()) {
    auto text = vnp::xpc::as<vnp::xpc::String>(element);
    if (!text) return fail(error, "A spawn argument is not a string"), std::nullopt;
    request.arguments_.push_back(text->bytes());
  }
  if (auto environment = message.value(kEnvironmentKey)) {
    auto values = vnp::xpc::as<vnp::xpc::Dictionary>(environment);
    if (!values) return fail(error, "The spawn environment is not a dictionary"), std::nullopt;
    for (const auto& [name, value] : values->entries()) {
      auto text = vnp::xpc::as<vnp::xpc::String>(value);
      if (!validName(name) || !text) {
        return fail(error, "The spawn environment variable \"" + name + "\" is malformed"), std::nullopt;
      }
      request.environment_[name] = text->bytes();
    }
  }
  // An absent key counts as success and leaves the stream unset. The request keeps the object
  // together with its number, so the object is still held while the number is in use.
  auto descriptor = [&](const char* key, std::shared_ptr<vnp::xpc::Fd>& object, std::optional<int>& number) {
    auto value = message.value(key);
    if (!value) return true;
    object = vnp::xpc::as<vnp::xpc::Fd>(value);
    if (!object) return fail(error, std::string("The spawn request's ") + key + " is not a descriptor");
    number = object->descriptor();
    return true;
  };
  if (!descriptor(kStandardOutputKey, request.standardOutputObject_, request.standardOutput_) ||
      !descriptor(kStandardErrorKey, request.standardErrorObject_, request.standardError_)) {
    return std::nullopt;
  }
  return request;
}

// Unset streams are left out of the message, which the reading side takes as unset again. The
// arguments and the environment are written even when empty.
std::shared_ptr<vnp::xpc::Dictionary> SpawnRequest::toMessage() const {
  auto message = vnp::xpc::Dictionary::create();
  message->set("command", vnp::xpc::String::create(kSpawnCommand));
  message->set(kPathKey, vnp::xpc::String::create(path_));
  auto arguments = vnp::xpc::Array::create();
  for (const auto& argument : arguments_) arguments->append(vnp::xpc::String::create(argument));
  message->set(kArgumentsKey, arguments);
  auto environment = vnp::xpc::Dictionary::create();
  for (const auto& [name, value] : environment_) environment->set(name, vnp::xpc::String::create(value));
  message->set(kEnvironmentKey, environment);
  if (standardOutput_) message->set(kStandardOutputKey, vnp::xpc::Fd::create(*standardOutput_));
  if (standardError_) message->set(kStandardErrorKey, vnp::xpc::Fd::create(*standardError_));
  return message;
}

std::optional<pid_t> SpawnRequest::spawn(const std::string& directory, std::optional<pid_t> processGroup) const {
  const auto program = MachOStub::programFor(path_);
  // For a stub the program it names is run, while the argument list stays as requested; any other
  // file is run as it is.
  const std::string executable = program.value_or(path_);
  std::vector<std::string> arguments = arguments_;
  std::vector<std::string> environment;
  for (const auto& [name, value] : environment_) environment.push_back(name + "=" + value);
  // These arrays point into the strings above, so both string lists must be complete before the
  // pointers are taken and stay unchanged until the spawn returns.
  std::vector<char*> argv, envp;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  // Copies above 2, so placing one never overwrites another before it is placed.
  vnp::posix::Descriptor output, errors;
  // With output on 2 and errors on 1, placing 2 onto 1 directly would destroy the errors'
  // descriptor before it was placed.
  if (standardOutput_ && !(output = vnp::posix::duplicate(*standardOutput_, 3))) return std::nullopt;
  if (standardError_ && !(errors = vnp::posix::duplicate(*standardError_, 3))) return std::nullopt;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output) {
    posix_spawn_file_actions_adddup2(&actions, output.get(), 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (errors) {
    posix_spawn_file_actions_adddup2(&actions, errors.get(), 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // The actions run in the order they are added. This one has to follow the placements, because
  // the copies it closes are their sources.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  sigset_t empty, all;
  sigemptyset(&empty);
  sigfillset(&all);
  // A blocked or ignored signal would otherwise stay so in the new program, since both survive an
  // exec.
  posix_spawnattr_setsigmask(&attributes, &empty);
  posix_spawnattr_setsigdefault(&attributes, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // A group of 0 makes the child the leader of a new group, another number puts it in that group,
  // and without one it stays in the caller's.
  if (processGroup) {
    posix_spawnattr_setpgroup(&attributes, *processGroup);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, flags);
  pid_t pid = 0;
  const int result = ::posix_spawn(&pid, executable.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns its error number, so it is copied to errno for the caller, after the
  // clean-up calls that might change errno.
  if (result != 0) {
    errno = result;
    return std::nullopt;
  }
  return pid;
}

}  // namespace vnsim
