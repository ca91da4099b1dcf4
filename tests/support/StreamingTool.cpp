#include "tests/support/StreamingTool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/Eventually.h"

extern char** environ;

namespace vn::testing {

StreamingTool::StreamingTool(const std::vector<std::string>& arguments) : StreamingTool(arguments, Stdio{}) {}

StreamingTool::StreamingTool(const std::vector<std::string>& arguments, const Stdio& stdio) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input_.read(), 0);
  posix_spawn_file_actions_adddup2(&actions, output_.write(), 1);
  posix_spawn_file_actions_adddup2(&actions, errors_.write(), 2);
  if (stdio.inputPath) posix_spawn_file_actions_addopen(&actions, 0, stdio.inputPath->c_str(), O_RDONLY, 0);
  if (stdio.outputPath) posix_spawn_file_actions_addopen(&actions, 1, stdio.outputPath->c_str(), O_WRONLY, 0);
  if (stdio.closed) posix_spawn_file_actions_addclose(&actions, *stdio.closed);
  if (stdio.nonBlocking) {
    ::fcntl(input_.read(), F_SETFL, O_NONBLOCK);
    ::fcntl(errors_.write(), F_SETFL, O_NONBLOCK);
  }
  std::vector<std::string> argv{stdio.program.value_or(VN_BUILD_DIR "/frontend/vnsim-stream")};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> pointers;
  for (auto& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  // An ignored signal stays ignored across exec; this process ignores it only for the spawn.
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  if (stdio.brokenPipeIgnored) ::sigaction(SIGPIPE, &ignore, &previous);
  if (posix_spawn(&pid_, pointers[0], &actions, nullptr, pointers.data(), environ) != 0) pid_ = -1;
  if (stdio.brokenPipeIgnored) ::sigaction(SIGPIPE, &previous, nullptr);
  posix_spawn_file_actions_destroy(&actions);
  input_.closeRead();
  output_.closeWrite();
  errors_.closeWrite();
  errorReader_ = std::thread([this] { readErrors(); });
  streamReader_ = std::thread([this] { readStream(); });
}

StreamingTool::~StreamingTool() {
  if (pid_ > 0 && !waitForExit(std::chrono::milliseconds(0))) {
    ::kill(pid_, SIGKILL);
    waitForExit();
  }
  closeInput();
  closeViewer();
  closeErrorReader();
  if (streamReader_.joinable()) streamReader_.join();
}

void StreamingTool::send(const std::string& line) { input_.send(line + "\n"); }

void StreamingTool::closeInput() { input_.closeWrite(); }

// Polls in short slices, as the stream's reader does, so that the reader's going away takes
// effect between reads.
void StreamingTool::readErrors() {
  std::string pending;
  char chunk[4096];
  while (true) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !errorReaderPaused_ || errorReaderClosed_; });
      if (errorReaderClosed_) break;
    }
    pollfd ready{errors_.read(), POLLIN, 0};
    if (::poll(&ready, 1, 50) <= 0) continue;
    ssize_t count = ::read(errors_.read(), chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    pending.append(chunk, static_cast<std::size_t>(count));
    std::size_t newline;
    while ((newline = pending.find('\n')) != std::string::npos) {
      std::lock_guard guard(mutex_);
      lines_.push_back(pending.substr(0, newline));
      pending.erase(0, newline + 1);
      changed_.notify_all();
    }
  }
  errors_.closeRead();
  std::lock_guard guard(mutex_);
  errorsEnded_ = true;
  changed_.notify_all();
}

void StreamingTool::pauseErrorReader() {
  std::lock_guard guard(mutex_);
  errorReaderPaused_ = true;
}

void StreamingTool::resumeErrorReader() {
  std::lock_guard guard(mutex_);
  errorReaderPaused_ = false;
  changed_.notify_all();
}

void StreamingTool::closeErrorReader() {
  {
    std::lock_guard guard(mutex_);
    errorReaderClosed_ = true;
    changed_.notify_all();
  }
  if (errorReader_.joinable()) errorReader_.join();
}

std::string StreamingTool::descriptorTarget(int descriptor) const {
  std::error_code failure;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/fd/" + std::to_string(descriptor), failure)
      .string();
}

// Polls in short slices so that a pause or the viewer's going away takes effect between reads,
// and the descriptor is closed by this thread alone.
void StreamingTool::readStream() {
  std::vector<std::uint8_t> chunk(1 << 16);
  while (true) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !viewerPaused_ || viewerClosed_; });
      if (viewerClosed_) break;
    }
    pollfd ready{output_.read(), POLLIN, 0};
    if (::poll(&ready, 1, 50) <= 0) continue;
    ssize_t count = ::read(output_.read(), chunk.data(), chunk.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    std::lock_guard guard(mutex_);
    stream_.feed(std::span(chunk.data(), static_cast<std::size_t>(count)));
    arrivals_.resize(stream_.frameCount(), std::chrono::steady_clock::now());
    changed_.notify_all();
  }
  output_.closeRead();
}

void StreamingTool::pauseViewer() {
  std::lock_guard guard(mutex_);
  viewerPaused_ = true;
}

void StreamingTool::resumeViewer() {
  std::lock_guard guard(mutex_);
  viewerPaused_ = false;
  changed_.notify_all();
}

void StreamingTool::closeViewer() {
  {
    std::lock_guard guard(mutex_);
    viewerClosed_ = true;
    changed_.notify_all();
  }
  if (streamReader_.joinable()) streamReader_.join();
}

std::optional<std::string> StreamingTool::nextLine(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, limit, [this] { return taken_ < lines_.size() || errorsEnded_; });
  if (taken_ < lines_.size()) return lines_[taken_++];
  return std::nullopt;
}

bool StreamingTool::waitForFrames(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return stream_.frameCount() >= count; });
}

std::optional<int> StreamingTool::waitForExit(std::chrono::milliseconds limit) {
  if (exitStatus_) return exitStatus_;
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  pid_t done = 0;
  eventually(
      [&] {
        done = ::waitpid(pid_, &status, WNOHANG);
        return done != 0;
      },
      limit);
  if (done != pid_) return std::nullopt;
  pid_ = -1;
  exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return exitStatus_;
}

long StreamingTool::residentKiB() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string word;
  while (status >> word) {
    if (word == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
  }
  return 0;
}

double StreamingTool::cpuSeconds() const {
  std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the name in parentheses start at the state (field 3): utime is 14, stime 15.
  std::istringstream fields(text.substr(std::min(text.size(), text.rfind(')') + 2)));
  std::string field;
  double ticks = 0;
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index >= 14) ticks += std::stod(field);
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::optional<MinicapBanner> StreamingTool::banner() const {
  std::lock_guard guard(mutex_);
  return stream_.banner();
}

std::vector<std::vector<std::uint8_t>> StreamingTool::frames() const {
  std::lock_guard guard(mutex_);
  return stream_.frames();
}

std::size_t StreamingTool::frameCount() const {
  std::lock_guard guard(mutex_);
  return stream_.frameCount();
}

void StreamingTool::forgetFrames() {
  std::lock_guard guard(mutex_);
  stream_.forgetFrames();
}

std::vector<std::uint8_t> StreamingTool::frame(std::size_t index) const {
  std::lock_guard guard(mutex_);
  return stream_.frame(index);
}

std::chrono::steady_clock::time_point StreamingTool::arrival(std::size_t index) const {
  std::lock_guard guard(mutex_);
  return arrivals_.at(index);
}

bool StreamingTool::malformed() const {
  std::lock_guard guard(mutex_);
  return stream_.malformed();
}

}  // namespace vn::testing
