// What describing an executable and listing its run paths costs: BinaryDescriptor plus rpaths() on
// a 64 MiB universal file and on an 8 KiB one, beside a bare open, pread of the first 4 KiB and
// close of the large file, measured in the same run. The cost must not grow with the file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "VnControlCore/Applications/BinaryDescriptor.h"
#include "bench/MedianReporter.h"

namespace {

constexpr std::uint32_t kArm64 = 0x0100000C;
constexpr std::uint32_t kX86_64 = 0x01000007;

// Stores the value's four bytes at `at`, first growing the buffer with zeros if it is too short,
// so any header field that is skipped reads as zero. `big` picks the byte order: 0x0100000C
// becomes 01 00 00 0C when it is true and 0C 00 00 01 when it is false.
void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value, bool big) {
  if (out.size() < at + 4) out.resize(at + 4);
  for (int index = 0; index < 4; ++index) {
    const int shift = big ? 24 - 8 * index : 8 * index;
    out[at + static_cast<std::size_t>(index)] = static_cast<std::uint8_t>(value >> shift);
  }
}

// A 64-bit thin header at `at` with an LC_UUID and one LC_RPATH.
void thin(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t cpu) {
  put32(out, at, 0xFEEDFACF, false);
  put32(out, at + 4, cpu, false);
  put32(out, at + 12, 2, false);
  put32(out, at + 16, 2, false);
  put32(out, at + 20, 24 + 40, false);
  const std::size_t uuid = at + 32;
  put32(out, uuid, 0x1B, false);
  put32(out, uuid + 4, 24, false);
  // Each call writes four bytes but moves on by one, so the next call overwrites the three zeros
  // and the 16 bytes end up as 0x41 to 0x50. The last call spills three zeros past the UUID into
  // the start of the run path command, which is why that command has to be written afterwards.
  for (std::size_t i = 0; i < 16; ++i) put32(out, uuid + 8 + i, 0x41 + static_cast<std::uint32_t>(i), false);
  const std::size_t rpath = uuid + 24;
  put32(out, rpath, 0x8000001C, false);
  put32(out, rpath + 4, 40, false);
  put32(out, rpath + 8, 12, false);
  const std::string text = "@executable_path/../Frameworks";
  out.resize(rpath + 40, 0);
  std::copy(text.begin(), text.end(), out.begin() + static_cast<std::ptrdiff_t>(rpath + 12));
}

// Makes a universal file of `size` bytes with an x86_64 image at 1024 and an arm64 image in the
// last 4096 bytes. The size must leave that last part clear of the first image: 8192 puts it at
// 4096, and 64 MiB puts it at 67,104,768. A failure ends the program, since no benchmark could use
// the file.
std::string writeFile(const std::string& name, std::size_t size) {
  const char* folder = std::getenv("TMPDIR");
  const std::string path = std::string(folder && *folder ? folder : "/tmp") + "/" + name;
  std::vector<std::uint8_t> head;
  const std::size_t second = size - 4096;
  // The universal header and its entries are big-endian, unlike the little-endian images that
  // thin() writes. The two entries take 20 bytes each, from 8 and from 28, with the image's offset
  // and size 8 and 12 bytes into each.
  put32(head, 0, 0xCAFEBABE, true);
  put32(head, 4, 2, true);
  put32(head, 8, kX86_64, true);
  put32(head, 16, 1024, true);
  put32(head, 20, 1024, true);
  put32(head, 28, kArm64, true);
  put32(head, 36, static_cast<std::uint32_t>(second), true);
  put32(head, 40, 4096, true);
  thin(head, 1024, kX86_64);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // ftruncate gives the file its full length without writing the middle, which reads as zeros.
  // Only the short head and tail are written, so the large file is cheap to make.
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0 ||
      ::pwrite(fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size())) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::vector<std::uint8_t> tail;
  thin(tail, 0, kArm64);
  if (::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(second)) != static_cast<ssize_t>(tail.size())) {
    std::perror(path.c_str());
    std::exit(1);
  }
  ::close(fd);
  return path;
}

// The file is written on the first call and its path is reused by later ones. The process id in
// the name keeps two runs at once from sharing a file. If a filter leaves the benchmarks out,
// main's call for the unlink makes the file and then removes it.
const std::string& largeFile() {
  static const std::string path = writeFile("bench-binary-64MiB-" + std::to_string(::getpid()), 64u << 20);
  return path;
}

const std::string& smallFile() {
  // The x86_64 image at 1 KiB, the arm64 one at 4 KiB.
  static const std::string path = writeFile("bench-binary-8KiB-" + std::to_string(::getpid()), 8192);
  return path;
}

void BM_OpenPreadClose(benchmark::State& state) {
  std::vector<char> buffer(4096);
  for (auto _ : state) {
    int fd = ::open(largeFile().c_str(), O_RDONLY | O_CLOEXEC);
    benchmark::DoNotOptimize(::pread(fd, buffer.data(), buffer.size(), 0));
    ::close(fd);
  }
}
// The repetitions are needed as well as wanted: MedianReporter stores only the "median" aggregate,
// and a single repetition yields none.
BENCHMARK(BM_OpenPreadClose)->Repetitions(9)->ReportAggregatesOnly(true);

void describe(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    vn::BinaryDescriptor descriptor(path);
    auto rpaths = descriptor.rpaths();
    // Both images carry the same run path, yet one entry is expected beside two architectures. The
    // check runs inside the timed loop, so its cost counts too. SkipWithError does not leave the
    // loop by itself, hence the break.
    if (descriptor.architectures().size() != 2 || rpaths.size() != 1) {
      state.SkipWithError("the file was not read as expected");
      break;
    }
    benchmark::DoNotOptimize(rpaths);
  }
}

void BM_Describe64MiB(benchmark::State& state) { describe(state, largeFile()); }
BENCHMARK(BM_Describe64MiB)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_DescribeSmall(benchmark::State& state) { describe(state, smallFile()); }
BENCHMARK(BM_DescribeSmall)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vn::bench::MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The keys must match the benchmark functions' names. A benchmark that did not run reads as 0
  // here, and the ratios below then print 0.00 instead of dividing by zero.
  const double reference = reporter.cpuMicroseconds["BM_OpenPreadClose"];
  const double large = reporter.cpuMicroseconds["BM_Describe64MiB"];
  const double small = reporter.cpuMicroseconds["BM_DescribeSmall"];
  std::printf("\nmedians (us): open+pread 4 KiB+close %.2f, describe 64 MiB %.2f, describe 8 KiB %.2f\n", reference,
              large, small);
  std::printf("ratio 64 MiB / reference %.2f (goal <= 3); 64 MiB / 8 KiB %.2f (goal about 1)\n",
              reference > 0 ? large / reference : 0.0, small > 0 ? large / small : 0.0);
  ::unlink(largeFile().c_str());
  ::unlink(smallFile().c_str());
  benchmark::Shutdown();
  return 0;
}
