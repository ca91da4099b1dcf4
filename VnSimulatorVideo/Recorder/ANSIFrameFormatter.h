// Turns a grid of cells into the bytes that repaint a true-colour ANSI terminal, sending only the
// cells that changed since the previous frame.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "VnControlCore/IO/DataConsumer.h"
#include "VnSimulatorVideo/Recorder/TerminalGrid.h"

namespace vn {

class ANSIFrameFormatter {
 public:
  // `threshold` is the largest per-channel difference at which a cell still counts as unchanged.
  ANSIFrameFormatter(TerminalRenderMode mode, std::uint8_t threshold);

  // The next `format` repaints the whole screen.
  void invalidate();

  // The bytes that bring the terminal from the previous frame to `cells` (row by row from the top),
  // empty when nothing changed. A list that does not hold `grid.cellCount()` cells is a caller's
  // mistake: it gives no bytes and the previous frame stays as it was.
  Bytes format(const std::vector<TerminalCell>& cells, TerminalGrid grid);

  TerminalRenderMode mode() const { return mode_; }
  std::uint8_t threshold() const { return threshold_; }

 private:
  TerminalRenderMode mode_;
  std::uint8_t threshold_;
  std::optional<std::vector<TerminalCell>> previousCells_;
  TerminalGrid previousGrid_{1, 1};
  bool previousInvalid_ = true;
};

}  // namespace vn
