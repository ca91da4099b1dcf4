// Framing cost per frame: minicap and MJPEG hand a synchronous sink the encoder's own memory, so
// they should cost about as little as looking at the bytes; copying the frame is the reference.
#include <benchmark/benchmark.h>

#include <cstring>

#include "VnControlCore/Logging/CompositeLogger.h"
#include "VnVideoCore/Writers/FMP4FrameWriter.h"
#include "VnVideoCore/Writers/MPEGTSFrameWriter.h"
#include "VnVideoCore/Writers/MinicapFrameWriter.h"

namespace {

// At 307,200 bytes, this is the size of the reference copy and of each sample alike, so the times
// per iteration compare directly.
constexpr std::size_t kFrameSize = 300 * 1024;

class SynchronousSink : public vn::DataConsumer {
 public:
  // Adds up the length without reading the contents; passing the pointer to DoNotOptimize keeps
  // the compiler from discarding the hand-over as unused.
  void consumeData(vn::ByteView data) override {
    bytes += data.size();
    benchmark::DoNotOptimize(data.data());
  }
  void consumeGathered(std::span<const vn::ByteView> pieces) override {
    // Pieces are taken one at a time where they lie, since joining them would add a copy to the
    // measured time.
    for (const vn::ByteView& piece : pieces) consumeData(piece);
  }
  void consumeEndOfFile() override {}
  vn::DataConsumption consumption() const override { return vn::DataConsumption::synchronous(); }
  std::size_t bytes = 0;
};

std::shared_ptr<vnp::cm::SampleBuffer> frame(vnp::cm::FourCharCode codec) {
  // One NAL unit filling the frame, in two ranges as encoders often deliver it.
  std::vector<std::uint8_t> data(kFrameSize, 0x41);
  // The first four bytes hold the length of what follows them, high byte first: 307,200 - 4 =
  // 307,196, or 0x0004AFFC, is stored as 00 04 AF FC. A new frame size needs no change here, as
  // the prefix is derived from it.
  const auto length = static_cast<std::uint32_t>(kFrameSize - 4);
  data[0] = std::uint8_t(length >> 24);
  data[1] = std::uint8_t(length >> 16);
  data[2] = std::uint8_t(length >> 8);
  data[3] = std::uint8_t(length);
  auto block = vnp::cm::BlockBuffer::createEmpty();
  // Each half is a separate vector of 153,600 bytes, so the two ranges have their own allocations
  // and the length prefix lies wholly in the first.
  block->appendMemoryBlock(std::vector<std::uint8_t>(data.begin(), data.begin() + kFrameSize / 2));
  block->appendMemoryBlock(std::vector<std::uint8_t>(data.begin() + kFrameSize / 2, data.end()));
  auto description = vnp::cm::FormatDescription::makeVideo(codec, {1170, 2532}, {{0x67, 0x64, 0, 0x1F}, {0x68}});
  std::shared_ptr<vnp::cm::SampleBuffer> sample;
  vnp::cm::SampleBuffer::createReady(block, description, 1, {}, {kFrameSize}, &sample);
  return sample;
}

void CopyFrameReference(benchmark::State& state) {
  std::vector<std::uint8_t> source(kFrameSize, 0x41);
  std::vector<std::uint8_t> target(kFrameSize);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), kFrameSize);
    benchmark::DoNotOptimize(target.data());
  }
  // Counts payload bytes over all iterations, which the library turns into a rate comparable
  // across the four cases.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameSize));
}
BENCHMARK(CopyFrameReference);

void MinicapFrame(benchmark::State& state) {
  auto sample = frame(vnp::cm::kVideoCodecType_JPEG);
  SynchronousSink sink;
  auto logger = std::make_shared<vn::CompositeLogger>(std::vector<vn::Logger>{});
  vn::MinicapFrameWriter writer;
  // The sample is built once before the loop, so its allocations and copies stay out of the
  // timing, and one writer keeps its state from frame to frame.
  for (auto _ : state) writer.write(*sample, sink, *logger);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameSize));
}
BENCHMARK(MinicapFrame);

void FragmentedMP4Frame(benchmark::State& state) {
  auto sample = frame(vnp::cm::kVideoCodecType_H264);
  SynchronousSink sink;
  auto logger = std::make_shared<vn::CompositeLogger>(std::vector<vn::Logger>{});
  vn::FMP4FrameWriter writer(vn::VideoStreamCodec::h264);
  for (auto _ : state) writer.write(*sample, sink, *logger);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameSize));
}
BENCHMARK(FragmentedMP4Frame);

void TransportStreamFrame(benchmark::State& state) {
  SynchronousSink sink;
  auto logger = std::make_shared<vn::CompositeLogger>(std::vector<vn::Logger>{});
  vn::MPEGTSFrameWriter writer(vn::VideoStreamCodec::h264);
  for (auto _ : state) {
    // Building a sample copies the frame's bytes, a cost on the scale of the reference itself, so
    // the clock stops while it happens.
    state.PauseTiming();
    auto sample = frame(vnp::cm::kVideoCodecType_H264);  // rewritten in place by each write
    state.ResumeTiming();
    writer.write(*sample, sink, *logger);
  }
  // Uses the size of the frame going in, not the sink's total, so bytes added by the framing do
  // not raise the rate.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFrameSize));
}
BENCHMARK(TransportStreamFrame);

}  // namespace

BENCHMARK_MAIN();
