// Drawing over a buffer's own memory, one line of text, and the locks that keep a reader from
// seeing a picture half drawn.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "tests/support/Eventually.h"
#include "vnp/cg/Image.h"
#include "vnp/ct/Line.h"
#include "vnp/cv/PixelBuffer.h"
#include "vnp/dispatch/RepeatingTimer.h"

namespace {

using namespace vnp;
using Pixel = std::array<std::uint8_t, 4>;  // B, G, R, A

std::shared_ptr<cg::BitmapContext> over(std::vector<std::uint8_t>& memory, std::size_t width, std::size_t height,
                                        std::size_t bytesPerRow) {
  return cg::BitmapContext::createWithData(memory.data(), width, height, 8, bytesPerRow,
                                           cg::ColorSpaceCreateDeviceRGB(), cg::kBitmapInfoPremultipliedFirst32Little);
}

Pixel memoryPixel(const std::vector<std::uint8_t>& memory, std::size_t bytesPerRow, std::size_t x, std::size_t y) {
  const std::uint8_t* p = &memory[y * bytesPerRow + x * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(DrawingTests, ContextsDrawIntoTheMemoryTheyAreGiven) {
  // Rows of 12 pixels for a picture 10 wide: the padding stays untouched.
  std::vector<std::uint8_t> memory(48 * 10, 0xAB);
  auto context = over(memory, 10, 10, 48);
  ASSERT_TRUE(context);
  context->clearRect({{0, 0}, {10, 10}});
  context->setFillColor(1, 0, 0, 1);
  context->fillRect({{0, 0}, {2, 2}});  // bottom left: the platform's origin
  context->translateCTM(0, 10);
  context->scaleCTM(1, -1);
  context->setFillColor(0, 0, 1, 0.5);
  context->fillRect({{0, 0}, {2, 2}});  // top left after the flip
  context->setFillColor(0, 1, 0, 1);
  context->fillEllipseInRect({{8, 6}, {-4, 4}});  // standardised: the square from (4, 6)
  EXPECT_EQ(memoryPixel(memory, 48, 0, 9), (Pixel{0, 0, 255, 255}));
  EXPECT_EQ(memoryPixel(memory, 48, 1, 0), (Pixel{128, 0, 0, 128}));
  EXPECT_EQ(memoryPixel(memory, 48, 6, 8), (Pixel{0, 255, 0, 255}));
  EXPECT_EQ(memoryPixel(memory, 48, 5, 5), (Pixel{0, 0, 0, 0}));
  EXPECT_EQ(memoryPixel(memory, 48, 10, 3), (Pixel{0xAB, 0xAB, 0xAB, 0xAB}));

  context->fillRect({{0, 0}, {std::numeric_limits<double>::infinity(), 1}});  // not drawn
  context->fillEllipseInRect({{0, 0}, {0, 5}});
  EXPECT_EQ(memoryPixel(memory, 48, 5, 0), (Pixel{0, 0, 0, 0}));

  EXPECT_FALSE(over(memory, 10, 10, 39));  // rows shorter than the width
  EXPECT_FALSE(over(memory, 10, 10, 42));  // not whole pixels
  EXPECT_FALSE(cg::BitmapContext::createWithData(nullptr, 10, 10, 8, 40, cg::ColorSpaceCreateDeviceRGB(),
                                                 cg::kBitmapInfoPremultipliedFirst32Little));
}

TEST(DrawingTests, OneLineOfTextInTheMonospacedFallback) {
  const ct::Font monaco("Monaco", 16);
  const ct::Line narrow("iiii", monaco, 1, 1, 1, 1);
  const ct::Line wide("WWWW", monaco, 1, 1, 1, 1);
  EXPECT_GT(narrow.bounds().width, 0);
  EXPECT_DOUBLE_EQ(narrow.bounds().width, wide.bounds().width);
  EXPECT_GT(wide.bounds().ascent, 8);
  EXPECT_GT(wide.bounds().descent, 0);
  EXPECT_GT(ct::Line("WWWW", ct::Font("Monaco", 32), 1, 1, 1, 1).bounds().width, wide.bounds().width * 1.9);
  // A line break stays in the one line.
  const ct::Line broken("WW\nWW", monaco, 1, 1, 1, 1);
  EXPECT_LT(broken.bounds().ascent + broken.bounds().descent, 1.5 * (wide.bounds().ascent + wide.bounds().descent));
  for (double size : {0.0, -4.0, std::numeric_limits<double>::infinity(), std::nan("")}) {
    const ct::Line none("W", ct::Font("Monaco", size), 1, 1, 1, 1);
    EXPECT_EQ(none.bounds().width, 0) << size;
  }

  std::vector<std::uint8_t> memory(64 * 4 * 32);
  auto context = over(memory, 64, 32, 256);
  context->translateCTM(0, 32);
  context->scaleCTM(1, -1);
  ct::Line(std::string("W\xff", 2), monaco, 1, 1, 1, 1).draw(*context, {2, 20});
  int lit = 0;
  for (std::size_t y = 0; y < 32; ++y) {
    for (std::size_t x = 0; x < 64; ++x) {
      if (memoryPixel(memory, 256, x, y)[2] > 128) {
        ++lit;
        EXPECT_LT(y, 24u) << "glyphs stand on the baseline, upright";
      }
    }
  }
  EXPECT_GT(lit, 10);
}

TEST(DrawingTests, AWriteLockWaitsForReadersAndReadersForAWriter) {
  std::shared_ptr<cv::PixelBuffer> buffer;
  ASSERT_EQ(cv::PixelBuffer::create(4, 4, cv::kPixelFormatType_32BGRA, nullptr, &buffer), cv::kReturnSuccess);
  buffer->lockBaseAddress(cv::kPixelBufferLock_ReadOnly);
  buffer->lockBaseAddress(cv::kPixelBufferLock_ReadOnly);  // readers share
  std::atomic<bool> written{false};
  std::thread writer([&] {
    buffer->lockBaseAddress(0);
    written = true;
    // Holds the lock a while: a reader that did not wait would find it written.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    written = false;
    buffer->unlockBaseAddress(0);
  });
  // A writer blocked in the lock shows nothing: give it the time to get there.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(written);
  buffer->unlockBaseAddress(cv::kPixelBufferLock_ReadOnly);
  buffer->unlockBaseAddress(cv::kPixelBufferLock_ReadOnly);
  while (!written) std::this_thread::yield();
  buffer->lockBaseAddress(cv::kPixelBufferLock_ReadOnly);
  EXPECT_FALSE(written) << "the reader waited for the writer";
  buffer->unlockBaseAddress(cv::kPixelBufferLock_ReadOnly);
  writer.join();
  EXPECT_EQ(buffer->unlockBaseAddress(0), cv::kReturnInvalidArgument);
  EXPECT_FALSE(buffer->isLocked());
}

TEST(DrawingTests, ARepeatingTimerFiresUntilItsHandlerCancelsIt) {
  dispatch::Queue queue("com.quorvel.tests.repeating-timer");
  std::atomic<int> firings{0};
  std::unique_ptr<dispatch::RepeatingTimer> timer;
  auto held = std::make_shared<int>();
  const std::weak_ptr<int> heldByTheTimer = held;
  queue.sync([&] {
    timer =
        std::make_unique<dispatch::RepeatingTimer>(queue, std::chrono::milliseconds(5), [&, held = std::move(held)] {
          if (++firings == 3) timer->cancel();
        });
  });
  ASSERT_TRUE(vn::testing::eventually([&] { return firings >= 3; }, std::chrono::seconds(10)));
  queue.sync([&] { timer.reset(); });
  // Gone, a cancelled timer lets go of its handler, and with it the last way to fire again.
  ASSERT_TRUE(vn::testing::eventually([&] { return heldByTheTimer.expired(); }));
  EXPECT_EQ(firings.load(), 3);
}

}  // namespace
