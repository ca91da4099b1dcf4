// Feeds arbitrary bytes to the overlay command decoder; what decodes must encode and read back
// equal, and draws into a small picture at a fixed time without harm.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "VnSimulatorVideo/Overlay/OverlayCommand.h"
#include "VnSimulatorVideo/Overlay/OverlayRenderer.h"
#include "tests/support/ManualClock.h"

// fontconfig keeps its font caches for the life of the process, where the leak checker cannot see them.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vn::OverlayCommand command;
  try {
    command = vn::jsonDecoded<vn::OverlayCommand>(vn::ByteView(data, size));
  } catch (const vn::JSONDecodingError&) {
    return 0;
  }
  try {
    if (vn::jsonDecoded<vn::OverlayCommand>(vn::jsonEncoded(command)) != command) std::abort();
  } catch (const vn::JSONEncodingError&) {
    // Numbers beyond a double's range read as infinities, which are not written.
  }
  static const auto renderer = vn::OverlayRenderer::make(
      vn::OverlayCoordinateTransform(64, 64, 2, 0.5, 24, 24, 24, 24, vn::OverlayCoordSpace::composed, 64, 80),
      std::make_shared<vn::testing::ManualClock>(vn::Clock::Instant(std::chrono::milliseconds(1'000'250))));
  renderer->setBarFit(true, "bottom");
  renderer->setBarContent(vn::BarContent::showing("fb:30.0/s enc:30.0fps"), "bottom");
  renderer->render(command.overlays);
  (void)renderer->snapshot(48, 64);
  renderer->clear();
  return 0;
}
