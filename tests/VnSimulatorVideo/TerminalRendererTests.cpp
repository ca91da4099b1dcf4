/*
 * Checks how a surface's size is fitted into a terminal's columns and rows, and which escape
 * sequences paint a list of cells on such a grid. The formatter remembers the frame it painted, so
 * a first call clears the screen and paints it whole, and later calls send only what differs. A
 * cell holds two colours: half mode sends them as foreground and background of one block
 * character, ascii mode averages them into one character chosen by brightness. Calls within a test
 * therefore depend on their order, while each test builds its own formatter.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VnSimulatorVideo/Recorder/ANSIFrameFormatter.h"
#include "VnSimulatorVideo/Recorder/TerminalGrid.h"

namespace {

using vn::ANSIFrameFormatter;
using vn::TerminalCell;
using vn::TerminalColor;
using vn::TerminalGrid;
using vn::TerminalRenderMode;

const TerminalColor kTerminalBlack{0, 0, 0, 255};
const TerminalColor kTerminalWhite{255, 255, 255, 255};
const TerminalColor kTerminalRed{255, 0, 0, 255};
const TerminalColor kTerminalBlue{0, 0, 255, 255};

// With both colours equal, half mode sends the same values as foreground and background, and the
// average in ascii mode is the colour itself.
TerminalCell solid(TerminalColor color) { return {color, color}; }

// Turns the bytes into a string for comparison with the literals below, where e2 96 80 is the
// UTF-8 form of the upper half block.
std::string text(const vn::Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// The formatter is taken by reference because a call can change the frame it remembers. Some tests
// ignore the result and call this only to set that frame.
std::string formatted(ANSIFrameFormatter& formatter, const std::vector<TerminalCell>& cells, TerminalGrid grid) {
  return text(formatter.format(cells, grid));
}

TEST(TerminalGridTests, FitsTheSurfaceIntoTheTerminal) {
  struct Case {
    const char* name;
    int width, height, columns, rows;
    TerminalGrid expected;
  };
  // The expected sizes treat a character as twice as tall as it is wide. For 390 by 844 in 24 rows
  // that gives 24 * 2 * 390 / 844 = 22.2, so 22 columns; for 1600 by 900 in 80 columns it gives 80
  // / 2 * 900 / 1600 = 22.5 rows.
  const Case cases[] = {
      {"tall surface: limited by the rows", 390, 844, 80, 24, {22, 24}},
      {"wide surface: all columns, 22.5 rows round to 23", 1600, 900, 80, 24, {80, 23}},
      {"zero width keeps the terminal's size", 0, 844, 80, 24, {80, 24}},
      {"negative height keeps the terminal's size", 390, -1, 80, 24, {80, 24}},
      {"a terminal of no size gives one cell", 390, 844, 0, -5, {1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TerminalGrid::fitting(c.width, c.height, c.columns, c.rows), c.expected);
  }
  // The constructor itself lifts a side below 1 to 1, so a grid built without fitting still has a
  // cell.
  EXPECT_EQ(TerminalGrid(0, -3), TerminalGrid(1, 1));
  EXPECT_EQ(TerminalGrid(0, -3).cellCount(), 1u);
}

// Raw texts match by exact case, and an unknown one gives nullopt. The count of two makes this
// test fail when a mode is added, as a reminder to list its text here.
TEST(TerminalGridTests, RenderModesHaveTheirTexts) {
  EXPECT_EQ(vn::fromRawValue<TerminalRenderMode>("half"), TerminalRenderMode::half);
  EXPECT_EQ(vn::fromRawValue<TerminalRenderMode>("ascii"), TerminalRenderMode::ascii);
  EXPECT_EQ(vn::fromRawValue<TerminalRenderMode>("Half"), std::nullopt);
  EXPECT_EQ(vn::allCases<TerminalRenderMode>().size(), 2u);
}

TEST(ANSIFrameFormatterTests, FirstFrameRepaintsEverythingAndAnIdenticalOneSendsNothing) {
  ANSIFrameFormatter formatter(TerminalRenderMode::half, 0);
  const TerminalGrid grid(2, 2);
  // The second cell repeats the first cell's pair and so needs no colour codes. The fourth uses
  // that pair too, but white came in between, so red and blue are sent again.
  const std::vector<TerminalCell> cells{{kTerminalRed, kTerminalBlue},
                                        {kTerminalRed, kTerminalBlue},
                                        solid(kTerminalWhite),
                                        {kTerminalRed, kTerminalBlue}};
  // Each row starts with a cursor move; a colour goes out only when it changes within the call.
  EXPECT_EQ(formatted(formatter, cells, grid),
            "\x1b[2J"
            "\x1b[1;1H\x1b[38;2;255;0;0m\x1b[48;2;0;0;255m\xe2\x96\x80\xe2\x96\x80"
            "\x1b[2;1H\x1b[38;2;255;255;255m\x1b[48;2;255;255;255m\xe2\x96\x80"
            "\x1b[38;2;255;0;0m\x1b[48;2;0;0;255m\xe2\x96\x80"
            "\x1b[0m");
  EXPECT_EQ(formatted(formatter, cells, grid), "");
}

TEST(ANSIFrameFormatterTests, RepaintsOnlyChangedCellsWithCursorMovesAtGaps) {
  ANSIFrameFormatter formatter(TerminalRenderMode::half, 0);
  const TerminalGrid grid(4, 1);
  std::vector<TerminalCell> cells(4, solid(kTerminalBlack));
  // The output of this black frame is not checked. Painting it uses up the full repaint, so the
  // calls below show differences only.
  formatted(formatter, cells, grid);

  cells[0] = cells[1] = solid(kTerminalRed);
  // Adjacent changes: one cursor move; the colours of the first painted cell are sent again because
  // colour memory does not outlive a call.
  EXPECT_EQ(formatted(formatter, cells, grid),
            "\x1b[1;1H\x1b[38;2;255;0;0m\x1b[48;2;255;0;0m\xe2\x96\x80\xe2\x96\x80\x1b[0m");

  // A whole changed row: one cursor move, colours only where they change.
  cells[1] = solid(kTerminalBlack);
  // Cell 1 returns from red to black and the others turn blue, so all four differ from the painted
  // frame. Cell 3 follows cell 2 in the same blue and adds only its block character.
  cells[0] = cells[2] = cells[3] = solid(kTerminalBlue);
  EXPECT_EQ(formatted(formatter, cells, grid),
            "\x1b[1;1H\x1b[38;2;0;0;255m\x1b[48;2;0;0;255m\xe2\x96\x80"
            "\x1b[38;2;0;0;0m\x1b[48;2;0;0;0m\xe2\x96\x80"
            "\x1b[38;2;0;0;255m\x1b[48;2;0;0;255m\xe2\x96\x80\xe2\x96\x80\x1b[0m");

  // A gap between two changes gives two cursor moves.
  cells[0] = cells[2] = solid(kTerminalWhite);
  // Columns count from 1, so cell 2 is addressed as column 3. White is still set from cell 0 of
  // the same call, so after the move only the block character follows.
  EXPECT_EQ(formatted(formatter, cells, grid),
            "\x1b[1;1H\x1b[38;2;255;255;255m\x1b[48;2;255;255;255m\xe2\x96\x80"
            "\x1b[1;3H\xe2\x96\x80\x1b[0m");
}

TEST(ANSIFrameFormatterTests, ChangesWithinTheThresholdKeepTheStoredCell) {
  ANSIFrameFormatter formatter(TerminalRenderMode::half, 4);
  const TerminalGrid grid(1, 1);
  formatted(formatter, {solid({100, 100, 100, 255})}, grid);
  // The channels differ by 4, 0, 4 and 4. The threshold applies to each channel by itself, alpha
  // included; a sum of 12 would have gone over it.
  EXPECT_EQ(formatted(formatter, {solid({104, 100, 96, 251})}, grid), "");
  // The stored cell kept its 100: 104 is still within the threshold, 105 is not.
  EXPECT_EQ(formatted(formatter, {solid({104, 100, 100, 255})}, grid), "");
  // Had the unpainted 104 been stored, 105 would be only 1 away and would not be sent. Comparing
  // with the last painted colour keeps a slow drift from going unnoticed.
  EXPECT_EQ(formatted(formatter, {solid({105, 100, 100, 255})}, grid),
            "\x1b[1;1H\x1b[38;2;105;100;100m\x1b[48;2;105;100;100m\xe2\x96\x80\x1b[0m");
}

TEST(ANSIFrameFormatterTests, AsciiModeShowsBrightnessWithTheAverageColour) {
  ANSIFrameFormatter formatter(TerminalRenderMode::ascii, 0);
  // Black maps to a space and white to "@", the two ends of the ramp. Ascii mode sends a
  // foreground colour only, and sends one for a space as well.
  const std::vector<TerminalCell> cells{
      solid(kTerminalBlack), solid(kTerminalWhite), {kTerminalWhite, kTerminalBlack}, solid(kTerminalBlack)};
  // White and black average to 127 (rounded down): luma 0.498 → ramp index 4, "=".
  EXPECT_EQ(formatted(formatter, cells, TerminalGrid(4, 1)),
            "\x1b[2J\x1b[1;1H\x1b[38;2;0;0;0m \x1b[38;2;255;255;255m@\x1b[38;2;127;127;127m="
            "\x1b[38;2;0;0;0m \x1b[0m");
}

TEST(ANSIFrameFormatterTests, AColourDifferingOnlyInAlphaIsSentAgain) {
  ANSIFrameFormatter formatter(TerminalRenderMode::ascii, 0);
  // Alpha does not appear in the escape sequence, so the same text goes out twice. The check for a
  // changed colour compares all four channels.
  const std::vector<TerminalCell> cells{solid(kTerminalWhite), solid({255, 255, 255, 0})};
  EXPECT_EQ(formatted(formatter, cells, TerminalGrid(2, 1)),
            "\x1b[2J\x1b[1;1H\x1b[38;2;255;255;255m@\x1b[38;2;255;255;255m@\x1b[0m");
}

TEST(ANSIFrameFormatterTests, InvalidateOrANewGridRepaintsAndAWrongLengthListChangesNothing) {
  ANSIFrameFormatter formatter(TerminalRenderMode::ascii, 0);
  const std::vector<TerminalCell> one{solid(kTerminalWhite)};
  const std::string full = "\x1b[2J\x1b[1;1H\x1b[38;2;255;255;255m@\x1b[0m";
  EXPECT_EQ(formatted(formatter, one, TerminalGrid(1, 1)), full);

  // invalidate makes the formatter forget the painted frame, so the same cell goes out again,
  // screen clear included.
  formatter.invalidate();
  EXPECT_EQ(formatted(formatter, one, TerminalGrid(1, 1)), full);

  // Two cells, or none, do not fill a grid of one. Had the black cells been stored, the white one
  // further down would count as a change and be painted again.
  EXPECT_EQ(formatted(formatter, {solid(kTerminalBlack), solid(kTerminalBlack)}, TerminalGrid(1, 1)), "");
  EXPECT_EQ(formatted(formatter, {}, TerminalGrid(1, 1)), "");
  // The refused lists left the painted frame in place.
  EXPECT_EQ(formatted(formatter, one, TerminalGrid(1, 1)), "");

  // One column by two rows is a different grid, so the known white cell is painted again after a
  // clear. The colour carries over into row 2, which needs only a cursor move.
  EXPECT_EQ(formatted(formatter, {solid(kTerminalWhite), solid(kTerminalWhite)}, TerminalGrid(1, 2)),
            "\x1b[2J\x1b[1;1H\x1b[38;2;255;255;255m@\x1b[2;1H@\x1b[0m");
}

}  // namespace
