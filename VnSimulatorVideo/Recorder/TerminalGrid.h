// A live preview of a display inside a true-colour text terminal: the cells it is drawn in and the
// grid that fits a surface into the terminal.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "VnControlCore/Text/TextSet.h"

namespace vn {

enum class TerminalRenderMode { half, ascii };

template <>
struct TextSet<TerminalRenderMode> {
  static constexpr std::array<std::string_view, 2> texts{"half", "ascii"};
};

// Red, green, blue, alpha.
using TerminalColor = std::array<std::uint8_t, 4>;

// One text cell shows two stacked picture areas: the upper one as `top`, the lower as `bottom`.
struct TerminalCell {
  TerminalColor top{};
  TerminalColor bottom{};

  bool operator==(const TerminalCell&) const = default;
};

class TerminalGrid {
 public:
  // Sizes below 1 become 1.
  TerminalGrid(int columns, int rows);
  // The largest grid that shows the surface undistorted (one text row holds two picture rows).
  static TerminalGrid fitting(int surfaceWidth, int surfaceHeight, int terminalColumns, int terminalRows);

  int columns() const { return columns_; }
  int rows() const { return rows_; }
  std::size_t cellCount() const { return static_cast<std::size_t>(columns_) * static_cast<std::size_t>(rows_); }
  bool operator==(const TerminalGrid&) const = default;

 private:
  int columns_;
  int rows_;
};

}  // namespace vn
