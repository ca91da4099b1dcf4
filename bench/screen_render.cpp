// Rendering and publishing one 1179 x 2556 frame of the stand-in device (the state strip, two
// touch markers and text, into a private buffer, then into the surface under its write lock)
// beside a plain copy of that frame, measured in the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "standin/runtime/display/ScreenRenderer.h"
#include "vnp/iosurface/Surface.h"

namespace {

using namespace vnsim::runtime;

constexpr std::uint32_t kWidth = 1179, kHeight = 2556;

std::shared_ptr<vnp::iosurface::Surface> surface() {
  std::string error;
  return vnp::iosurface::Surface::create(1, kWidth, kHeight, &error);
}

void BM_ReferencePlainCopy(benchmark::State& state) {
  auto target = surface();
  std::vector<std::uint8_t> frame(target->bytesPerRow() * kHeight, 0x7f);
  for (auto _ : state) {
    std::memcpy(target->writableBaseAddress(), frame.data(), frame.size());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_ReferencePlainCopy);

void BM_RenderAndPublish(benchmark::State& state) {
  auto target = surface();
  std::vector<std::uint8_t> buffer(target->bytesPerRow() * kHeight);
  ScreenModel model;
  model.text = "Hello from the stand-in";
  model.finger = ScreenPoint{300, 700};
  model.fingerTwo = ScreenPoint{800, 1900};
  for (auto _ : state) {
    ++model.frameCounter;
    ScreenRenderer::render(model, PanelRotation::upright, buffer.data(), kWidth, kHeight, target->bytesPerRow());
    target->lock(0, nullptr);
    std::memcpy(target->writableBaseAddress(), buffer.data(), buffer.size());
    target->unlock(0, nullptr);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_RenderAndPublish);

}  // namespace

BENCHMARK_MAIN();
