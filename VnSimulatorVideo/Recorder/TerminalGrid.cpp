/*
 * Fits a surface into a terminal by trying the full width first and turning to the full height
 * when that would need too many rows.
 */
#include "VnSimulatorVideo/Recorder/TerminalGrid.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vn {

namespace {

// Rounds halves away from zero; NaN and values beyond int's range end up inside it.
int roundedCount(double value) {
  if (std::isnan(value)) return 1;
  const double rounded = std::round(value);
  // The limits are checked before the cast because converting an out-of-range double to int is
  // undefined.
  if (rounded >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (rounded <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(rounded);
}

}  // namespace

TerminalGrid::TerminalGrid(int columns, int rows) : columns_(std::max(columns, 1)), rows_(std::max(rows, 1)) {}

TerminalGrid TerminalGrid::fitting(int surfaceWidth, int surfaceHeight, int terminalColumns, int terminalRows) {
  if (surfaceWidth <= 0 || surfaceHeight <= 0) return TerminalGrid(terminalColumns, terminalRows);
  const double aspect = static_cast<double>(surfaceHeight) / static_cast<double>(surfaceWidth);
  // A cell is two picture rows high, hence the half: a 1000x2000 surface in 80x24 needs 2 * 80 *
  // 0.5 = 80 rows, too many, so the columns become 24 * 2 / 2 = 24.
  const double rowsNeeded = aspect * terminalColumns * 0.5;
  if (rowsNeeded <= terminalRows) return TerminalGrid(terminalColumns, roundedCount(rowsNeeded));
  const int columns = roundedCount(static_cast<double>(terminalRows) * 2 / aspect);
  return TerminalGrid(std::min(terminalColumns, columns), terminalRows);
}

}  // namespace vn
