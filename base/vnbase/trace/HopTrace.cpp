#include "vnbase/trace/HopTrace.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>

#include "vnbase/io/ErrorLine.h"

namespace vnbase::trace {

namespace {

constexpr std::size_t kCapacity = std::size_t{1} << 20;  // records; later ones are dropped
// Room is taken from the file system this many records at a time, before they are written: a
// store into a mapped page the file system cannot back ends the process with SIGBUS.
constexpr std::size_t kReserveStep = 16384;

struct Trace {
  HopRecord* records = nullptr;
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> reserved{0};  // records the file has room for
  std::atomic<bool> stopped{false};
  std::mutex growing;
  int file = -1;  // never closed, as the trace is never destroyed
  std::string path;

  Trace() {
    const char* directory = std::getenv("VNSIM_HOP_TRACE");
    if (!directory || !*directory) return;
    path = std::string(directory) + "/" + std::to_string(::getpid()) + ".hops";
    // Only a file of our own making: the folder may be writable by others, who could have put a
    // link or a file of theirs under this name.
    file = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0) {
      say(std::string("cannot create it: ") + std::strerror(errno));
      return;
    }
    void* mapped = ::mmap(nullptr, kCapacity * sizeof(HopRecord), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    if (mapped == MAP_FAILED) {
      say(std::string("cannot map it: ") + std::strerror(errno));
      return;
    }
    records = static_cast<HopRecord*>(mapped);
    std::lock_guard guard(growing);
    grow();
  }

  // One line, written at once: tracing never stops the process it watches.
  void say(const std::string& why) {
    stopped.store(true, std::memory_order_relaxed);
    vnbase::writeErrorLine("hop trace " + path + " stopped: " + why);
  }

  // Under `growing`. False once tracing has stopped.
  bool grow() {
    if (stopped.load(std::memory_order_relaxed)) return false;
    const std::size_t from = reserved.load(std::memory_order_relaxed);
    std::size_t to = std::min(from + kReserveStep, kCapacity);
    // Growing the file past the size limit would raise SIGXFSZ.
    rlimit limit{};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
      to = std::min<std::size_t>(to, limit.rlim_cur / sizeof(HopRecord));
    }
    if (to <= from) {
      say("the file size limit is reached");
      return false;
    }
    const int failure = ::posix_fallocate(file, static_cast<off_t>(from * sizeof(HopRecord)),
                                          static_cast<off_t>((to - from) * sizeof(HopRecord)));
    if (failure != 0) {
      say(std::string("no room for more records: ") + std::strerror(failure));
      return false;
    }
    reserved.store(to, std::memory_order_release);
    return true;
  }

  // True when the record at `index` has room in the file.
  bool roomFor(std::size_t index) {
    if (index < reserved.load(std::memory_order_acquire)) return true;
    if (index >= kCapacity || stopped.load(std::memory_order_relaxed)) return false;
    std::lock_guard guard(growing);
    while (index >= reserved.load(std::memory_order_relaxed)) {
      if (!grow()) return false;
    }
    return true;
  }
};

// Never destroyed: threads may record while the process exits. A child made by fork starts
// afresh, with a file of its own, instead of writing over its parent's records.
std::atomic<Trace*> current{nullptr};
std::mutex making;

Trace& theTrace() {
  if (Trace* trace = current.load(std::memory_order_acquire)) return *trace;
  std::lock_guard guard(making);
  if (!current.load(std::memory_order_relaxed)) {
    static const bool watchingForks = [] {
      ::pthread_atfork([] { making.lock(); }, [] { making.unlock(); },
                       [] {
                         current.store(nullptr, std::memory_order_relaxed);
                         making.unlock();
                       });
      return true;
    }();
    (void)watchingForks;
    current.store(new Trace(), std::memory_order_release);
  }
  return *current.load(std::memory_order_relaxed);
}

}  // namespace

bool hopTracing() {
  const Trace& trace = theTrace();
  return trace.records != nullptr && !trace.stopped.load(std::memory_order_relaxed);
}

void traceHop(Hop hop, std::string_view where) {
  Trace& trace = theTrace();
  if (!trace.records) return;
  const std::string_view what = kHopNames[static_cast<std::size_t>(hop)];
  const std::size_t index = trace.next.fetch_add(1, std::memory_order_relaxed);
  if (!trace.roomFor(index)) return;
  HopRecord& record = trace.records[index];
  std::size_t length = std::min(what.size(), sizeof record.name - 1);
  std::memcpy(record.name, what.data(), length);
  if (!where.empty() && length + 1 < sizeof record.name - 1) {
    record.name[length++] = ' ';
    const std::size_t kept = std::min(where.size(), sizeof record.name - 1 - length);
    std::memcpy(record.name + length, where.data(), kept);
  }
  record.thread = static_cast<std::int32_t>(::gettid());
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  // Written last: a reader skips a record without a time.
  std::atomic_ref(record.nanoseconds)
      .store(std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec, std::memory_order_release);
}

std::vector<HopRecord> readHops(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<HopRecord> records;
  HopRecord record{};
  while (file.read(reinterpret_cast<char*>(&record), sizeof record)) {
    if (record.nanoseconds != 0) records.push_back(record);
  }
  return records;
}

}  // namespace vnbase::trace
