/*
 * Turns pixels into values a test can compare. `consistentCopy` makes an RGB image from a live
 * surface, and `turnedUpright` rotates one; `StateStrip::decode` finds the content through
 * `ContentRect::of` and reads the cells from its top left corner, rightwards and down. It does no
 * turning itself, so a sideways panel has to be turned first. `probe` and `near` work on plain
 * pixel coordinates and need no content box.
 */
#include "tests/support/ScreenReader.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

namespace vn::testing {

namespace {

// The weights add up to 1000, so the result stays within 0 to 255: full green alone gives 149,
// full blue alone 29.
int luma(const std::uint8_t* p) { return (p[0] * 299 + p[1] * 587 + p[2] * 114) / 1000; }

}  // namespace

// The box around the pixels brighter than black, found from each edge inward: a frame its content
// fills is read along its edges only, which matters to tests that read thousands of frames.
std::optional<ContentRect> ContentRect::of(const DecodedImage& image) {
  const auto bright = [&](int x, int y) { return luma(image.pixel(x, y)) > 12; };
  const auto rowHolds = [&](int y) {
    for (int x = 0; x < image.width; ++x) {
      if (bright(x, y)) return true;
    }
    return false;
  };
  int minY = 0;
  while (minY < image.height && !rowHolds(minY)) ++minY;
  // Past this point a bright pixel is known to exist, which is why the three scans below need no
  // bounds check.
  if (minY == image.height) return std::nullopt;
  int maxY = image.height - 1;
  while (!rowHolds(maxY)) --maxY;
  const auto columnHolds = [&](int x) {
    for (int y = minY; y <= maxY; ++y) {
      if (bright(x, y)) return true;
    }
    return false;
  };
  int minX = 0;
  while (!columnHolds(minX)) ++minX;
  int maxX = image.width - 1;
  while (!columnHolds(maxX)) --maxX;
  // Both ends are inclusive, hence the + 1: columns 10 to 19 are 10 wide.
  return ContentRect{minX, minY, maxX - minX + 1, maxY - minY + 1};
}

std::optional<StateStrip> StateStrip::decode(const DecodedImage& image, std::string* why) {
  auto fail = [&](std::string reason) -> std::optional<StateStrip> {
    if (why) *why = std::move(reason);
    return std::nullopt;
  };
  auto content = ContentRect::of(image);
  if (!content) return fail("the image is black");
  // Sixteen cells after a margin of one cell make 17 across the shorter side, rounded down to
  // whole pixels: 390 gives cells of 22.
  const double c = std::floor(std::min(content->width, content->height) / 17.0);
  // At 2 pixels the inner half of a cell still covers one pixel; at 1 it would cover none.
  if (c < 2) return fail("the content is too small for a strip");
  StateStrip strip;
  for (int row = 0; row < 5; ++row) {
    for (int column = 0; column < 16; ++column) {
      const double left = content->x + (1 + column) * c, top = content->y + (1 + row) * c;
      long sum = 0, count = 0;
      // Only the middle of the cell counts, so blurred borders do not reach the mean: with c = 22
      // it takes offsets 5 to 15, 11 pixels each way.
      for (int y = static_cast<int>(top + c / 4); y < static_cast<int>(top + 3 * c / 4); ++y) {
        for (int x = static_cast<int>(left + c / 4); x < static_cast<int>(left + 3 * c / 4); ++x) {
          sum += luma(image.pixel(x, y));
          ++count;
        }
      }
      // The leftmost cell becomes bit 15 and the rightmost bit 0.
      if (count > 0 && sum / count >= 128) strip.rows[row] |= static_cast<std::uint16_t>(1u << (15 - column));
    }
  }
  if ((strip.rows[0] >> 12) != 0b1010) return fail("no sync cells");
  // Each group must hold an even number of lit cells, its parity cell included: rows 0 and 1 with
  // bit 2 of row 4, rows 2 and 3 with bit 1, and the rest of row 4 by itself. Two wrong cells in
  // one group cancel out and pass.
  const int p0 = std::popcount(strip.rows[0]) + std::popcount(strip.rows[1]) + ((strip.rows[4] >> 2) & 1);
  const int p1 = std::popcount(strip.rows[2]) + std::popcount(strip.rows[3]) + ((strip.rows[4] >> 1) & 1);
  const int p2 = std::popcount(static_cast<std::uint16_t>(strip.rows[4] & ~0x6u));
  if (p0 % 2 || p1 % 2 || p2 % 2) return fail("parity cells do not match");
  return strip;
}

std::uint32_t StateStrip::hashOf(std::string_view text) {
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 16777619u;
  }
  return hash & 0xff;
}

Colour probe(const DecodedImage& image, double cx, double cy, double radius) {
  long sums[3] = {0, 0, 0};
  long count = 0;
  for (int y = static_cast<int>(cy - radius); y <= static_cast<int>(cy + radius); ++y) {
    for (int x = static_cast<int>(cx - radius); x <= static_cast<int>(cx + radius); ++x) {
      if (x < 0 || y < 0 || x >= image.width || y >= image.height) continue;
      // With radius 3 the pixel 3 to the right is in (9), the one 3 across and 3 down is out (18).
      if ((x - cx) * (x - cx) + (y - cy) * (y - cy) > radius * radius) continue;
      const auto* p = image.pixel(x, y);
      for (int i = 0; i < 3; ++i) sums[i] += p[i];
      ++count;
    }
  }
  // The disc lay wholly outside the image; no real mean is negative.
  if (count == 0) return {-1, -1, -1};
  return {static_cast<int>(sums[0] / count), static_cast<int>(sums[1] / count), static_cast<int>(sums[2] / count)};
}

bool near(const Colour& colour, const Colour& expected, int tolerance) {
  for (int i = 0; i < 3; ++i) {
    if (std::abs(colour[i] - expected[i]) > tolerance) return false;
  }
  return true;
}

std::optional<DecodedImage> consistentCopy(const vnp::iosurface::Surface& surface) {
  DecodedImage image;
  image.width = static_cast<int>(surface.width());
  image.height = static_cast<int>(surface.height());
  // The rows are copied at once between the two looks at the seed and converted afterwards: read
  // pixel by pixel, the copy outlasted the device's frame and, under a sanitizer, never finished.
  std::vector<std::uint8_t> raw(static_cast<std::size_t>(image.height) * surface.bytesPerRow());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool copied = false;
  while (!copied && std::chrono::steady_clock::now() < deadline) {
    const std::uint32_t before = surface.seed();
    if (before % 2) {
      // A write is under way: let it finish.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    std::memcpy(raw.data(), surface.baseAddress(), raw.size());
    // A changed seed means a write overlapped the copy, which is thrown away and taken again.
    copied = surface.seed() == before;
  }
  if (!copied) return std::nullopt;
  image.rgb.resize(static_cast<std::size_t>(image.width) * image.height * 3);
  for (int y = 0; y < image.height; ++y) {
    // Rows are found by the surface's stride, which may exceed width * 4; the output rows are
    // packed without gaps.
    const std::uint8_t* row = raw.data() + static_cast<std::size_t>(y) * surface.bytesPerRow();
    std::uint8_t* out = image.rgb.data() + static_cast<std::size_t>(y) * image.width * 3;
    for (int x = 0; x < image.width; ++x) {
      // The source holds blue, green, red and a fourth byte, which is dropped.
      out[3 * x] = row[4 * x + 2];
      out[3 * x + 1] = row[4 * x + 1];
      out[3 * x + 2] = row[4 * x];
    }
  }
  return image;
}

DecodedImage turnedUpright(const DecodedImage& panel, std::string_view rotation) {
  const bool quarter = rotation == "rot90" || rotation == "rot270";
  const int w = panel.width, h = panel.height;
  DecodedImage upright;
  upright.width = quarter ? h : w;
  upright.height = quarter ? w : h;
  upright.rgb.resize(panel.rgb.size());
  // Walks the upright image and fetches each pixel from the panel. For a panel 100 wide and 200
  // high under "rot90", upright (0, 0) comes from panel (0, 199) and (199, 0) from (0, 0). A
  // rotation that matches no branch copies the image as it is.
  for (int y = 0; y < upright.height; ++y) {
    for (int x = 0; x < upright.width; ++x) {
      int px = x, py = y;
      if (rotation == "rot90") {
        px = y, py = h - 1 - x;
      } else if (rotation == "rot180") {
        px = w - 1 - x, py = h - 1 - y;
      } else if (rotation == "rot270") {
        px = w - 1 - y, py = x;
      }
      std::copy_n(panel.pixel(px, py), 3, upright.rgb.data() + (static_cast<std::size_t>(y) * upright.width + x) * 3);
    }
  }
  return upright;
}

}  // namespace vn::testing
