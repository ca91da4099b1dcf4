// The whole road of a minicap frame against the bare JPEG compressor: screen-like 1179 × 2556
// frames, quality 0.6, 4:2:0. Prints medians and their ratios to the references measured in the
// same run; asserts nothing.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <time.h>
#include <turbojpeg.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "VnControlCore/Async/Clock.h"
#include "VnControlCore/Async/TaskHandle.h"
#include "VnControlCore/Errors/Error.h"
#include "VnControlCore/IO/FileWriter.h"
#include "VnControlCore/Logging/CompositeLogger.h"
#include "VnSimulatorVideo/Encoding/EncodedSampleConsumer.h"
#include "VnSimulatorVideo/Encoding/VideoToolboxFramePusher.h"
#include "VnSimulatorVideo/Stream/SimulatorVideoStream.h"
#include "VnVideoCore/Writers/MinicapFrameWriter.h"
#include "tests/VnSimulatorControl/Fakes/FakeFramebufferSurface.h"
#include "tests/support/RunTask.h"

namespace {

constexpr int kWidth = 1179;
constexpr int kHeight = 2556;
constexpr int kFrames = 8;
constexpr int kQuality = 60;

// Eight frames of a phone screen: status bar, a list of text rows with coloured icons that scrolls a
// few rows from frame to frame, a photo-like gradient and a keyboard.
std::vector<std::vector<std::uint8_t>> screens() {
  std::vector<std::vector<std::uint8_t>> frames;
  for (int index = 0; index < kFrames; ++index) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 0.95, 0.95, 0.97);
    cairo_paint(cr);
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    const double scroll = index * 37.0;
    for (int row = 0; row < 24; ++row) {
      const double y = 160 + row * 96 - scroll;
      cairo_set_source_rgb(cr, row % 2 ? 1.0 : 0.97, row % 2 ? 1.0 : 0.97, 1.0);
      cairo_rectangle(cr, 0, y, kWidth, 96);
      cairo_fill(cr);
      cairo_set_source_rgb(cr, std::fmod(row * 0.37, 1.0), std::fmod(row * 0.61, 1.0), std::fmod(row * 0.83, 1.0));
      cairo_arc(cr, 70, y + 48, 34, 0, 2 * M_PI);
      cairo_fill(cr);
      cairo_set_source_rgb(cr, 0.1, 0.1, 0.12);
      cairo_set_font_size(cr, 38);
      cairo_move_to(cr, 130, y + 45);
      char text[96];
      std::snprintf(text, sizeof text, "Conversation %d — see you at %d:%02d", row + index * 3, 9 + row % 12,
                    row * 7 % 60);
      cairo_show_text(cr, text);
      cairo_set_font_size(cr, 28);
      cairo_set_source_rgb(cr, 0.45, 0.45, 0.5);
      cairo_move_to(cr, 130, y + 82);
      cairo_show_text(cr, "The quick brown fox jumps over the lazy dog 0123456789");
    }
    cairo_pattern_t* photo = cairo_pattern_create_radial(590, 1750, 40, 590, 1750, 520);
    cairo_pattern_add_color_stop_rgb(photo, 0, 0.98, 0.78, 0.35);
    cairo_pattern_add_color_stop_rgb(photo, 0.6, 0.85, 0.35, 0.45);
    cairo_pattern_add_color_stop_rgb(photo, 1, 0.15, 0.25, 0.55);
    cairo_set_source(cr, photo);
    cairo_rectangle(cr, 60, 1450, 1059, 520);
    cairo_fill(cr);
    cairo_pattern_destroy(photo);
    cairo_set_source_rgb(cr, 0.82, 0.83, 0.86);
    cairo_rectangle(cr, 0, 2000, kWidth, 556);
    cairo_fill(cr);
    const char* keys = "QWERTYUIOPASDFGHJKLZXCVBNM";
    for (int key = 0; key < 26; ++key) {
      const int line = key < 10 ? 0 : key < 19 ? 1 : 2;
      const int column = key < 10 ? key : key < 19 ? key - 10 : key - 19;
      const double x = 12 + line * 55 + column * 115;
      const double y = 2030 + line * 150;
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_rectangle(cr, x, y, 100, 130);
      cairo_fill(cr);
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_set_font_size(cr, 56);
      cairo_move_to(cr, x + 30, y + 85);
      const char letter[2] = {keys[key], 0};
      cairo_show_text(cr, letter);
    }
    cairo_set_source_rgb(cr, 0.05, 0.05, 0.05);
    cairo_set_font_size(cr, 44);
    cairo_move_to(cr, 80, 80);
    cairo_show_text(cr, "9:41");
    cairo_rectangle(cr, 1020, 45, 90, 44);
    cairo_fill(cr);
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y) std::memcpy(&pixels[y * kWidth * 4], data + y * stride, kWidth * 4);
    frames.push_back(std::move(pixels));
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  return frames;
}

const std::vector<std::vector<std::uint8_t>>& frames() {
  static const auto all = screens();
  return all;
}

double processCPUSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Mean sizes of each road, for the report after the run.
std::map<std::string, double> meanBytes;

// The PSNR of one JPEG against its BGRX source of the same size.
double psnrOf(const std::vector<std::uint8_t>& source, int width, const std::uint8_t* jpeg, std::size_t size) {
  tjhandle handle = tjInitDecompress();
  std::vector<std::uint8_t> decoded(source.size());
  tjDecompress2(handle, jpeg, size, decoded.data(), width, 0, kHeight, TJPF_BGRX, 0);
  tjDestroy(handle);
  double squared = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < source.size(); i += 4) {
    for (int channel = 0; channel < 3; ++channel) {
      const double difference = double(source[i + channel]) - double(decoded[i + channel]);
      squared += difference * difference;
      ++count;
    }
  }
  return 10 * std::log10(255.0 * 255.0 / (squared / static_cast<double>(count)));
}

// Mean bytes and PSNR of one encoder's JPEGs of a set of frames.
struct Quality {
  double bytes = 0;
  double psnr = 0;
};

Quality qualityOf(const std::vector<std::vector<std::uint8_t>>& sources, int width,
                  const std::vector<std::vector<std::uint8_t>>& jpegs) {
  Quality quality;
  for (std::size_t index = 0; index < jpegs.size(); ++index) {
    quality.bytes += static_cast<double>(jpegs[index].size());
    quality.psnr += psnrOf(sources[index], width, jpegs[index].data(), jpegs[index].size());
  }
  quality.bytes /= static_cast<double>(jpegs.size());
  quality.psnr /= static_cast<double>(jpegs.size());
  return quality;
}

void setCounters(benchmark::State& state, double cpuSeconds) {
  const auto n = static_cast<double>(state.iterations());
  state.counters["frames/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
  state.counters["cpu_s/frame"] = cpuSeconds / n;
}

// (a) TurboJPEG alone, one thread, BGRX.
void RawTurboJPEG(benchmark::State& state) {
  tjhandle handle = tjInitCompress();
  std::vector<std::uint8_t> output(tjBufSize(kWidth, kHeight, TJSAMP_420));
  int index = 0;
  double bytes = 0;
  const double cpu = processCPUSeconds();
  for (auto _ : state) {
    unsigned char* out = output.data();
    unsigned long size = output.size();
    tjCompress2(handle, frames()[index % kFrames].data(), kWidth, kWidth * 4, kHeight, TJPF_BGRX, &out, &size,
                TJSAMP_420, kQuality, TJFLAG_NOREALLOC);
    bytes += static_cast<double>(size);
    ++index;
  }
  setCounters(state, processCPUSeconds() - cpu);
  meanBytes["a"] = bytes / static_cast<double>(state.iterations());
  tjDestroy(handle);
}

// A synchronous sink that remembers the address of every piece it was handed.
class MinicapSink final : public vn::DataConsumer {
 public:
  void consumeData(vn::ByteView data) override {
    addresses.push_back(data.data());
    received += data.size();
  }
  void consumeGathered(std::span<const vn::ByteView> pieces) override {
    for (const vn::ByteView& piece : pieces) consumeData(piece);
  }
  void consumeEndOfFile() override {}
  vn::DataConsumption consumption() const override { return vn::DataConsumption::synchronous(); }
  std::vector<const std::uint8_t*> addresses;
  std::size_t received = 0;
};

// Records each sample's block-buffer ranges before the writer sees it, and a copy of each JPEG up to
// the first kFrames.
class SpyingConsumer final : public vn::EncodedSampleConsumer {
 public:
  explicit SpyingConsumer(std::shared_ptr<vn::EncodedSampleConsumer> next) : next_(std::move(next)) {}
  bool consume(vnp::cm::SampleBuffer& sample, vn::ControlCoreLogger& logger) override {
    std::uint8_t* pointer = nullptr;
    std::size_t length = 0;
    const auto& data = sample.dataBuffer();
    data->getDataPointer(0, &length, nullptr, &pointer);
    ranges.emplace_back(pointer, length);
    bytes += static_cast<double>(data->dataLength());
    if (jpegs.size() < kFrames) {
      jpegs.emplace_back(data->dataLength());
      data->copyDataBytes(0, data->dataLength(), jpegs.back().data());
    }
    return next_->consume(sample, logger);
  }
  std::vector<std::pair<const std::uint8_t*, std::size_t>> ranges;
  std::vector<std::vector<std::uint8_t>> jpegs;
  double bytes = 0;

 private:
  std::shared_ptr<vn::EncodedSampleConsumer> next_;
};

// The stream's minicap pusher at quality 0.6 into the consumer.
std::shared_ptr<vn::VideoToolboxFramePusher> minicapPusher(std::shared_ptr<vn::EncodedSampleConsumer> consumer,
                                                           vn::Logger logger) {
  vn::VideoToolboxEncoderSettings settings{vn::VideoStreamFormat::minicap(), vn::VideoStreamRateControl::quality(0.6),
                                           4.0, vn::VideoStreamCadence::lazy(), vn::VideoEncodeSink::live};
  return std::make_shared<vn::VideoToolboxFramePusher>(
      settings, std::nullopt, vnp::cm::kVideoCodecType_JPEG, std::move(consumer), logger,
      std::make_shared<vn::EncoderStatsRecorder>(logger, std::chrono::seconds(5)));
}

// (b) The pusher's road: transfer (1179 padded to 1180, 420v) → JPEG → minicap bytes in a synchronous sink.
void PusherRoad(benchmark::State& state) {
  auto logger = std::make_shared<vn::CompositeLogger>(std::vector<vn::Logger>{});
  auto sink = std::make_shared<MinicapSink>();
  auto spy = std::make_shared<SpyingConsumer>(
      std::make_shared<vn::DataConsumerEncodedSampleConsumer>(sink, std::make_shared<vn::MinicapFrameWriter>()));
  auto pusher = minicapPusher(spy, logger);
  try {
    pusher->setup({kWidth, kHeight, vnp::cv::kPixelFormatType_32BGRA}, {});
  } catch (...) {
    state.SkipWithError(vn::errorText(std::current_exception()).c_str());
    return;
  }
  std::vector<std::shared_ptr<vnp::cv::PixelBuffer>> buffers;
  for (const auto& pixels : frames()) {
    std::shared_ptr<vnp::cv::PixelBuffer> buffer;
    vnp::cv::PixelBuffer::create(kWidth, kHeight, vnp::cv::kPixelFormatType_32BGRA, nullptr, &buffer);
    buffer->lockBaseAddress(0);
    std::memcpy(buffer->baseAddress(), pixels.data(), pixels.size());
    buffer->unlockBaseAddress(0);
    buffers.push_back(buffer);
  }
  std::uint64_t number = 0;
  const double start = vn::seconds(vn::continuousClock()->now());
  const double cpu = processCPUSeconds();
  for (auto _ : state) {
    pusher->writeEncodedFrame(buffers[number % kFrames], number, start, 0, false, vn::FrameReadVerdict::settled());
    pusher->completeFrames();
    ++number;
  }
  setCounters(state, processCPUSeconds() - cpu);
  pusher->tearDown();
  meanBytes["b"] = spy->bytes / static_cast<double>(spy->ranges.size());
  // A frame whose bytes reached the sink from anywhere but its own block buffer was copied.
  int copies = 0;
  for (const auto& [pointer, length] : spy->ranges) {
    if (std::find(sink->addresses.begin(), sink->addresses.end(), pointer) == sink->addresses.end()) ++copies;
  }
  state.counters["jpeg_copies"] = copies;
}

// A synchronous sink that counts whole minicap frames: each arrives as one gathered write, the
// first with the banner in front.
class CountingMinicapSink final : public vn::DataConsumer {
 public:
  void consumeData(vn::ByteView) override {}
  void consumeGathered(std::span<const vn::ByteView>) override {
    std::lock_guard lock(mutex_);
    ++frames_;
    changed_.notify_all();
  }
  void consumeEndOfFile() override {}
  vn::DataConsumption consumption() const override { return vn::DataConsumption::synchronous(); }
  void waitFor(std::uint64_t frames) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return frames_ >= frames; });
  }
  std::uint64_t frames() {
    std::lock_guard lock(mutex_);
    return frames_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t frames_ = 0;
};

// A stream of the format over a fake framebuffer whose one surface the benchmark fills.
struct FakeDisplayStream {
  std::shared_ptr<vn::testing::FakeFramebufferSurface> display =
      std::make_shared<vn::testing::FakeFramebufferSurface>();
  std::shared_ptr<vnp::iosurface::Surface> surface;
  std::shared_ptr<vn::SimulatorVideoStream> stream;

  FakeDisplayStream(vn::VideoStreamFormat format, std::optional<std::int64_t> framesPerSecond) {
    auto logger = std::make_shared<vn::CompositeLogger>(std::vector<vn::Logger>{});
    std::string error;
    surface = vnp::iosurface::Surface::create(1, kWidth, kHeight, &error);
    show(0);
    display->current = surface;
    stream = vn::SimulatorVideoStream::make(
        vn::Framebuffer::make(display, std::nullopt, logger),
        vn::VideoStreamConfiguration::make(format, framesPerSecond, vn::VideoStreamRateControl::quality(0.6),
                                           std::nullopt, std::nullopt, vn::DisplaySelection::active()),
        {}, logger);
  }
  // The simulator draws the next screen.
  void show(int index) {
    std::memcpy(surface->writableBaseAddress(), frames()[index % kFrames].data(),
                static_cast<std::size_t>(kWidth) * kHeight * 4);
  }
  // The display turns a quarter: the stream turns every frame upright.
  void turn() {
    vn::SimulatorDisplay screen;
    screen.isIntegrated = true;
    screen.bounds = vnp::cg::CGRectMake(0, 0, kWidth, kHeight);
    screen.rotation = vn::SimulatorDisplayRotation::clockwise;
    vn::SimulatorDisplayConfiguration configuration;
    configuration.displays = {screen};
    display->configuration(configuration);
  }
};

// Starts the stream, or marks the benchmark as failed with the start's error (an encoder that could
// not be set up, say) so that the rest of the run goes on.
bool started(benchmark::State& state, FakeDisplayStream& road, std::shared_ptr<vn::DataConsumer> sink) {
  try {
    vn::testing::runTask(road.stream->startStreaming(std::move(sink)));
    return true;
  } catch (...) {
    state.SkipWithError(vn::errorText(std::current_exception()).c_str());
    return false;
  }
}

// (b) The stream itself: a minicap stream at quality 0.6 on the lazy cadence over a fake framebuffer
// whose surface gets the next frame outside the measured time; each iteration asks for a key frame
// and waits for one more whole frame in the sink. Landscape turns every frame in the compositor.
void StreamRoad(benchmark::State& state, bool landscape) {
  FakeDisplayStream road(vn::VideoStreamFormat::minicap(), std::nullopt);
  auto sink = std::make_shared<CountingMinicapSink>();
  if (!started(state, road, sink)) return;
  if (landscape) road.turn();
  sink->waitFor(landscape ? 2 : 1);
  std::uint64_t wanted = sink->frames();
  int index = 0;
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    road.show(++index);
    const double before = processCPUSeconds();
    state.ResumeTiming();
    road.stream->requestKeyFrame();
    sink->waitFor(++wanted);
    state.PauseTiming();
    cpu += processCPUSeconds() - before;
    state.ResumeTiming();
  }
  setCounters(state, cpu);
  vn::testing::runTask(road.stream->stopStreaming());
}

// Free-running: the eager cadence at 1,000 frames/s into the parsing sink; each iteration waits for
// one more whole frame. Reports the delivered rate and the frames the encoder dropped.
void FreeRunning(benchmark::State& state) {
  FakeDisplayStream road(vn::VideoStreamFormat::minicap(), 1000);
  auto sink = std::make_shared<CountingMinicapSink>();
  if (!started(state, road, sink)) return;
  sink->waitFor(1);
  std::uint64_t wanted = sink->frames();
  const double cpu = processCPUSeconds();
  for (auto _ : state) sink->waitFor(++wanted);
  setCounters(state, processCPUSeconds() - cpu);
  vn::testing::runTask(road.stream->stopStreaming());
  state.counters["drops"] = static_cast<double>(vn::testing::runTask(road.stream->currentEncoderStats()).dropCount);
}

// The resident set of the process, in bytes.
double residentBytes() {
  std::ifstream statm("/proc/self/statm");
  double size = 0;
  double resident = 0;
  statm >> size >> resident;
  return resident * static_cast<double>(::sysconf(_SC_PAGESIZE));
}

// Memory under a slow reader: eager at 1,000 frames/s into a pipe whose reader takes one frame per
// 20 ms; the resident set at pushes 1,000, 10,000 and 19,000, and the drops by then.
// The growth is the lesser of the two 9,000-push windows: a pool that fills once (its buffers first
// touched late) grows one window only, where a leak grows both.
struct MemoryFigures {
  double residentAt1000 = 0;
  double residentAt10000 = 0;
  double residentAt19000 = 0;
  std::uint64_t drops = 0;

  double growth() const { return std::min(residentAt10000 - residentAt1000, residentAt19000 - residentAt10000); }
};

// One run: the figures go into the report after the run.
std::optional<MemoryFigures> memory;

// The measurement itself, in a process that ran nothing else. After the other cases the allocator
// holds some 150 MiB of their freed frames, and the resident set moved by anything from 0 to 3.6 MiB
// between the two pushes from run to run, where the stream alone grows by a few hundred KiB.
MemoryFigures measureSlowReaderMemory() {
  int ends[2];
  if (::pipe(ends) != 0) throw std::runtime_error("no pipe");
  // Reads until the stream's end of file closes the pipe.
  std::thread reader([&] {
    std::vector<std::uint8_t> buffer(1 << 20);
    auto readFully = [&](std::size_t count) {
      if (buffer.size() < count) buffer.resize(count);
      std::size_t done = 0;
      while (done < count) {
        const ssize_t got = ::read(ends[0], buffer.data() + done, count - done);
        if (got <= 0) return false;
        done += static_cast<std::size_t>(got);
      }
      return true;
    };
    if (!readFully(24)) return;
    while (readFully(4)) {
      const std::size_t length = buffer[0] | buffer[1] << 8 | buffer[2] << 16 | std::size_t(buffer[3]) << 24;
      if (!readFully(length)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  FakeDisplayStream road(vn::VideoStreamFormat::minicap(), 1000);
  try {
    vn::testing::runTask(road.stream->startStreaming(vn::FileWriter::syncWriter(ends[1], true)));
  } catch (...) {
    ::close(ends[1]);
    reader.join();
    ::close(ends[0]);
    throw;
  }
  // Every push reaches the encoder's output handler, written or dropped.
  auto pushesReach = [&](std::uint64_t count) {
    while (vn::testing::runTask(road.stream->currentEncoderStats()).callbackCount < count) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  MemoryFigures figures;
  pushesReach(1000);
  figures.residentAt1000 = residentBytes();
  pushesReach(10000);
  figures.residentAt10000 = residentBytes();
  pushesReach(19000);
  figures.residentAt19000 = residentBytes();
  figures.drops = vn::testing::runTask(road.stream->currentEncoderStats()).dropCount;
  vn::testing::runTask(road.stream->stopStreaming());
  reader.join();
  ::close(ends[0]);
  return figures;
}

constexpr const char* kMemoryChildFlag = "--slow-reader-memory";

// The child's side: one line, "memory <bytes at 1,000> <at 10,000> <at 19,000> <drops>" or "error <text>".
int runMemoryChild() {
  try {
    const MemoryFigures figures = measureSlowReaderMemory();
    std::printf("memory %.0f %.0f %.0f %llu\n", figures.residentAt1000, figures.residentAt10000,
                figures.residentAt19000, static_cast<unsigned long long>(figures.drops));
    return 0;
  } catch (...) {
    std::printf("error %s\n", vn::errorText(std::current_exception()).c_str());
    return 1;
  }
}

// Runs the measurement in a fresh process of this program.
void SlowReaderMemory(benchmark::State& state) {
  char program[4096];
  const ssize_t length = ::readlink("/proc/self/exe", program, sizeof program - 1);
  if (length <= 0) {
    state.SkipWithError("cannot find this program");
    return;
  }
  program[length] = 0;
  const std::string command = "'" + std::string(program) + "' " + kMemoryChildFlag;
  for (auto _ : state) {
    FILE* output = ::popen(command.c_str(), "r");
    if (output == nullptr) {
      state.SkipWithError("cannot start the measuring process");
      return;
    }
    char line[1024] = {};
    const bool read = std::fgets(line, sizeof line, output) != nullptr;
    ::pclose(output);
    MemoryFigures figures;
    unsigned long long drops = 0;
    if (!read || std::sscanf(line, "memory %lf %lf %lf %llu", &figures.residentAt1000, &figures.residentAt10000,
                             &figures.residentAt19000, &drops) != 4) {
      std::string message = read ? std::string(line) : "the measuring process wrote nothing";
      if (message.rfind("error ", 0) == 0) message.erase(0, 6);
      while (!message.empty() && message.back() == '\n') message.pop_back();
      state.SkipWithError(message.c_str());
      return;
    }
    figures.drops = drops;
    memory = figures;
  }
}

// H.264 through the stream: an annex-B stream at quality 0.6 (and the bit rate that gives) on the
// lazy cadence; each iteration shows the next screen and pushes it as a predicted frame, then waits
// for its sample in the sink (the annex-B writer hands over one write per sample, gathered or not).
class CountingSink final : public vn::DataConsumer {
 public:
  void consumeData(vn::ByteView) override { count(); }
  // Taken as it comes: joining the pieces would put a copy per sample inside the measured time.
  void consumeGathered(std::span<const vn::ByteView>) override { count(); }
  void consumeEndOfFile() override {}
  vn::DataConsumption consumption() const override { return vn::DataConsumption::synchronous(); }
  void waitFor(std::uint64_t chunks) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return chunks_ >= chunks; });
  }

 private:
  void count() {
    std::lock_guard lock(mutex_);
    ++chunks_;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t chunks_ = 0;
};

void H264Road(benchmark::State& state) {
  FakeDisplayStream road(
      vn::VideoStreamFormat::compressedVideo(vn::VideoStreamCodec::h264, vn::VideoStreamTransport::annexB),
      std::nullopt);
  auto sink = std::make_shared<CountingSink>();
  if (!started(state, road, sink)) return;
  sink->waitFor(1);
  std::uint64_t wanted = 1;
  int index = 0;
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    road.show(++index);
    const double before = processCPUSeconds();
    state.ResumeTiming();
    vn::testing::runTask(road.stream->pushTriggered(vn::FrameTrigger{}));
    sink->waitFor(++wanted);
    state.PauseTiming();
    cpu += processCPUSeconds() - before;
    state.ResumeTiming();
  }
  setCounters(state, cpu);
  vn::testing::runTask(road.stream->stopStreaming());
}

// The CLI reference: ffmpeg's libx264 with the stream's settings on the same frames looped from a
// raw file, through bench/h264-cli.sh; its frames/s, or 0 when it could not run.
double h264CommandLineFramesPerSecond(std::uint64_t frameCount) {
  const std::string raw = "/tmp/vn-bench-frames-" + std::to_string(::getpid()) + ".bgra";
  {
    std::ofstream out(raw, std::ios::binary);
    for (const auto& pixels : frames()) {
      out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    }
  }
  // The stream's own arithmetic: quality × width × height × 4 ÷ 0.75 bits per second at the even
  // output size, a limit of 1.5 times that per second, one second of buffer.
  const double bitRate = 0.6 * 1180 * kHeight * 4 / 0.75;
  const std::string command = std::string(VN_SOURCE_DIR) + "/bench/h264-cli.sh " + raw + " " + std::to_string(kWidth) +
                              " " + std::to_string(kHeight) + " " + std::to_string(frameCount) + " " +
                              std::to_string(std::llround(bitRate)) + " " + std::to_string(std::llround(bitRate * 1.5));
  double fps = 0;
  if (FILE* output = ::popen(command.c_str(), "r")) {
    if (std::fscanf(output, "fps %lf", &fps) != 1) fps = 0;
    ::pclose(output);
  }
  std::remove(raw.c_str());
  return fps;
}

// The CLI reference as a case of its own, run next to the stream's so that both meet the machine in
// the same state; one whole CLI run per repetition.
void H264CommandLine(benchmark::State& state) {
  constexpr std::uint64_t kFrames = 240;
  double fps = 0;
  for (auto _ : state) {
    fps = h264CommandLineFramesPerSecond(kFrames);
    if (fps <= 0) {
      state.SkipWithError("bench/h264-cli.sh did not run");
      break;
    }
    state.SetIterationTime(static_cast<double>(kFrames) / fps);
  }
  state.counters["frames/s"] = fps;
  state.counters["cpu_s/frame"] = 0;
}

// (c) What ffmpeg does: sws_scale BGRA → yuvj420p, then its mjpeg encoder, one thread.
struct FFmpegMJPEG {
  AVCodecContext* context = nullptr;
  SwsContext* scaler = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;

  int width;

  explicit FFmpegMJPEG(int qscale, int width = kWidth) : width(width) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    context = avcodec_alloc_context3(codec);
    context->width = width;
    context->height = kHeight;
    context->pix_fmt = AV_PIX_FMT_YUVJ420P;
    context->time_base = {1, 30};
    context->thread_count = 1;
    context->flags |= AV_CODEC_FLAG_QSCALE;
    context->global_quality = FF_QP2LAMBDA * qscale;
    avcodec_open2(context, codec, nullptr);
    scaler = sws_getContext(width, kHeight, AV_PIX_FMT_BGRA, width, kHeight, AV_PIX_FMT_YUVJ420P, SWS_BILINEAR, nullptr,
                            nullptr, nullptr);
    frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUVJ420P;
    frame->width = width;
    frame->height = kHeight;
    av_frame_get_buffer(frame, 0);
    frame->quality = context->global_quality;
    packet = av_packet_alloc();
  }
  ~FFmpegMJPEG() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    sws_freeContext(scaler);
    avcodec_free_context(&context);
  }
  // The size of one encoded frame; the packet holds it until the next call.
  int encode(const std::vector<std::uint8_t>& pixels) {
    const std::uint8_t* source[1] = {pixels.data()};
    const int strides[1] = {width * 4};
    sws_scale(scaler, source, strides, 0, kHeight, frame->data, frame->linesize);
    avcodec_send_frame(context, frame);
    av_packet_unref(packet);
    avcodec_receive_packet(context, packet);
    return packet->size;
  }
};

// Quality on the same frames for all three: the screens cut to an even 1,178 columns, so that the
// pusher's road encodes them as they are (at 1,179 it pads a column to 1,180, which each JPEG would
// carry beyond its source).
constexpr int kEvenWidth = kWidth - 1;

std::vector<std::vector<std::uint8_t>> evenFrames() {
  std::vector<std::vector<std::uint8_t>> cut;
  for (const auto& pixels : frames()) {
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(kEvenWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y) {
      std::memcpy(&rows[static_cast<std::size_t>(y) * kEvenWidth * 4],
                  &pixels[static_cast<std::size_t>(y) * kWidth * 4], kEvenWidth * 4);
    }
    cut.push_back(std::move(rows));
  }
  return cut;
}

Quality turboJPEGQuality(const std::vector<std::vector<std::uint8_t>>& sources) {
  tjhandle handle = tjInitCompress();
  std::vector<std::vector<std::uint8_t>> jpegs;
  for (const auto& pixels : sources) {
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(handle, pixels.data(), kEvenWidth, kEvenWidth * 4, kHeight, TJPF_BGRX, &out, &size, TJSAMP_420,
                kQuality, 0);
    jpegs.emplace_back(out, out + size);
    tjFree(out);
  }
  tjDestroy(handle);
  return qualityOf(sources, kEvenWidth, jpegs);
}

std::optional<Quality> pusherQuality(const std::vector<std::vector<std::uint8_t>>& sources) {
  auto logger = std::make_shared<vn::CompositeLogger>(std::vector<vn::Logger>{});
  auto spy = std::make_shared<SpyingConsumer>(std::make_shared<vn::DataConsumerEncodedSampleConsumer>(
      std::make_shared<MinicapSink>(), std::make_shared<vn::MinicapFrameWriter>()));
  auto pusher = minicapPusher(spy, logger);
  try {
    pusher->setup({kEvenWidth, kHeight, vnp::cv::kPixelFormatType_32BGRA}, {});
  } catch (...) {
    return std::nullopt;
  }
  const double start = vn::seconds(vn::continuousClock()->now());
  for (std::size_t index = 0; index < sources.size(); ++index) {
    std::shared_ptr<vnp::cv::PixelBuffer> buffer;
    vnp::cv::PixelBuffer::create(kEvenWidth, kHeight, vnp::cv::kPixelFormatType_32BGRA, nullptr, &buffer);
    buffer->lockBaseAddress(0);
    for (int y = 0; y < kHeight; ++y) {
      std::memcpy(buffer->baseAddress() + static_cast<std::size_t>(y) * buffer->bytesPerRow(),
                  &sources[index][static_cast<std::size_t>(y) * kEvenWidth * 4], kEvenWidth * 4);
    }
    buffer->unlockBaseAddress(0);
    pusher->writeEncodedFrame(buffer, index, start, 0, false, vn::FrameReadVerdict::settled());
    pusher->completeFrames();
  }
  pusher->tearDown();
  if (spy->jpegs.size() != sources.size()) return std::nullopt;
  return qualityOf(sources, kEvenWidth, spy->jpegs);
}

// ffmpeg's mjpeg at each qscale.
std::map<int, Quality> ffmpegQualities(const std::vector<std::vector<std::uint8_t>>& sources) {
  std::map<int, Quality> all;
  for (int q = 2; q <= 31; ++q) {
    FFmpegMJPEG mjpeg(q, kEvenWidth);
    std::vector<std::vector<std::uint8_t>> jpegs;
    for (const auto& pixels : sources) {
      mjpeg.encode(pixels);
      jpegs.emplace_back(mjpeg.packet->data, mjpeg.packet->data + mjpeg.packet->size);
    }
    all[q] = qualityOf(sources, kEvenWidth, jpegs);
  }
  return all;
}

// ffmpeg's mean bytes at a PSNR, between the two qscales around it; none outside their range.
std::optional<double> bytesAtPSNR(const std::map<int, Quality>& qualities, double target) {
  for (auto it = qualities.begin(); std::next(it) != qualities.end(); ++it) {
    const Quality& finer = it->second;
    const Quality& coarser = std::next(it)->second;
    if (target <= finer.psnr && target >= coarser.psnr && finer.psnr > coarser.psnr) {
      const double along = (finer.psnr - target) / (finer.psnr - coarser.psnr);
      return finer.bytes + along * (coarser.bytes - finer.bytes);
    }
  }
  return std::nullopt;
}

struct QualityReport {
  Quality raw;
  std::optional<Quality> road;
  std::map<int, Quality> ffmpeg;
  // The qscale whose PSNR is nearest the road's; the timed reference runs at it.
  int matchedQScale = 2;
};

const QualityReport& qualityReport() {
  static const QualityReport report = [] {
    QualityReport measured;
    const auto sources = evenFrames();
    measured.raw = turboJPEGQuality(sources);
    measured.road = pusherQuality(sources);
    measured.ffmpeg = ffmpegQualities(sources);
    const double target = measured.road ? measured.road->psnr : measured.raw.psnr;
    double bestGap = 1e18;
    for (const auto& [q, quality] : measured.ffmpeg) {
      if (std::abs(quality.psnr - target) < bestGap) {
        bestGap = std::abs(quality.psnr - target);
        measured.matchedQScale = q;
      }
    }
    return measured;
  }();
  return report;
}

void FFmpegMJPEGReference(benchmark::State& state) {
  FFmpegMJPEG mjpeg(qualityReport().matchedQScale);
  int index = 0;
  double bytes = 0;
  const double cpu = processCPUSeconds();
  for (auto _ : state) {
    bytes += mjpeg.encode(frames()[index % kFrames]);
    ++index;
  }
  setCounters(state, processCPUSeconds() - cpu);
  meanBytes["c"] = bytes / static_cast<double>(state.iterations());
  state.counters["qscale"] = qualityReport().matchedQScale;
}

// Medians of the repetitions, kept for the ratios printed at the end.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      if (run.error_occurred) errors[name] = run.error_message;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" && run.counters.count("frames/s")) {
        fps[name] = run.counters.at("frames/s").value;
        cpu[name] = run.counters.at("cpu_s/frame").value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> fps;
  std::map<std::string, double> cpu;
  // The message of each benchmark that could not run.
  std::map<std::string, std::string> errors;
};

}  // namespace

BENCHMARK(RawTurboJPEG)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(PusherRoad)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(StreamRoad, upright, false)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(StreamRoad, landscape, true)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(FreeRunning)->Iterations(300)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(H264Road)->Iterations(240)->Repetitions(3)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(H264CommandLine)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true)->UseManualTime();
BENCHMARK(FFmpegMJPEGReference)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(SlowReaderMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == kMemoryChildFlag) return runMemoryChild();
  benchmark::Initialize(&argc, argv);
  av_log_set_level(AV_LOG_ERROR);
  frames();
  qualityReport();
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const char* a, const char* b, std::map<std::string, double>& values) {
    return values.count(a) && values.count(b) && values[b] > 0 ? values[a] / values[b] : 0.0;
  };
  std::printf("\nmedians: (a) %.1f fps %.4f cpu-s/frame; (b) %.1f fps %.4f cpu-s/frame; (c) %.1f fps\n",
              reporter.fps["RawTurboJPEG"], reporter.cpu["RawTurboJPEG"], reporter.fps["PusherRoad"],
              reporter.cpu["PusherRoad"], reporter.fps["FFmpegMJPEGReference"]);
  std::printf("(b)/(a) frames/s %.2f (goal >= 0.9), cpu/frame %.2f (goal <= 1.1); (b)/(c) frames/s %.2f (goal >= 2)\n",
              ratio("PusherRoad", "RawTurboJPEG", reporter.fps), ratio("PusherRoad", "RawTurboJPEG", reporter.cpu),
              ratio("PusherRoad", "FFmpegMJPEGReference", reporter.fps));
  std::printf(
      "stream: upright %.1f fps %.4f cpu-s/frame, (stream)/(a) %.2f fps %.2f cpu; landscape %.1f fps, "
      "landscape/upright %.2f (goal >= 0.8)\n",
      reporter.fps["StreamRoad/upright"], reporter.cpu["StreamRoad/upright"],
      ratio("StreamRoad/upright", "RawTurboJPEG", reporter.fps),
      ratio("StreamRoad/upright", "RawTurboJPEG", reporter.cpu), reporter.fps["StreamRoad/landscape"],
      ratio("StreamRoad/landscape", "StreamRoad/upright", reporter.fps));
  std::printf("mean bytes: (a) %.0f (b) %.0f (c) %.0f\n", meanBytes["a"], meanBytes["b"], meanBytes["c"]);
  const QualityReport& quality = qualityReport();
  const Quality& matched = quality.ffmpeg.at(quality.matchedQScale);
  std::printf("quality over the same %d frames at %d columns, mean bytes / mean PSNR: (a) %.0f / %.2f dB", kFrames,
              kEvenWidth, quality.raw.bytes, quality.raw.psnr);
  if (quality.road) std::printf("; (b) %.0f / %.2f dB", quality.road->bytes, quality.road->psnr);
  std::printf("; (c) qscale %d %.0f / %.2f dB\n", quality.matchedQScale, matched.bytes, matched.psnr);
  if (quality.road) {
    if (const auto reference = bytesAtPSNR(quality.ffmpeg, quality.road->psnr)) {
      std::printf("at (b)'s PSNR ffmpeg's mjpeg takes %.0f bytes a frame: (b)/ffmpeg bytes %.3f (goal <= 1)\n",
                  *reference, quality.road->bytes / *reference);
    }
  }
  if (reporter.fps.count("H264Road")) {
    std::printf("H.264: stream %.1f fps, ffmpeg CLI %.1f fps, stream/CLI %.2f (goal >= 0.9)\n",
                reporter.fps["H264Road"], reporter.fps["H264CommandLine"],
                ratio("H264Road", "H264CommandLine", reporter.fps));
  }
  if (reporter.fps.count("FreeRunning")) {
    std::printf("free-running (eager 1,000 fps): %.1f fps delivered\n", reporter.fps["FreeRunning"]);
  }
  if (memory) {
    std::printf(
        "memory: RSS %.1f MiB at push 1,000, %.1f MiB at push 10,000, %.1f MiB at push 19,000, growth once warm "
        "%.2f MiB (goal <= 2), drops %llu\n",
        memory->residentAt1000 / 1048576, memory->residentAt10000 / 1048576, memory->residentAt19000 / 1048576,
        memory->growth() / 1048576, static_cast<unsigned long long>(memory->drops));
  }
  for (const auto& [name, message] : reporter.errors) std::printf("%s failed: %s\n", name.c_str(), message.c_str());
  benchmark::Shutdown();
  return 0;
}
