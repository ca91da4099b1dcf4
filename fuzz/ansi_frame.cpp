// Random cells, grids (of any size, also ones that do not match the list), thresholds and modes
// through two formatting calls in a row: the second reuses the first's stored frame.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "VnSimulatorVideo/Recorder/ANSIFrameFormatter.h"
#include "VnSimulatorVideo/Recorder/TerminalGrid.h"

namespace {

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  int size() {
    const std::uint8_t kind = byte();
    if (kind == 255) return -1 - byte();
    if (kind == 254) return 1 << (8 + byte() % 23);
    return kind % 9;
  }
  vn::TerminalCell cell() {
    vn::TerminalCell cell;
    for (auto& channel : cell.top) channel = byte();
    for (auto& channel : cell.bottom) channel = byte();
    return cell;
  }
  std::vector<vn::TerminalCell> cells(const vn::TerminalGrid& grid) {
    std::size_t count = grid.cellCount() <= 64 ? grid.cellCount() : 0;
    // Now and then a list of the wrong length.
    if (byte() % 8 == 0) count = byte() % 70;
    std::vector<vn::TerminalCell> cells;
    for (std::size_t i = 0; i < count; ++i) cells.push_back(cell());
    return cells;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader reader(data, size);
  const auto fitted = vn::TerminalGrid::fitting(reader.size(), reader.size(), reader.size(), reader.size());
  if (fitted.columns() < 1 || fitted.rows() < 1) __builtin_trap();
  const auto mode = reader.byte() % 2 == 0 ? vn::TerminalRenderMode::half : vn::TerminalRenderMode::ascii;
  vn::ANSIFrameFormatter formatter(mode, reader.byte());
  for (int call = 0; call < 2; ++call) {
    const vn::TerminalGrid grid(reader.size(), reader.size());
    const auto cells = reader.cells(grid);
    if (reader.byte() % 4 == 0) formatter.invalidate();
    const auto bytes = formatter.format(cells, grid);
    if (cells.size() != grid.cellCount() && !bytes.empty()) __builtin_trap();
  }
  return 0;
}
