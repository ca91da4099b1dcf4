// The streaming tool as a whole process against a booted stand-in iPhone (1179 x 2556): frames
// delivered per second at --fps 60 and CPU time per frame, touch line to reply (p50, p99), and
// touch line to the first frame that shows the touch, beside the raw JPEG encoder's own CPU time
// for one frame of the same picture, sampled in bursts between the tool's windows on the cores the
// tool's encoding ran on; then a touch behind 100,000 blank lines, and touch lines sent at 2,000
// per second beside the same lines echoed by sed. Run it as an ordinary user (the simulator
// framework refuses root):
// tests/run-unprivileged $PWD/build/bench/bench_frontend_road [--trace-hops]
// With --trace-hops the tool and the device record each hop of a touch (VNSIM_HOP_TRACE), and the
// bench prints how long the touches of the closed loop spent on each.
#include <sched.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/HopNames.h"
#include "tests/support/DeviceSetFixture.h"
#include "tests/support/Jpeg.h"
#include "tests/support/ProcessTable.h"
#include "tests/support/ScreenReader.h"
#include "tests/support/StreamingTool.h"
#include "vnbase/trace/HopTrace.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * values.size()))];
}

// The thread's own CPU time, which is what the tool's share is counted in too.
double threadCpuMilliseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1000 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The encoder's own CPU time for one frame: TurboJPEG at quality 60, 4:2:0, from BGRA. Sampled in
// bursts between the tool's windows, so that both see the machine as it was then, and on the cores
// the tool's encoding ran on: a virtual machine's cores can differ by a third in speed, the bench's
// thread mostly stays on one while the tool's wakes on any, and a ratio across cores measures the
// cores.
class RawEncoder {
 public:
  explicit RawEncoder(const vn::testing::DecodedImage& frame)
      : width_(frame.width), height_(frame.height), bgra_(static_cast<std::size_t>(frame.width) * frame.height * 4) {
    for (std::size_t pixel = 0; pixel < static_cast<std::size_t>(frame.width) * frame.height; ++pixel) {
      bgra_[pixel * 4] = frame.rgb[pixel * 3 + 2];
      bgra_[pixel * 4 + 1] = frame.rgb[pixel * 3 + 1];
      bgra_[pixel * 4 + 2] = frame.rgb[pixel * 3];
      bgra_[pixel * 4 + 3] = 255;
    }
  }
  ~RawEncoder() { tjDestroy(handle_); }

  // A burst of encodes; returns its median.
  double sample(int rounds = 20) {
    const std::vector<double> burst = encodes(rounds);
    times_.insert(times_.end(), burst.begin(), burst.end());
    bursts_.push_back(percentile(burst, 0.5));
    return bursts_.back();
  }
  // A burst on each core the tool's encoding ran on. A slower core also holds a frame longer, so a
  // core's share of run time overstates its share of frames: each core's time is weighted by the
  // frames its share would encode there. A core the bench may not run on is left out; with none, a
  // burst here.
  double sampleOn(const std::map<int, double>& shares, int rounds = 8) {
    cpu_set_t all;
    if (::sched_getaffinity(0, sizeof all, &all) != 0) return percentile(encodes(rounds), 0.5);
    double timed = 0, frames = 0;
    for (const auto& [core, share] : shares) {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(core, &one);
      if (::sched_setaffinity(0, sizeof one, &one) != 0) continue;
      timed += share;
      frames += share / percentile(encodes(rounds), 0.5);
    }
    ::sched_setaffinity(0, sizeof all, &all);
    return frames > 0 ? timed / frames : percentile(encodes(rounds), 0.5);
  }

  double median() const { return times_.empty() ? 0 : percentile(times_, 0.5); }
  const std::vector<double>& bursts() const { return bursts_; }

 private:
  // Each encode's CPU time, in milliseconds.
  std::vector<double> encodes(int rounds) {
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
      unsigned char* jpeg = nullptr;
      unsigned long size = 0;
      const double start = threadCpuMilliseconds();
      tjCompress2(handle_, bgra_.data(), width_, 0, height_, TJPF_BGRA, &jpeg, &size, TJSAMP_420, 60, 0);
      times.push_back(threadCpuMilliseconds() - start);
      tjFree(jpeg);
    }
    return times;
  }

  int width_, height_;
  std::vector<unsigned char> bgra_;
  tjhandle handle_ = tjInitCompress();
  std::vector<double> times_, bursts_;
};

// Where a thread of the tool spends its CPU time: every 5 ms the run time the kernel counts for it
// since the last look is charged to the core it is on.
class CoreWatch {
 public:
  // The tool's thread that has run longest so far: after the first frames, the one that encodes.
  static pid_t busiestThread(pid_t pid) {
    pid_t busiest = pid;
    std::uint64_t longest = 0;
    std::error_code gone;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", gone)) {
      const auto tid = static_cast<pid_t>(std::stol(task.path().filename()));
      if (const auto ran = runNanoseconds(pid, tid); ran > longest) {
        longest = ran;
        busiest = tid;
      }
    }
    return busiest;
  }

  CoreWatch(pid_t pid, pid_t tid) : pid_(pid), tid_(tid), sampler_([this] { sample(); }) {}

  // Each core's share of the thread's run time since the watch began.
  std::map<int, double> stop() {
    running_ = false;
    sampler_.join();
    double total = 0;
    for (const auto& [core, ran] : ran_) total += static_cast<double>(ran);
    std::map<int, double> shares;
    for (const auto& [core, ran] : ran_) shares[core] = total > 0 ? static_cast<double>(ran) / total : 0;
    return shares;
  }

 private:
  static std::uint64_t runNanoseconds(pid_t pid, pid_t tid) {
    std::ifstream schedstat("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat");
    std::uint64_t ran = 0;
    schedstat >> ran;
    return ran;
  }

  void sample() {
    std::uint64_t last = runNanoseconds(pid_, tid_);
    while (running_) {
      std::this_thread::sleep_for(5ms);
      const std::uint64_t now = runNanoseconds(pid_, tid_);
      const auto status = vn::testing::processStatus(tid_);
      if (status && status->processor >= 0 && now > last) ran_[status->processor] += now - last;
      last = now;
    }
  }

  pid_t pid_, tid_;
  std::map<int, std::uint64_t> ran_;
  std::atomic<bool> running_{true};
  std::thread sampler_;
};

// Touch lines sent at 2,000 per second for 3 s without waiting for replies: the rate the replies
// keep up with, and each line's time to its reply.
struct Sustained {
  static constexpr int kLines = 6000;
  std::vector<double> latencies;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> sentAndAnswered;
  double perSecond = 0;

  std::string describe() const {
    if (latencies.empty()) return "no reply";
    char text[160];
    std::snprintf(text, sizeof text, "%zu of %d answered at %.0f/s, line to reply p50 %.3f ms, p99 %.3f ms",
                  latencies.size(), kLines, perSecond, percentile(latencies, 0.5), percentile(latencies, 0.99));
    return text;
  }
};

Sustained sendAtTwoThousandPerSecond(vn::testing::StreamingTool& tool) {
  std::vector<Clock::time_point> sentAt(Sustained::kLines);
  std::mutex sentMutex;
  std::thread sender([&] {
    const auto begin = Clock::now();
    for (int id = 0; id < Sustained::kLines; ++id) {
      std::this_thread::sleep_until(begin + std::chrono::microseconds(500) * id);
      {
        std::lock_guard guard(sentMutex);
        sentAt[id] = Clock::now();
      }
      const std::string phase = id % 2 ? R"(,"p":"up")" : "";
      tool.send(R"({"id":)" + std::to_string(1000 + id) + R"(,"c":"touch","x":100,"y":200)" + phase + "}");
    }
  });
  Sustained sustained;
  Clock::time_point lastReply;
  for (int id = 0; id < Sustained::kLines; ++id) {
    if (tool.nextLine() != "ack " + std::to_string(1000 + id)) break;
    lastReply = Clock::now();
    std::lock_guard guard(sentMutex);
    sustained.latencies.push_back(milliseconds(lastReply - sentAt[id]));
    sustained.sentAndAnswered.emplace_back(sentAt[id], lastReply);
  }
  sender.join();
  if (!sustained.latencies.empty()) {
    const double seconds = std::chrono::duration<double>(lastReply - sentAt[0]).count();
    sustained.perSecond = static_cast<double>(sustained.latencies.size()) / seconds;
  }
  return sustained;
}

// The time each touch spent on each hop: a hop of the tool counts from the tool's previous one (its
// first from the line's write), a hop of the device from the device's previous one (its first from
// the tool's write to the digitizer), and the reply's read from the tool's last hop. Messages of
// other services that come in between count from the same hop but are no hop of the touch.
class HopBreakdown {
 public:
  void addTouch(Clock::time_point sent, Clock::time_point replied) {
    touches_.push_back({nanoseconds(sent), nanoseconds(replied)});
  }

  // The table over every touch, or only the slowest touches' hops when touches overlapped (their
  // hops then mix).
  void print(const std::string& directory, pid_t tool, bool table) const {
    std::vector<Hop> hops;
    for (const auto& file : std::filesystem::directory_iterator(directory)) {
      const bool isTool = file.path().stem() == std::to_string(tool);
      for (const auto& record : vnbase::trace::readHops(file.path())) {
        std::string name(record.name, strnlen(record.name, sizeof record.name));
        const std::size_t space = std::min(name.find(' '), name.size());
        hops.push_back({record.nanoseconds, isTool, vn::fromRawValue<vnbase::trace::Hop>(name.substr(0, space)),
                        name.substr(std::min(space + 1, name.size())), name});
      }
    }
    std::sort(hops.begin(), hops.end(), [](const Hop& a, const Hop& b) { return a.at < b.at; });
    std::vector<std::string> order;
    std::map<std::string, std::vector<double>> spent;
    std::vector<std::pair<double, std::string>> slowest;  // each touch's time and its hops
    for (const auto& touch : touches_) {
      std::string story;
      auto add = [&](const std::string& key, std::int64_t from, std::int64_t to) {
        if (!spent.count(key)) order.push_back(key);
        spent[key].push_back((to - from) / 1e6);
        char text[120];
        std::snprintf(text, sizeof text, "    %-40s %8.3f\n", key.c_str(), (to - from) / 1e6);
        story += text;
      };
      auto hop = std::lower_bound(hops.begin(), hops.end(), touch.sent,
                                  [](const Hop& h, std::int64_t at) { return h.at < at; });
      std::int64_t lastTool = touch.sent;
      std::optional<std::int64_t> lastWrite, lastDevice;
      for (; hop != hops.end() && hop->at <= touch.replied; ++hop) {
        const bool aside = hop->isXPC() && hop->where != "digitizer";
        if (hop->isTool) {
          add("tool   " + hop->name, lastTool, hop->at);
          if (!aside) lastTool = hop->at;
          if (hop->what == vnbase::trace::Hop::xpcWrite && hop->where == "digitizer") lastWrite = hop->at;
        } else if (lastDevice || lastWrite) {
          add("device " + hop->name, lastDevice ? *lastDevice : *lastWrite, hop->at);
          if (!aside) lastDevice = hop->at;
        }
      }
      add("bench  reply read", lastTool, touch.replied);
      slowest.emplace_back((touch.replied - touch.sent) / 1e6, story);
    }
    if (table) std::printf("hops of %zu touches (ms from the previous hop): p50, p99, count\n", touches_.size());
    for (const auto& key : table ? order : std::vector<std::string>{}) {
      const auto& values = spent.at(key);
      std::printf("  %-40s %8.3f %8.3f %6zu\n", key.c_str(), percentile(values, 0.5), percentile(values, 0.99),
                  values.size());
    }
    std::sort(slowest.begin(), slowest.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t rank = 0; rank < std::min<std::size_t>(3, slowest.size()); ++rank) {
      std::printf("  touch %.3f ms:\n%s", slowest[rank].first, slowest[rank].second.c_str());
    }
  }

 private:
  struct Touch {
    std::int64_t sent, replied;
  };
  struct Hop {
    std::int64_t at;
    bool isTool;
    std::optional<vnbase::trace::Hop> what;
    std::string where;  // an XPC hop's service
    std::string name;   // the whole text, as printed

    bool isXPC() const {
      using enum vnbase::trace::Hop;
      return what == xpcWrite || what == xpcBarrier || what == xpcWritten || what == xpcHandle || what == xpcRecv;
    }
  };
  static std::int64_t nanoseconds(Clock::time_point at) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
  }
  std::vector<Touch> touches_;
};

}  // namespace

int main(int argc, char** argv) {
  if (::geteuid() == 0) {
    std::fprintf(stderr, "run as an ordinary user: tests/run-unprivileged $PWD/build/bench/bench_frontend_road\n");
    return 2;
  }
  std::optional<std::string> traceDirectory;
  if (argc > 1 && std::strcmp(argv[1], "--trace-hops") == 0) {
    traceDirectory = std::filesystem::temp_directory_path() / ("hops-" + std::to_string(::getpid()));
    std::filesystem::create_directories(*traceDirectory);
    ::setenv("VNSIM_HOP_TRACE", traceDirectory->c_str(), 1);
  }
  vn::testing::DeviceSetFixture set;
  const std::string udid = set.create("bench phone", "iPhone 15", "iOS 18.2");
  set.boot(udid);
  vn::testing::StreamingTool tool({"--set", set.path(), "--udid", udid, "--fps", "60", "--quality", "0.6"});
  if (tool.nextLine(60s) != "ready" || !tool.waitForFrames(1)) {
    std::fprintf(stderr, "the tool did not start\n");
    return 1;
  }

  // Frames per second and CPU per frame over five windows of 5 s, after a second of warm-up, with
  // bursts of the raw encoder after each window on the cores the tool's encoding ran on, and on the
  // bench's own core before each window and after the last. (Encoding beside the tool instead slows
  // both whenever the two threads share a core.)
  std::this_thread::sleep_for(1s);
  auto first = vn::testing::decodeJpeg(tool.frame(tool.frameCount() - 1));
  if (!first) {
    std::fprintf(stderr, "the tool's frame is no JPEG\n");
    return 1;
  }
  RawEncoder encoder(*first);
  const pid_t encoding = CoreWatch::busiestThread(tool.pid());
  std::vector<double> rates, cpuPerFrame, windowRatios, sameCores, ownCoreRatios;
  std::vector<std::map<int, double>> windowShares;
  double before = encoder.sample();
  for (int window = 0; window < 5; ++window) {
    tool.forgetFrames();
    const auto frames = tool.frameCount();
    const double cpu = tool.cpuSeconds();
    const auto start = Clock::now();
    CoreWatch watch(tool.pid(), encoding);
    std::this_thread::sleep_for(5s);
    windowShares.push_back(watch.stop());
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto delivered = static_cast<double>(tool.frameCount() - frames);
    rates.push_back(delivered / seconds);
    cpuPerFrame.push_back((tool.cpuSeconds() - cpu) * 1000 / std::max(1.0, delivered));
    sameCores.push_back(encoder.sampleOn(windowShares.back()));
    windowRatios.push_back(cpuPerFrame.back() / sameCores.back());
    const double after = encoder.sample();
    ownCoreRatios.push_back(cpuPerFrame.back() * 2 / (before + after));
    before = after;
  }

  tool.forgetFrames();
  // Touch line to reply, alternating down and up.
  std::vector<double> replies;
  HopBreakdown breakdown;
  for (int round = 0; round < 200; ++round) {
    const std::string phase = round % 2 ? R"(,"p":"up")" : "";
    const auto start = Clock::now();
    tool.send(R"({"id":1,"c":"touch","x":100,"y":200)" + phase + "}");
    if (tool.nextLine() != "ack 1") return 1;
    const auto replied = Clock::now();
    replies.push_back(milliseconds(replied - start));
    breakdown.addTouch(start, replied);
  }

  // Touch line to the first frame whose state strip counts the touch.
  std::vector<double> visible;
  for (int round = 0; round < 20; ++round) {
    const auto before = tool.frameCount();
    const auto start = Clock::now();
    tool.send(R"({"id":2,"c":"touch","x":150,"y":300})");
    bool seen = false;
    for (std::size_t index = before; !seen && Clock::now() - start < 10s; ++index) {
      if (!tool.waitForFrames(index + 1, 10s)) break;
      auto image = vn::testing::decodeJpeg(tool.frame(index));
      auto strip = image ? vn::testing::StateStrip::decode(*image) : std::nullopt;
      if (strip && strip->fingerDown()) {
        visible.push_back(milliseconds(tool.arrival(index) - start));
        seen = true;
      }
    }
    tool.send(R"({"id":3,"c":"touch","x":150,"y":300,"p":"up"})");
    tool.nextLine();
    tool.nextLine();
    std::this_thread::sleep_for(100ms);
  }

  // 100,000 blank lines ahead of one touch: the time to the touch's reply, beside one touch alone.
  const auto flooded = Clock::now();
  tool.send(std::string(100000, '\n') + R"({"id":4,"c":"touch","x":150,"y":300,"p":"up"})");
  const bool floodAnswered = tool.nextLine() == "ack 4";
  const double floodMilliseconds = milliseconds(Clock::now() - flooded);

  const Sustained road = sendAtTwoThousandPerSecond(tool);
  // The same lines through a process that only echoes each id, run beside the tool: the pipes'
  // and the machine's own share of the times.
  vn::testing::StreamingTool echo({"-u", "-n", R"(s/^{"id":\([0-9]*\),.*/ack \1/w /dev/stderr)"},
                                  {.program = "/bin/sed"});
  const Sustained echoed = sendAtTwoThousandPerSecond(echo);
  echo.closeInput();

  const double encode = encoder.median();
  std::printf("frame size %dx%d\n", first->width, first->height);
  std::printf("frames per second at --fps 60 (median of 5 x 5 s): %.1f (goal 60)\n", percentile(rates, 0.5));
  std::printf(
      "CPU per frame: %.2f ms; raw TurboJPEG encode of the same frame on the cores the tool encoded on: "
      "%.2f ms (windows",
      percentile(cpuPerFrame, 0.5), percentile(sameCores, 0.5));
  for (double reference : sameCores) std::printf(" %.2f", reference);
  std::printf("); ratio %.2f (windows", percentile(windowRatios, 0.5));
  for (double ratio : windowRatios) std::printf(" %.2f", ratio);
  std::printf("; goal <= 1.1)\n");
  std::printf("  the tool's encoding thread's cores (share of its CPU time) by window:");
  for (const auto& shares : windowShares) {
    std::printf(" [");
    for (const auto& [core, share] : shares) std::printf(" %d:%.2f", core, share);
    std::printf(" ]");
  }
  std::printf("\n  on the bench's own core: %.2f ms (bursts", encode);
  for (double burst : encoder.bursts()) std::printf(" %.2f", burst);
  std::printf("); ratio %.2f (windows", percentile(ownCoreRatios, 0.5));
  for (double ratio : ownCoreRatios) std::printf(" %.2f", ratio);
  std::printf(")\n");
  std::printf("touch line to reply over %zu: p50 %.3f ms, p99 %.3f ms (goal p50 <= 2 ms)\n", replies.size(),
              percentile(replies, 0.5), percentile(replies, 0.99));
  if (!visible.empty()) {
    std::printf("touch line to visible frame over %zu: p50 %.1f ms (goal <= %.1f ms: a frame interval + one encode)\n",
                visible.size(), percentile(visible, 0.5), 1000.0 / 60 + encode);
  }
  std::printf(
      "100,000 blank lines, then a touch: %.1f ms to its reply%s (goal < 500 ms; one touch alone: p50 %.3f ms)\n",
      floodMilliseconds, floodAnswered ? "" : " (no reply)", percentile(replies, 0.5));
  std::printf("touch lines sent at 2,000/s: %s (goal >= 2,000/s, p99 <= 5 ms)\n", road.describe().c_str());
  std::printf("the same lines echoed by sed: %s\n", echoed.describe().c_str());
  if (traceDirectory) {
    breakdown.print(*traceDirectory, tool.pid(), true);
    HopBreakdown overlapping;
    for (const auto& [sent, answered] : road.sentAndAnswered) overlapping.addTouch(sent, answered);
    std::printf("the slowest touches sent at 2,000/s, with the hops of the touches beside them:\n");
    overlapping.print(*traceDirectory, tool.pid(), false);
    std::filesystem::remove_all(*traceDirectory);
  }
  tool.closeInput();
  tool.waitForExit();
  return 0;
}
