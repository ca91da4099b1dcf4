/*
 * Compares a grid of two-colour cells with the cells last sent to the terminal and builds the
 * escape sequences that repaint the differences. The formatter keeps the painted cells between
 * calls, while a Painter lives for one call and tracks the colours sent in it. After an
 * invalidation or a change of grid the screen is cleared and every cell is painted.
 */
#include "VnSimulatorVideo/Recorder/ANSIFrameFormatter.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>

namespace vn {

namespace {

constexpr std::string_view clearScreen = "\x1b[2J";
constexpr std::string_view reset = "\x1b[0m";
constexpr std::string_view upperHalfBlock = "\xe2\x96\x80";
constexpr std::string_view brightnessRamp = " .:-=+*#%@";

bool withinThreshold(const TerminalColor& a, const TerminalColor& b, int threshold) {
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::abs(int{a[i]} - int{b[i]}) > threshold) return false;
  }
  return true;
}

// The bytes of one call, remembering the colours sent in it so that each is sent only on change.
class Painter {
 public:
  void append(std::string_view text) { bytes_.insert(bytes_.end(), text.begin(), text.end()); }

  void moveTo(std::size_t row, std::size_t column) {
    // Terminal positions count from 1: row 2, column 5 becomes ESC[3;6H.
    append("\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H");
  }

  void foreground(const TerminalColor& color) { setColor(lastForeground_, color, "38"); }
  void background(const TerminalColor& color) { setColor(lastBackground_, color, "48"); }

  Bytes take() { return std::move(bytes_); }
  bool empty() const { return bytes_.empty(); }

 private:
  void setColor(std::optional<TerminalColor>& last, const TerminalColor& color, std::string_view kind) {
    // Both memories start empty, so the first cell of a call sends its colours again; the reset
    // that ended the previous output makes this necessary.
    if (last == color) return;
    last = color;
    append("\x1b[" + std::string(kind) + ";2;" + std::to_string(color[0]) + ";" + std::to_string(color[1]) + ";" +
           std::to_string(color[2]) + "m");
  }

  Bytes bytes_;
  std::optional<TerminalColor> lastForeground_;
  std::optional<TerminalColor> lastBackground_;
};

void paint(Painter& painter, const TerminalCell& cell, TerminalRenderMode mode) {
  if (mode == TerminalRenderMode::half) {
    painter.foreground(cell.top);
    painter.background(cell.bottom);
    painter.append(upperHalfBlock);
    return;
  }
  TerminalColor average{};
  for (std::size_t i = 0; i < average.size(); ++i) {
    average[i] = static_cast<std::uint8_t>((unsigned{cell.top[i]} + unsigned{cell.bottom[i]}) / 2);
  }
  painter.foreground(average);
  const double luma = (average[0] * 0.2126 + average[1] * 0.7152 + average[2] * 0.0722) / 255;
  // The cap matters for white, whose luma of about 1 would give 10, one past the ramp. A grey of
  // 128 gives 5.02, so index 5, a plus sign.
  const auto index = std::min<std::size_t>(9, static_cast<std::size_t>(luma * 10));
  painter.append(brightnessRamp.substr(index, 1));
}

}  // namespace

ANSIFrameFormatter::ANSIFrameFormatter(TerminalRenderMode mode, std::uint8_t threshold)
    : mode_(mode), threshold_(threshold) {}

void ANSIFrameFormatter::invalidate() {
  previousCells_.reset();
  previousInvalid_ = true;
}

Bytes ANSIFrameFormatter::format(const std::vector<TerminalCell>& cells, TerminalGrid grid) {
  // Returning before any state changes keeps a pending full repaint pending.
  if (cells.size() != grid.cellCount()) return {};
  Painter painter;
  const bool fullRepaint = previousInvalid_ || previousGrid_ != grid || !previousCells_;
  if (fullRepaint) {
    painter.append(clearScreen);
    // Copying also gives the stored list the new grid's size, which the indexing below relies on.
    previousCells_ = cells;
  }
  auto& stored = *previousCells_;
  const auto columns = static_cast<std::size_t>(grid.columns());
  bool painted = false;
  for (std::size_t row = 0; row < static_cast<std::size_t>(grid.rows()); ++row) {
    std::optional<std::size_t> lastPaintedColumn;
    for (std::size_t column = 0; column < columns; ++column) {
      const std::size_t index = row * columns + column;
      const TerminalCell& cell = cells[index];
      // The comparison is with the colour last painted, not the last frame, so slow drift adds up:
      // with a threshold of 8, going from 100 to 105 is skipped, but 109 is then repainted.
      if (!fullRepaint && withinThreshold(cell.top, stored[index].top, threshold_) &&
          withinThreshold(cell.bottom, stored[index].bottom, threshold_)) {
        continue;
      }
      // Printing a cell moves the cursor one column on, so a move is sent only at the start of a
      // run of changed cells.
      if (!lastPaintedColumn || *lastPaintedColumn + 1 != column) painter.moveTo(row, column);
      paint(painter, cell, mode_);
      stored[index] = cell;
      lastPaintedColumn = column;
      painted = true;
    }
  }
  previousGrid_ = grid;
  previousInvalid_ = false;
  if (!painted) return {};
  painter.append(reset);
  return painter.take();
}

}  // namespace vn
