// The streaming tool run as a person runs it: its standard input fed line by line, its standard
// error read as lines and its standard output read as a minicap stream by a viewer that can pause
// or go away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/MinicapReader.h"
#include "tests/support/Pipe.h"

namespace vn::testing {

class StreamingTool {
 public:
  // How the tool's standard streams start; by default all three are pipes to this object.
  struct Stdio {
    // A standard descriptor the tool starts with closed.
    std::optional<int> closed;
    // Files opened in place of standard input or standard output.
    std::optional<std::string> inputPath;
    std::optional<std::string> outputPath;
    // The tool inherits the broken-pipe signal ignored.
    bool brokenPipeIgnored = false;
    // The tool's ends of the standard input and standard error pipes are non-blocking, as some
    // runtimes leave their pipe ends.
    bool nonBlocking = false;
    // Another program run the same way (the recorder harness); the tool by default.
    std::optional<std::string> program;
  };

  explicit StreamingTool(const std::vector<std::string>& arguments);
  StreamingTool(const std::vector<std::string>& arguments, const Stdio& stdio);
  ~StreamingTool();
  StreamingTool(const StreamingTool&) = delete;
  StreamingTool& operator=(const StreamingTool&) = delete;

  // Writes one line (a line feed is added).
  void send(const std::string& line);
  void closeInput();
  // Waits for the next standard-error line not yet taken; absent after the limit or at its end.
  std::optional<std::string> nextLine(std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Waits until at least `count` frames arrived; false after the limit.
  bool waitForFrames(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20));
  // The exit status, or 128 + the signal; absent when the tool did not end within the limit.
  std::optional<int> waitForExit(std::chrono::milliseconds limit = std::chrono::seconds(20));

  // The viewer stops reading (the tool's writes block once the pipe is full) and reads on again.
  void pauseViewer();
  void resumeViewer();
  // The viewer goes away: the read end of standard output is closed.
  void closeViewer();
  // The reader of standard error goes away: its read end is closed.
  void closeErrorReader();
  // The reader of standard error stops reading (the tool's writes wait once the pipe is full) and
  // reads on again.
  void pauseErrorReader();
  void resumeErrorReader();
  // The tool's descriptor `descriptor` as /proc shows its target ("/dev/null", "pipe:[...]").
  std::string descriptorTarget(int descriptor) const;

  pid_t pid() const { return pid_; }
  // The tool's resident memory in KiB, read from the process table; 0 once it ended.
  long residentKiB() const;
  // User and system CPU seconds the tool has used so far.
  double cpuSeconds() const;

  std::optional<MinicapBanner> banner() const;
  std::vector<std::vector<std::uint8_t>> frames() const;
  // Counts every frame; frame() and arrival() take such an index, of a frame not forgotten.
  std::size_t frameCount() const;
  void forgetFrames();
  std::vector<std::uint8_t> frame(std::size_t index) const;
  // When the frame's last byte was read.
  std::chrono::steady_clock::time_point arrival(std::size_t index) const;
  bool malformed() const;

 private:
  // A thread that reads one of the tool's outputs: while paused it reads nothing, once closed it
  // ends.
  struct Reader {
    bool paused = false;
    bool closed = false;
    std::thread thread;
  };

  void readErrors();
  void readStream();
  // Hands what `pipe` gives to `consume` until its end or until `reader` is closed, then closes
  // the read end.
  void readPipe(Pipe& pipe, const Reader& reader, const std::function<void(std::span<const std::uint8_t>)>& consume);
  void setPaused(Reader& reader, bool paused);
  void closeReader(Reader& reader);

  Pipe input_;
  Pipe output_;
  Pipe errors_;
  pid_t pid_ = -1;
  std::optional<int> exitStatus_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::size_t taken_ = 0;
  bool errorsEnded_ = false;
  MinicapReader stream_;
  std::vector<std::chrono::steady_clock::time_point> arrivals_;
  Reader viewer_;
  Reader errorReader_;
};

}  // namespace vn::testing
