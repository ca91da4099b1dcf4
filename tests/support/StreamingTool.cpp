/*
 * Spawns a program with its standard streams tied to pipes and lets a test drive it and watch it
 * from outside. Two threads read the outputs: one splits standard error into lines, the other
 * feeds standard output to a frame parser. Both publish under one mutex and signal one condition
 * variable, which the waiting calls sleep on and which also carries pause and close requests.
 * Process state is kept apart from that lock: waiting for the exit reaps the child and clears the
 * pid, so reads from /proc have to come before it.
 */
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
  // File actions run in the order they were added, so an open replaces the pipe already placed on
  // 0 or 1, and the close comes last and wins over both.
  if (stdio.inputPath) posix_spawn_file_actions_addopen(&actions, 0, stdio.inputPath->c_str(), O_RDONLY, 0);
  if (stdio.outputPath) posix_spawn_file_actions_addopen(&actions, 1, stdio.outputPath->c_str(), O_WRONLY, 0);
  if (stdio.closed) posix_spawn_file_actions_addclose(&actions, *stdio.closed);
  // O_NONBLOCK belongs to the open file description, which the child's duplicates on 0 and 2
  // share, so setting it here reaches the tool while this object's opposite ends keep their own
  // mode.
  if (stdio.nonBlocking) {
    ::fcntl(input_.read(), F_SETFL, O_NONBLOCK);
    ::fcntl(errors_.write(), F_SETFL, O_NONBLOCK);
  }
  std::vector<std::string> argv{stdio.program.value_or(VN_BUILD_DIR "/frontend/vnsim-stream")};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> pointers;
  // The pointers lead into argv's strings, so argv must not change from here until the spawn.
  for (auto& argument : argv) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  // An ignored signal stays ignored across exec; this process ignores it only for the spawn.
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  if (stdio.brokenPipeIgnored) ::sigaction(SIGPIPE, &ignore, &previous);
  // A failed spawn leaves pid_ at -1, which makes waitForExit() return at once and the destructor
  // skip the kill.
  if (posix_spawn(&pid_, pointers[0], &actions, nullptr, pointers.data(), environ) != 0) pid_ = -1;
  if (stdio.brokenPipeIgnored) ::sigaction(SIGPIPE, &previous, nullptr);
  posix_spawn_file_actions_destroy(&actions);
  // The child has its own copies by now. A write end left open here would keep the readers from
  // ever seeing the end of the tool's output.
  input_.closeRead();
  output_.closeWrite();
  errors_.closeWrite();
  errorReader_.thread = std::thread([this] { readErrors(); });
  viewer_.thread = std::thread([this] { readStream(); });
}

StreamingTool::~StreamingTool() {
  // The zero wait reaps a tool that has already ended; one still running is killed and then reaped
  // by the second wait.
  if (pid_ > 0 && !waitForExit(std::chrono::milliseconds(0))) {
    ::kill(pid_, SIGKILL);
    waitForExit();
  }
  closeInput();
  // Both threads use this object's members, so they are joined before those are destroyed.
  closeViewer();
  closeErrorReader();
}

void StreamingTool::send(const std::string& line) { input_.send(line + "\n"); }

void StreamingTool::closeInput() { input_.closeWrite(); }

void StreamingTool::readErrors() {
  std::string pending;
  readPipe(errors_, errorReader_, [&](std::span<const std::uint8_t> chunk) {
    pending.append(chunk.begin(), chunk.end());
    std::size_t newline;
    // A chunk may hold several lines or a part of one: "ab\ncd" yields "ab" and leaves "cd" for
    // the next chunk to complete.
    while ((newline = pending.find('\n')) != std::string::npos) {
      std::lock_guard guard(mutex_);
      lines_.push_back(pending.substr(0, newline));
      pending.erase(0, newline + 1);
      changed_.notify_all();
    }
  });
  // Wakes a waiting nextLine() so that it need not sit out its limit.
  std::lock_guard guard(mutex_);
  errorsEnded_ = true;
  changed_.notify_all();
}

void StreamingTool::pauseErrorReader() { setPaused(errorReader_, true); }

void StreamingTool::resumeErrorReader() { setPaused(errorReader_, false); }

void StreamingTool::closeErrorReader() { closeReader(errorReader_); }

std::string StreamingTool::descriptorTarget(int descriptor) const {
  std::error_code failure;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/fd/" + std::to_string(descriptor), failure)
      .string();
}

void StreamingTool::readStream() {
  readPipe(output_, viewer_, [this](std::span<const std::uint8_t> chunk) {
    std::lock_guard guard(mutex_);
    stream_.feed(chunk);
    // Only the added entries get the current time: growing from 3 to 5 stamps frames 3 and 4 alike
    // and leaves the earlier ones as they were.
    arrivals_.resize(stream_.frameCount(), std::chrono::steady_clock::now());
    changed_.notify_all();
  });
}

void StreamingTool::pauseViewer() { setPaused(viewer_, true); }

void StreamingTool::resumeViewer() { setPaused(viewer_, false); }

void StreamingTool::closeViewer() { closeReader(viewer_); }

// Polls in short slices so that a pause or the reader's going away takes effect between reads,
// and the descriptor is closed by this thread alone.
void StreamingTool::readPipe(Pipe& pipe, const Reader& reader,
                             const std::function<void(std::span<const std::uint8_t>)>& consume) {
  std::vector<std::uint8_t> chunk(1 << 16);
  while (true) {
    {
      std::unique_lock lock(mutex_);
      // Closing also wakes a paused reader, otherwise the join in closeReader() would never
      // finish.
      changed_.wait(lock, [&] { return !reader.paused || reader.closed; });
      if (reader.closed) break;
    }
    pollfd ready{pipe.read(), POLLIN, 0};
    // The mutex is free during the poll and the read, so other calls are not held up; a timeout
    // after 50 ms goes back to check the flags.
    if (::poll(&ready, 1, 50) <= 0) continue;
    ssize_t count = ::read(pipe.read(), chunk.data(), chunk.size());
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    consume(std::span(chunk.data(), static_cast<std::size_t>(count)));
  }
  pipe.closeRead();
}

void StreamingTool::setPaused(Reader& reader, bool paused) {
  std::lock_guard guard(mutex_);
  reader.paused = paused;
  changed_.notify_all();
}

void StreamingTool::closeReader(Reader& reader) {
  {
    // The lock must end before the join, since the thread needs the mutex to see that it is
    // closed.
    std::lock_guard guard(mutex_);
    reader.closed = true;
    changed_.notify_all();
  }
  // A second close, such as the destructor's after a test's own, finds nothing to join.
  if (reader.thread.joinable()) reader.thread.join();
}

std::optional<std::string> StreamingTool::nextLine(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // Lines still queued when the stream ends are handed out first; only then does the result become
  // empty.
  changed_.wait_for(lock, limit, [this] { return taken_ < lines_.size() || errorsEnded_; });
  if (taken_ < lines_.size()) return lines_[taken_++];
  return std::nullopt;
}

bool StreamingTool::waitForFrames(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return stream_.frameCount() >= count; });
}

std::optional<int> StreamingTool::waitForExit(std::chrono::milliseconds limit) {
  // A child can be reaped only once, so later calls answer from the stored status.
  if (exitStatus_) return exitStatus_;
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  pid_t done = 0;
  eventually(
      [&] {
        done = ::waitpid(pid_, &status, WNOHANG);
        // Zero means still running; an error, -1, also stops the polling and gives no status
        // below.
        return done != 0;
      },
      limit);
  if (done != pid_) return std::nullopt;
  // Once reaped, the number may pass to another process, so it is dropped before anything could
  // signal it. An exit with 3 gives 3, a death by SIGKILL (9) gives 137.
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
  // The name may itself contain spaces or parentheses, so fields are counted from the last closing
  // one. An unreadable file leaves the text empty and the result 0.
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the name in parentheses start at the state (field 3): utime is 14, stime 15.
  std::istringstream fields(text.substr(std::min(text.size(), text.rfind(')') + 2)));
  std::string field;
  double ticks = 0;
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index >= 14) ticks += std::stod(field);
  }
  // With 100 ticks a second, 150 user and 50 system ticks make 2 seconds.
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::optional<MinicapBanner> StreamingTool::banner() const {
  std::lock_guard guard(mutex_);
  return stream_.banner();
}

// Returns a copy made under the lock, as the viewer thread may be adding frames meanwhile.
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
  // arrivals_ stays whole, so indexes of later frames still match their times.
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
