/*
 * Records events from any thread in a memory-mapped file, when an environment variable names a
 * directory for it, and reads such files back. The first call of hopTracing or traceHop sets up
 * the mapping; if that fails, records stays null and traceHop does nothing. An atomic counter
 * gives each event a slot of its own, so no lock is needed. The time is stored last and marks a
 * record as complete, which readHops relies on.
 */
#include "vnp/posix/HopTrace.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>

#include "vnp/posix/Descriptor.h"

namespace vnp::posix {

namespace {

constexpr std::size_t kCapacity = std::size_t{1} << 20;  // records; later ones are dropped

struct Trace {
  HopRecord* records = nullptr;
  std::atomic<std::size_t> next{0};

  Trace() {
    const char* directory = std::getenv("VNSIM_HOP_TRACE");
    if (!directory || !*directory) return;
    const std::string path = std::string(directory) + "/" + std::to_string(::getpid()) + ".hops";
    Descriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    // The file stays sparse: only the pages written take room.
    if (!file || ::ftruncate(file.get(), kCapacity * sizeof(HopRecord)) != 0) return;
    // The mapping outlives the descriptor, which closes when the constructor returns.
    void* mapped = ::mmap(nullptr, kCapacity * sizeof(HopRecord), PROT_READ | PROT_WRITE, MAP_SHARED, file.get(), 0);
    if (mapped != MAP_FAILED) records = static_cast<HopRecord*>(mapped);
  }
};

// Never destroyed: threads may record while the process exits.
Trace& theTrace() {
  static Trace* trace = new Trace();
  return *trace;
}

}  // namespace

bool hopTracing() { return theTrace().records != nullptr; }

void traceHop(std::string_view what, std::string_view where) {
  Trace& trace = theTrace();
  if (!trace.records) return;
  // Relaxed order is enough: the counter only has to give each caller a different index. It keeps
  // rising after the file is full.
  const std::size_t index = trace.next.fetch_add(1, std::memory_order_relaxed);
  if (index >= kCapacity) return;
  HopRecord& record = trace.records[index];
  // One byte is left for the terminator, which is already there because ftruncate fills a new file
  // with zeros.
  std::size_t length = std::min(what.size(), sizeof record.name - 1);
  std::memcpy(record.name, what.data(), length);
  // `where` is added only if the space and at least one of its characters fit.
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
  // A partial record at the end fails the read and is left out.
  while (file.read(reinterpret_cast<char*>(&record), sizeof record)) {
    if (record.nanoseconds != 0) records.push_back(record);
  }
  return records;
}

}  // namespace vnp::posix
