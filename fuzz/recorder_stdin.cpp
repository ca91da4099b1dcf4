// Random bytes as a recorder's standard input: cut into lines with the length limit, each line
// decoded as a command, and the shapes of overlay commands drawn into a 64 x 64 picture at a fixed
// time (sizes, positions and durations of any value).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "VnControlCore/IO/StdinLines.h"
#include "VnControlCore/Text/JSONCodingError.h"
#include "VnSimulatorVideo/Overlay/OverlayRenderer.h"
#include "VnSimulatorVideo/Recorder/StdinCommand.h"
#include "tests/support/ManualClock.h"

namespace {

void handle(const std::string& line) {
  try {
    const vn::StdinCommand command = vn::StdinCommand::decode(line);
    const auto* overlay = std::get_if<vn::StdinCommand::Overlay>(&command.value());
    if (!overlay) return;
    static const auto renderer = vn::OverlayRenderer::make(
        64, 64, 1, std::make_shared<vn::testing::ManualClock>(vn::Clock::Instant(std::chrono::seconds(1000))));
    renderer->render(overlay->shapes);
    renderer->clear();
  } catch (const vn::JSONDecodingError&) {
  }
}

}  // namespace

// Fontconfig keeps patterns for odd font names that it never frees; they are its own, not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vn::StdinLines::Splitter splitter;
  // Two feeds, so that a line may straddle them.
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const auto& piece : {bytes.substr(0, size / 2), bytes.substr(size / 2)}) {
    for (const auto& line : splitter.feed(piece).lines) handle(line);
  }
  if (auto last = splitter.finish()) handle(*last);
  return 0;
}
