// The framebuffer's per-frame path (a frame callback, its statistics, the attachment's stream and
// the consumer) beside the bare stream carrying the same events, measured in the same run.
#include <benchmark/benchmark.h>

#include "VnControlCore/Async/BufferedStream.h"
#include "VnControlCore/Logging/CompositeLogger.h"
#include "VnSimulatorControl/Framebuffer/Framebuffer.h"
#include "tests/support/RunTask.h"

namespace {

using namespace vn;

// Each benchmark iteration sends this many frames through a single task, which spreads the cost of
// runTask thinly over them.
constexpr int kFrames = 100000;

// A surface that keeps the one registration's frame callback for the benchmark to fire.
class BenchSurface final : public FramebufferSurface {
 public:
  IOSurfaceRef immediatelyAvailableSurface() override { return nullptr; }
  void registerCallbacks(const vnp::fnd::UUID&, IOSurfaceChanged, FrameRendered frameRendered,
                         ConfigurationChanged) override {
    // Holds one callback: another registration would replace it. It must have been set before
    // framesThroughAttachment fires it.
    frame = std::move(frameRendered);
  }
  void unregisterCallbacks(const vnp::fnd::UUID&) override {}
  FrameRendered frame;
};

Task<int> framesThroughAttachment(std::shared_ptr<BenchSurface> surface,
                                  std::shared_ptr<FramebufferAttachment> attachment) {
  int seen = 0;
  for (int i = 0; i < kFrames; ++i) {
    // One frame is fired and one event awaited in turn, so the loop itself builds up no backlog,
    // and the result is the cost of a single handover. The event is dereferenced unchecked, which
    // relies on the stream staying open.
    surface->frame();
    auto event = co_await attachment->events().next();
    seen += event->isFrameRendered();
  }
  co_return seen;
}

// Keeps the same pace as framesThroughAttachment, one event in and one out, so that the difference
// between the two benchmarks is what the framebuffer adds.
Task<int> framesThroughStream(std::shared_ptr<BufferedStream<FramebufferEvent>> stream) {
  int seen = 0;
  auto continuation = stream->continuation();
  for (int i = 0; i < kFrames; ++i) {
    continuation.yield(FramebufferEvent::frameRendered());
    auto event = co_await stream->next();
    seen += event->isFrameRendered();
  }
  co_return seen;
}

void BM_ReferenceBareStream(benchmark::State& state) {
  // One stream serves all iterations. Each takes out as many events as it puts in, so the next
  // starts with it empty.
  auto stream = std::make_shared<BufferedStream<FramebufferEvent>>();
  for (auto _ : state) benchmark::DoNotOptimize(vn::testing::runTask(framesThroughStream(stream)));
  // Counts frames, not iterations: 3 iterations make 300,000 items. The other benchmark counts
  // alike, so their item rates compare directly.
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_ReferenceBareStream);

void BM_FramebufferFramePath(benchmark::State& state) {
  auto surface = std::make_shared<BenchSurface>();
  auto framebuffer = Framebuffer::make(surface, std::nullopt, std::make_shared<CompositeLogger>(std::vector<Logger>{}));
  // Attached once, before the loop, so that setting up is not timed and the surface has its
  // callback by the first frame.
  auto attachment = framebuffer->attach();
  for (auto _ : state) benchmark::DoNotOptimize(vn::testing::runTask(framesThroughAttachment(surface, attachment)));
  state.SetItemsProcessed(state.iterations() * kFrames);
}
BENCHMARK(BM_FramebufferFramePath);

}  // namespace

BENCHMARK_MAIN();
