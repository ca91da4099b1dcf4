/*
 * Feeds pixel buffers of known content through colour conversion, scaling and JPEG encoding, and
 * compares the outcome with figures worked out here or with TurboJPEG's own output. A transfer
 * session turns BGRA into bi-planar video range, a compression session turns either format into a
 * JPEG sample, and that sample is decoded back to RGB for checking. Pixels are touched between a
 * lock and its unlock, and a sample handed to an encode handler is read after completeFrames has
 * returned. The buffer, pool and block-buffer tests pin the ownership rules that the conversions
 * and encodes rest on.
 */
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/linux/cv/PendingConversion.h"
#include "tests/support/Jpeg.h"
#include "vnp/cm/BlockBuffer.h"
#include "vnp/cv/PixelBufferPool.h"
#include "vnp/vt/CompressionSession.h"
#include "vnp/vt/PixelTransferSession.h"

namespace {

namespace cv = vnp::cv;
namespace cm = vnp::cm;
namespace vt = vnp::vt;
using vn::testing::decodeJpeg;

// A failed create is recorded with EXPECT, since ASSERT cannot be used in a function that returns
// a value; the test then goes on with whatever pointer came back.
std::shared_ptr<cv::PixelBuffer> makeBuffer(std::size_t width, std::size_t height, cv::OSType format) {
  std::shared_ptr<cv::PixelBuffer> buffer;
  EXPECT_EQ(cv::PixelBuffer::create(width, height, format, nullptr, &buffer), cv::kReturnSuccess);
  return buffer;
}

// Writes four bytes a pixel in B, G, R, A order, so it suits 32BGRA buffers and not bi-planar
// ones. Rows are stepped by bytesPerRow, which need not equal width times four.
void fill(cv::PixelBuffer& buffer, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  buffer.lockBaseAddress(0);
  std::uint8_t* base = buffer.baseAddress();
  for (std::size_t y = 0; y < buffer.height(); ++y) {
    for (std::size_t x = 0; x < buffer.width(); ++x) {
      std::uint8_t* pixel = base + y * buffer.bytesPerRow() + x * 4;
      pixel[0] = b;
      pixel[1] = g;
      pixel[2] = r;
      pixel[3] = 255;
    }
  }
  buffer.unlockBaseAddress(0);
}

// Left as unrounded doubles, so that the tolerance at each comparison covers the rounding of the
// code under test and not a second rounding here.
struct YCbCr {
  double y, cb, cr;
};

// Video-range Y'CbCr of an RGB colour under a matrix's luma weights.
YCbCr videoRange(double r, double g, double b, double kr, double kb) {
  // The three weights sum to 1, so green takes what is left: 0.587 for the BT.601 pair 0.299 and
  // 0.114.
  const double kg = 1 - kr - kb;
  const double luma = kr * r + kg * g + kb * b;
  // Luma spans 219 steps up from 16 and chroma 224 steps centred on 128. White gives 235, 128,
  // 128. Pure blue under BT.601 has luma 29.07 before scaling, and its cb is 128 + 225.93 / 1.772
  // * 224 / 255 = 240, the top of the range.
  return {16 + luma * 219 / 255, 128 + (b - luma) / (2 * (1 - kb)) * 224 / 255,
          128 + (r - luma) / (2 * (1 - kr)) * 224 / 255};
}

TEST(PixelTransferTests, ConvertsKnownColoursToVideoRangeUnderEitherMatrix) {
  struct Colour {
    int r, g, b;
  };
  const Colour colours[] = {{0, 0, 0},   {255, 255, 255}, {255, 0, 0}, {0, 255, 0},
                            {0, 0, 255}, {242, 242, 247}, {28, 28, 30}};
  for (bool bt709 : {false, true}) {
    std::shared_ptr<vt::PixelTransferSession> session;
    ASSERT_EQ(vt::PixelTransferSession::create(&session), 0);
    // The BT.601 round sets no property at all, so it also pins BT.601 as the matrix a new session
    // uses.
    if (bt709) {
      ASSERT_EQ(session->setProperties(
                    {{vt::kPixelTransferPropertyKey_DestinationYCbCrMatrix, vt::kImageBufferYCbCrMatrix_ITU_R_709_2}}),
                0);
    }
    for (const Colour& colour : colours) {
      auto source = makeBuffer(8, 4, cv::kPixelFormatType_32BGRA);
      fill(*source, colour.r, colour.g, colour.b);
      auto destination = makeBuffer(8, 4, cv::kPixelFormatType_420YpCbCr8BiPlanarVideoRange);
      ASSERT_EQ(session->transferImage(*source, *destination), 0);
      const YCbCr expected = bt709 ? videoRange(colour.r, colour.g, colour.b, 0.2126, 0.0722)
                                   : videoRange(colour.r, colour.g, colour.b, 0.299, 0.114);
      destination->lockBaseAddress(cv::kPixelBufferLock_ReadOnly);
      const std::uint8_t* luma = destination->baseAddressOfPlane(0);
      const std::uint8_t* chroma = destination->baseAddressOfPlane(1);
      SCOPED_TRACE(testing::Message() << (bt709 ? "BT.709 " : "BT.601 ") << colour.r << "," << colour.g << ","
                                      << colour.b);
      // Luma 5 is the sixth pixel of the top row; chroma bytes 2 and 3 are the second Cb, Cr pair,
      // which covers columns 2 and 3 of the top two rows. The colour is flat, so averaging cannot
      // shift the result, and 1.01 allows one step of rounding plus floating-point noise.
      EXPECT_NEAR(luma[5], expected.y, 1.01);
      EXPECT_NEAR(chroma[2], expected.cb, 1.01);
      EXPECT_NEAR(chroma[3], expected.cr, 1.01);
      destination->unlockBaseAddress(cv::kPixelBufferLock_ReadOnly);
    }
  }
}

// Every pixel of a frame of many colours, wide enough for each of the many-pixels-at-once paths (32
// and 16 at a time) with pixels left over: a lane out of place shows as a colour far off.
TEST(PixelTransferTests, ConvertsEveryPixelOfAFrameOfManyColours) {
  // 62 is 32 + 16 + 14, so one row takes a run of each width and still leaves pixels over. Six
  // rows give three rows of chroma.
  constexpr std::size_t kWidth = 62;
  constexpr std::size_t kHeight = 6;
  auto source = makeBuffer(kWidth, kHeight, cv::kPixelFormatType_32BGRA);
  source->lockBaseAddress(0);
  // A fixed seed makes the noise the same on each run. The unsigned state wraps at 32 bits by
  // design, and the top byte is used because the low bits of such a generator repeat after short
  // periods.
  std::uint32_t state = 12345;
  for (std::size_t y = 0; y < kHeight; ++y) {
    for (std::size_t x = 0; x < kWidth * 4; ++x) {
      state = state * 1664525 + 1013904223;
      source->baseAddress()[y * source->bytesPerRow() + x] = static_cast<std::uint8_t>(state >> 24);
    }
  }
  source->unlockBaseAddress(0);
  // Looks up the base address on each call, so the source has to be locked while this is used;
  // that is why the loop below locks the source as well as the result. Channel 0 is blue, 1 green
  // and 2 red.
  auto channel = [&](std::size_t x, std::size_t y, int c) {
    return static_cast<double>(source->baseAddress()[y * source->bytesPerRow() + x * 4 + c]);
  };
  for (bool bt709 : {false, true}) {
    SCOPED_TRACE(bt709 ? "BT.709" : "BT.601");
    const double kr = bt709 ? 0.2126 : 0.299;
    const double kb = bt709 ? 0.0722 : 0.114;
    std::shared_ptr<vt::PixelTransferSession> session;
    ASSERT_EQ(vt::PixelTransferSession::create(&session), 0);
    if (bt709) {
      ASSERT_EQ(session->setProperties(
                    {{vt::kPixelTransferPropertyKey_DestinationYCbCrMatrix, vt::kImageBufferYCbCrMatrix_ITU_R_709_2}}),
                0);
    }
    auto converted = makeBuffer(kWidth, kHeight, cv::kPixelFormatType_420YpCbCr8BiPlanarVideoRange);
    ASSERT_EQ(session->transferImage(*source, *converted), 0);
    source->lockBaseAddress(cv::kPixelBufferLock_ReadOnly);
    converted->lockBaseAddress(cv::kPixelBufferLock_ReadOnly);
    for (std::size_t y = 0; y < kHeight; ++y) {
      for (std::size_t x = 0; x < kWidth; ++x) {
        const YCbCr expected = videoRange(channel(x, y, 2), channel(x, y, 1), channel(x, y, 0), kr, kb);
        ASSERT_NEAR(converted->baseAddressOfPlane(0)[y * converted->bytesPerRowOfPlane(0) + x], expected.y, 1.01)
            << x << "," << y;
      }
    }
    // One chroma pair stands for a block of two by two pixels, so the expected value comes from
    // the mean of four source pixels. The tolerance is a step wider than for luma, leaving room
    // for rounding in the averaging as well as in the conversion.
    for (std::size_t y = 0; y < kHeight; y += 2) {
      for (std::size_t x = 0; x < kWidth; x += 2) {
        // With sides of 62 and 6 the largest x + 1 is 61 and the largest y + 1 is 5, so neither
        // clamp takes effect here; they would repeat the last column or row if the sides were made
        // odd.
        const std::size_t right = std::min(x + 1, kWidth - 1);
        const std::size_t below = std::min(y + 1, kHeight - 1);
        auto mean = [&](int c) {
          return (channel(x, y, c) + channel(right, y, c) + channel(x, below, c) + channel(right, below, c)) / 4;
        };
        const YCbCr expected = videoRange(mean(2), mean(1), mean(0), kr, kb);
        // Since x is even, it is both the pixel column and the byte offset of the pair: pixel 10
        // belongs to pair 5, which starts at byte 10.
        const std::uint8_t* pair = converted->baseAddressOfPlane(1) + (y / 2) * converted->bytesPerRowOfPlane(1) + x;
        ASSERT_NEAR(pair[0], expected.cb, 2.01) << x << "," << y;
        ASSERT_NEAR(pair[1], expected.cr, 2.01) << x << "," << y;
      }
    }
    converted->unlockBaseAddress(cv::kPixelBufferLock_ReadOnly);
    source->unlockBaseAddress(cv::kPixelBufferLock_ReadOnly);
  }
}

TEST(PixelTransferTests, ScalesAndRefusesWhatItCannotRead) {
  std::shared_ptr<vt::PixelTransferSession> session;
  ASSERT_EQ(vt::PixelTransferSession::create(&session), 0);
  auto source = makeBuffer(1179, 20, cv::kPixelFormatType_32BGRA);
  fill(*source, 10, 200, 30);
  auto wider = makeBuffer(1180, 20, cv::kPixelFormatType_420YpCbCr8BiPlanarVideoRange);
  EXPECT_EQ(session->transferImage(*source, *wider), 0);
  wider->lockBaseAddress(vnp::cv::kPixelBufferLock_ReadOnly);
  const double luma = videoRange(10, 200, 30, 0.299, 0.114).y;
  // The first, a middle and the last column. Column 1179 has no counterpart in the source, whose
  // last is 1178, so it must have been filled from its neighbour.
  for (std::size_t column : {0u, 590u, 1179u}) EXPECT_NEAR(wider->baseAddressOfPlane(0)[5 * 1180 + column], luma, 1.01);
  wider->unlockBaseAddress(vnp::cv::kPixelBufferLock_ReadOnly);

  // Halving both sides is a true resize, here from BGRA to BGRA. Byte 589 * 4 + 1 is the green of
  // the last pixel in the top row, where a scaler reading past the source edge would show.
  auto smaller = makeBuffer(590, 10, cv::kPixelFormatType_32BGRA);
  EXPECT_EQ(session->transferImage(*source, *smaller), 0);
  smaller->lockBaseAddress(cv::kPixelBufferLock_ReadOnly);
  EXPECT_NEAR(smaller->baseAddress()[589 * 4 + 1], 200, 3);
  smaller->unlockBaseAddress(cv::kPixelBufferLock_ReadOnly);

  // Odd sides rounded up to even keep every source pixel where it was, the last column and row
  // repeated: a steep saw-tooth of greys shows a pixel taken from anywhere else, or blended.
  auto ramp = makeBuffer(1179, 21, cv::kPixelFormatType_32BGRA);
  // Neighbours differ by 5 across and 40 down, wrapping at 256: x 50, y 1 gives 290 % 256 = 34.
  // Five grey levels are about 4.3 steps of luma, well beyond the 1.01 allowed, so a shift of a
  // single column is caught.
  auto grey = [](std::size_t x, std::size_t y) { return static_cast<std::uint8_t>((x * 5 + y * 40) % 256); };
  ramp->lockBaseAddress(0);
  for (std::size_t y = 0; y < 21; ++y) {
    // Setting B, G and R to the same value makes a grey whose luma does not depend on the matrix,
    // because the weights sum to 1. Three bytes are written, so alpha is left alone.
    for (std::size_t x = 0; x < 1179; ++x)
      std::memset(ramp->baseAddress() + y * ramp->bytesPerRow() + x * 4, grey(x, y), 3);
  }
  ramp->unlockBaseAddress(0);
  auto padded = makeBuffer(1180, 22, cv::kPixelFormatType_420YpCbCr8BiPlanarVideoRange);
  EXPECT_EQ(session->transferImage(*ramp, *padded), 0);
  padded->lockBaseAddress(vnp::cv::kPixelBufferLock_ReadOnly);
  // Mismatches are counted and checked once, because a shift would otherwise report a failure for
  // nearly each of the 25,960 pixels.
  int wrong = 0;
  for (std::size_t y = 0; y < 22; ++y) {
    for (std::size_t x = 0; x < 1180; ++x) {
      // The clamps to 1178 and 20 state the padding rule: the added column and row repeat the last
      // real ones.
      const double expected = 16 + grey(std::min<std::size_t>(x, 1178), std::min<std::size_t>(y, 20)) * 219.0 / 255;
      if (std::abs(padded->baseAddressOfPlane(0)[y * padded->bytesPerRowOfPlane(0) + x] - expected) > 1.01) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
  padded->unlockBaseAddress(vnp::cv::kPixelBufferLock_ReadOnly);

  // Bi-planar input is refused as a source, even though the same format is accepted as a
  // destination above. An unknown property is an error too and is not silently ignored.
  auto planar = makeBuffer(8, 8, cv::kPixelFormatType_420YpCbCr8BiPlanarVideoRange);
  EXPECT_EQ(session->transferImage(*planar, *smaller), vt::kPixelTransferNotSupportedErr);
  EXPECT_EQ(session->setProperties({{"Sharpness", 1}}), vt::kPropertyNotSupportedErr);
}

// A pending conversion drawn on demand shows the source as it was then, not as it is at the next lock.
TEST(PixelTransferTests, APendingConversionDrawnOnDemandKeepsThePixelsOfThatMoment) {
  std::shared_ptr<vt::PixelTransferSession> session;
  ASSERT_EQ(vt::PixelTransferSession::create(&session), 0);
  auto source = makeBuffer(16, 8, cv::kPixelFormatType_32BGRA);
  fill(*source, 200, 200, 200);
  auto converted = makeBuffer(16, 8, cv::kPixelFormatType_420YpCbCr8BiPlanarVideoRange);
  ASSERT_EQ(session->transferImage(*source, *converted), 0);
  // transferImage has reported success, but the conversion is still attached to the destination,
  // waiting to be drawn.
  ASSERT_NE(cv::PendingConversion::of(*converted), nullptr);

  cv::PendingConversion::drawNow(*converted);
  EXPECT_EQ(cv::PendingConversion::of(*converted), nullptr);
  // Drawing on demand must leave no lock behind, or the buffer would look in use to whoever takes
  // it next.
  EXPECT_FALSE(converted->isLocked());
  // Black would give a luma of 16 where the original grey gives about 188, so a conversion drawn
  // again, or drawn late, cannot pass the check below.
  fill(*source, 0, 0, 0);
  cv::PendingConversion::drawNow(*converted);  // nothing left to draw

  converted->lockBaseAddress(cv::kPixelBufferLock_ReadOnly);
  EXPECT_NEAR(converted->baseAddressOfPlane(0)[3 * converted->bytesPerRowOfPlane(0) + 5],
              videoRange(200, 200, 200, 0.299, 0.114).y, 1.01);
  converted->unlockBaseAddress(cv::kPixelBufferLock_ReadOnly);
}

TEST(PixelBufferTests, BiPlanarBuffersHavePlanesAndRefuseOddSizes) {
  auto buffer = makeBuffer(6, 4, cv::kPixelFormatType_420YpCbCr8BiPlanarVideoRange);
  EXPECT_EQ(buffer->planeCount(), 2u);
  // Plane 1 is measured in Cb, Cr pairs, so a 6 by 4 image has 3 by 2 of them at two bytes each:
  // 24 bytes of luma and 12 of chroma, with no padding between.
  EXPECT_EQ(buffer->widthOfPlane(1), 3u);
  EXPECT_EQ(buffer->heightOfPlane(1), 2u);
  EXPECT_EQ(buffer->dataSize(), 6u * 4 + 6u * 2);
  // Until the buffer is locked its plane address is null, so a caller that forgets the lock gets
  // no pointer to use.
  EXPECT_EQ(buffer->baseAddressOfPlane(0), nullptr);
  // Starting from 9 shows that the call really writes the zero. The other three outputs are null,
  // which the call has to accept.
  std::size_t left = 9;
  buffer->extendedPixels(&left, nullptr, nullptr, nullptr);
  EXPECT_EQ(left, 0u);

  std::shared_ptr<cv::PixelBuffer> odd;
  // An odd width cannot be split into chroma pairs, so it is refused for the bi-planar format;
  // BGRA takes odd sides, as the 1179-wide buffers above show, but not a zero one.
  EXPECT_EQ(cv::PixelBuffer::create(5, 4, cv::kPixelFormatType_420YpCbCr8BiPlanarVideoRange, nullptr, &odd),
            cv::kReturnInvalidArgument);
  EXPECT_EQ(cv::PixelBuffer::create(0, 4, cv::kPixelFormatType_32BGRA, nullptr, &odd), cv::kReturnInvalidArgument);
}

TEST(PixelBufferTests, WrapsASurfaceWithoutCopyingIt) {
  std::string error;
  auto surface = vnp::iosurface::Surface::create(7, 64, 32, &error);
  ASSERT_TRUE(surface) << error;
  std::shared_ptr<cv::PixelBuffer> buffer;
  ASSERT_EQ(cv::PixelBuffer::createWithIOSurface(surface, &buffer), cv::kReturnSuccess);
  EXPECT_EQ(buffer->ioSurface(), surface);
  EXPECT_EQ(buffer->width(), 64u);
  EXPECT_EQ(buffer->bytesPerRow(), surface->bytesPerRow());
  EXPECT_EQ(buffer->dataSize(), surface->bytesPerRow() * 32);
  buffer->lockBaseAddress(cv::kPixelBufferLock_ReadOnly);
  EXPECT_EQ(buffer->baseAddress(), surface->baseAddress());
  buffer->unlockBaseAddress(cv::kPixelBufferLock_ReadOnly);
  // The weak pointer watches the surface without keeping it alive. After the local reference is
  // dropped the buffer is its remaining owner, so the surface must live until the buffer goes and
  // no longer.
  std::weak_ptr<vnp::iosurface::Surface> kept = surface;
  surface.reset();
  EXPECT_FALSE(kept.expired());
  buffer.reset();
  EXPECT_TRUE(kept.expired());
  EXPECT_EQ(cv::PixelBuffer::createWithIOSurface(nullptr, &buffer), cv::kReturnInvalidArgument);
}

TEST(PixelBufferPoolTests, KeepsBuffersForReuseAndRefusesTheSeventeenthLiveOne) {
  // The minimum of 4 does not limit the pool; the threshold of 16 does, by capping how many
  // buffers may be out at once.
  const vnp::cf::Dict poolAttributes{{cv::kPixelBufferPoolMinimumBufferCountKey, 4},
                                     {cv::kPixelBufferPoolAllocationThresholdKey, 16}};
  const vnp::cf::Dict bufferAttributes{{cv::kPixelBufferWidthKey, 8},
                                       {cv::kPixelBufferHeightKey, 8},
                                       {cv::kPixelBufferPixelFormatTypeKey, std::int64_t{cv::kPixelFormatType_32BGRA}}};
  std::shared_ptr<cv::PixelBufferPool> pool;
  ASSERT_EQ(cv::PixelBufferPool::create(&poolAttributes, bufferAttributes, &pool), cv::kReturnSuccess);
  std::vector<std::shared_ptr<cv::PixelBuffer>> live(16);
  for (auto& buffer : live) ASSERT_EQ(pool->createPixelBuffer(&buffer), cv::kReturnSuccess);
  std::shared_ptr<cv::PixelBuffer> extra;
  EXPECT_EQ(pool->createPixelBuffer(&extra), cv::kReturnWouldExceedAllocationThreshold);

  live[0]->lockBaseAddress(0);
  // The address is kept for comparison and is not read through after the buffer has been given up.
  const std::uint8_t* memory = live[0]->baseAddress();
  live[0]->unlockBaseAddress(0);
  // Dropping the last reference hands the buffer back, which brings the live count to 15. The next
  // request must then succeed, and must reuse that memory instead of allocating more.
  live.erase(live.begin());
  ASSERT_EQ(pool->createPixelBuffer(&extra), cv::kReturnSuccess);
  extra->lockBaseAddress(0);
  EXPECT_EQ(extra->baseAddress(), memory);
  extra->unlockBaseAddress(0);
}

TEST(BlockBufferTests, LentMemoryIsUsedInPlaceAndGivenBackOnce) {
  // Declared outside the inner scope because the buffer points straight into this array, which
  // therefore has to outlive it.
  std::uint8_t memory[4] = {1, 2, 3, 4};
  int released = 0;
  {
    auto buffer = cm::BlockBuffer::createEmpty();
    ASSERT_EQ(buffer->appendMemoryBlock(memory, 4, [&] { ++released; }), cm::kNoErr);
    ASSERT_EQ(buffer->appendMemoryBlock(std::vector<std::uint8_t>{5}), cm::kNoErr);
    std::uint8_t* pointer = nullptr;
    // Offset 1 falls in the first block, so the pointer must be the lent array's second byte; a
    // copy would have another address. The appended one-byte block brings the length to 5.
    ASSERT_EQ(buffer->getDataPointer(1, nullptr, nullptr, &pointer), cm::kNoErr);
    EXPECT_EQ(pointer, memory + 1);
    EXPECT_EQ(buffer->dataLength(), 5u);
    EXPECT_EQ(released, 0);
  }
  // Leaving the scope destroys the buffer, and that is when the release callback runs. A count,
  // unlike a flag, would also show a second call.
  EXPECT_EQ(released, 1);
}

class CompressionSessionTests : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so it is restored here and not in the test body,
  // where a failed ASSERT would return before reaching it.
  void TearDown() override { unsetenv("VNSIM_VT_HARDWARE"); }

  // Gives a session that is ready to encode at quality 0.6. Tests that need another quality set it
  // afterwards, which the session accepts even once prepared.
  static std::shared_ptr<vt::CompressionSession> jpegSession(int width, int height) {
    std::shared_ptr<vt::CompressionSession> session;
    EXPECT_EQ(vt::CompressionSession::create(width, height, cm::kVideoCodecType_JPEG, nullptr, nullptr, &session), 0);
    EXPECT_EQ(session->setProperties({{vt::kCompressionPropertyKey_Quality, 0.6}}), 0);
    EXPECT_EQ(session->prepareToEncodeFrames(), 0);
    return session;
  }

  // The JPEG of one frame; empty when the session gave none.
  static std::vector<std::uint8_t> encoded(vt::CompressionSession& session, std::shared_ptr<cv::PixelBuffer> frame) {
    std::shared_ptr<cm::SampleBuffer> sample;
    EXPECT_EQ(session.encodeFrame(std::move(frame), cm::Time::make(1, 30), cm::Time::invalid(), nullptr,
                                  [&](vt::OSStatus status, vt::EncodeInfoFlags, std::shared_ptr<cm::SampleBuffer> s) {
                                    EXPECT_EQ(status, 0);
                                    sample = std::move(s);
                                  }),
              0);
    // The handler writes to a local by reference and may run on another thread. Waiting here means
    // it has finished before the sample is read and before that local goes out of scope.
    session.completeFrames(cm::Time::invalid());
    if (!sample) return {};
    std::vector<std::uint8_t> bytes(sample->dataBuffer()->dataLength());
    sample->dataBuffer()->copyDataBytes(0, bytes.size(), bytes.data());
    return bytes;
  }
};

TEST_F(CompressionSessionTests, RefusesWhatALibraryShouldNeverAsk) {
  std::shared_ptr<vt::CompressionSession> session;
  // Here the width is odd, and in the next call it is zero; both are refused at creation, before
  // any frame exists.
  EXPECT_EQ(vt::CompressionSession::create(1179, 2556, cm::kVideoCodecType_JPEG, nullptr, nullptr, &session),
            vt::kParameterErr);
  EXPECT_EQ(vt::CompressionSession::create(0, 2, cm::kVideoCodecType_JPEG, nullptr, nullptr, &session),
            vt::kParameterErr);
  const vnp::cf::Dict unknownRequirements{{"PreferSilicon", true}};
  EXPECT_EQ(vt::CompressionSession::create(2, 2, cm::kVideoCodecType_JPEG, &unknownRequirements, nullptr, &session),
            vt::kPropertyNotSupportedErr);

  session = jpegSession(16, 16);
  // The two errors differ in meaning: a known key with a value of the wrong type is a bad
  // parameter, while an unknown key is unsupported. RealTime wants a boolean, so the integer 1 is
  // refused too.
  EXPECT_EQ(session->setProperties({{vt::kCompressionPropertyKey_Quality, "high"}}), vt::kParameterErr);
  EXPECT_EQ(session->setProperties({{"Sharpness", 1.0}}), vt::kPropertyNotSupportedErr);
  EXPECT_EQ(session->setProperties({{vt::kCompressionPropertyKey_RealTime, 1}}), vt::kParameterErr);
}

TEST_F(CompressionSessionTests, HardwareRefusedFailsOnlyWhereHardwareIsRequired) {
  // Set before the sessions are created, since creation is the step whose result depends on it.
  // Requiring hardware then fails, while merely enabling it still yields a session.
  setenv("VNSIM_VT_HARDWARE", "0", 1);
  const vnp::cf::Dict require{{vt::kVideoEncoderRequirement_RequireHardwareAcceleratedVideoEncoder, true}};
  const vnp::cf::Dict enable{{vt::kVideoEncoderRequirement_EnableHardwareAcceleratedVideoEncoder, true}};
  std::shared_ptr<vt::CompressionSession> session;
  EXPECT_EQ(vt::CompressionSession::create(16, 16, cm::kVideoCodecType_JPEG, &require, nullptr, &session),
            vt::kCouldNotFindVideoEncoderErr);
  EXPECT_EQ(vt::CompressionSession::create(16, 16, cm::kVideoCodecType_JPEG, &enable, nullptr, &session), 0);
}

TEST_F(CompressionSessionTests, EncodesBothInputFormatsIntoJpegsOfTheSessionSize) {
  auto session = jpegSession(64, 32);
  auto bgra = makeBuffer(64, 32, cv::kPixelFormatType_32BGRA);
  fill(*bgra, 200, 40, 40);
  auto planar = makeBuffer(64, 32, cv::kPixelFormatType_420YpCbCr8BiPlanarVideoRange);
  std::shared_ptr<vt::PixelTransferSession> transfer;
  vt::PixelTransferSession::create(&transfer);
  ASSERT_EQ(transfer->transferImage(*bgra, *planar), 0);
  // A 63 by 31 BGRA frame does not match the 64 by 32 session, yet encoding it must still give a
  // JPEG of the session's size.
  auto odd = makeBuffer(63, 31, cv::kPixelFormatType_32BGRA);  // converted by the session itself
  fill(*odd, 200, 40, 40);

  std::mutex mutex;
  std::vector<std::shared_ptr<cm::SampleBuffer>> samples;
  for (const auto& input : {bgra, planar, odd}) {
    ASSERT_EQ(session->encodeFrame(input, cm::Time::make(1, 30), cm::Time::invalid(), nullptr,
                                   [&](vt::OSStatus status, vt::EncodeInfoFlags, std::shared_ptr<cm::SampleBuffer> s) {
                                     EXPECT_EQ(status, 0);
                                     std::lock_guard lock(mutex);
                                     samples.push_back(std::move(s));
                                   }),
              0);
    // Finishing each frame before sending the next keeps the samples in input order and the queue
    // at one frame, below the point where frames are dropped.
    session->completeFrames(cm::Time::invalid());
  }
  ASSERT_EQ(samples.size(), 3u);
  for (const auto& sample : samples) {
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->formatDescription()->dimensions(), (cm::VideoDimensions{64, 32}));
    EXPECT_EQ(sample->presentationTimeStamp(), cm::Time::make(1, 30));
    std::vector<std::uint8_t> bytes(sample->dataBuffer()->dataLength());
    sample->dataBuffer()->copyDataBytes(0, bytes.size(), bytes.data());
    auto image = decodeJpeg(bytes);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, 64);
    const std::uint8_t* pixel = image->pixel(10, 10);
    // JPEG is lossy and the planar input has been through video range as well, so a flat colour
    // may come back a few levels off.
    EXPECT_NEAR(pixel[0], 200, 8);
    EXPECT_NEAR(pixel[1], 40, 8);
    EXPECT_NEAR(pixel[2], 40, 8);
  }
}

// Every video-range value, clamped ones included, expands to full range exactly as the plain
// arithmetic does: at quality 1 (every quantiser 1, so a sample off by one moves some coefficient)
// the JPEG decodes exactly as TurboJPEG's of the expanded planes, whatever Huffman tables each
// chose. 1,180 columns leave a tail of 590 chroma pairs past the whole runs of sixteen.
TEST_F(CompressionSessionTests, APlanarFrameIsTurboJPEGsOfItsFullRangePlanes) {
  constexpr int kWidth = 1180;
  constexpr int kHeight = 32;
  auto planar = makeBuffer(kWidth, kHeight, cv::kPixelFormatType_420YpCbCr8BiPlanarVideoRange);
  planar->lockBaseAddress(0);
  // Full-range copies of the planes, filled alongside the video-range buffer and later given to
  // TurboJPEG as the reference. Each chroma plane holds 590 by 16 samples.
  std::vector<std::uint8_t> luma(kWidth * kHeight);
  std::vector<std::uint8_t> blue(kWidth / 2 * kHeight / 2);
  std::vector<std::uint8_t> red(blue.size());
  // Fixed-point scaling by factor / 256, with 128 added to round: 298 / 256 is close to 255 / 219
  // and 291 / 256 to 255 / 224. Luma 235 gives (219 * 298 + 128) >> 8 = 255, while luma 0 gives
  // -19 and is clamped to 0. Chroma 240 gives 127 + 128 = 255.
  auto expand = [](int value, int offset, int factor, int after) {
    return static_cast<std::uint8_t>(std::clamp((((value - offset) * factor + 128) >> 8) + after, 0, 255));
  };
  std::uint32_t state = 7;
  auto next = [&] {
    state = state * 1664525 + 1013904223;
    return static_cast<std::uint8_t>(state >> 24);
  };
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // The first 256 samples, all in the top row, count from 0 to 255 so that each possible value
      // occurs; the rest are noise. Cb below is filled the same way.
      const std::uint8_t value = (x + y * kWidth) < 256 ? static_cast<std::uint8_t>(x + y * kWidth) : next();
      planar->baseAddressOfPlane(0)[y * planar->bytesPerRowOfPlane(0) + x] = value;
      luma[y * kWidth + x] = expand(value, 16, 298, 0);
    }
  }
  for (int y = 0; y < kHeight / 2; ++y) {
    for (int x = 0; x < kWidth / 2; ++x) {
      std::uint8_t* pair = planar->baseAddressOfPlane(1) + y * planar->bytesPerRowOfPlane(1) + 2 * x;
      pair[0] = (x + y * kWidth / 2) < 256 ? static_cast<std::uint8_t>(x + y * kWidth / 2) : next();
      pair[1] = next();
      blue[y * kWidth / 2 + x] = expand(pair[0], 128, 291, 128);
      red[y * kWidth / 2 + x] = expand(pair[1], 128, 291, 128);
    }
  }
  planar->unlockBaseAddress(0);

  auto session = jpegSession(kWidth, kHeight);
  // Replaces the 0.6 the helper set. At a coarser quality, quantising could hide a sample that is
  // off by one.
  ASSERT_EQ(session->setProperties({{vt::kCompressionPropertyKey_Quality, 1.0}}), 0);
  const std::vector<std::uint8_t> bytes = encoded(*session, planar);

  tjhandle handle = tjInitCompress();
  const unsigned char* planes[3] = {luma.data(), blue.data(), red.data()};
  const int strides[3] = {kWidth, kWidth / 2, kWidth / 2};
  // Starting from null lets TurboJPEG allocate the output itself, which is why it is freed with
  // tjFree and not with delete or free.
  unsigned char* expected = nullptr;
  unsigned long size = 0;
  ASSERT_EQ(tjCompressFromYUVPlanes(handle, planes, kWidth, strides, kHeight, TJSAMP_420, &expected, &size, 100, 0), 0);
  const auto image = decodeJpeg(bytes);
  const auto reference = decodeJpeg(std::vector<std::uint8_t>(expected, expected + size));
  ASSERT_TRUE(image && reference);
  // Decoded pixels are compared, not files: two JPEGs with different Huffman tables differ in
  // bytes and still decode alike.
  EXPECT_TRUE(image->rgb == reference->rgb);
  tjFree(expected);
  tjDestroy(handle);
}

// Huffman tables learned from one frame code every later one: a session that learned them from a
// flat grey frame, which holds next to no AC symbols, codes a busy frame (noise, steps and lone
// spikes, for short and long runs of zeros and values of every size) into an image that decodes
// exactly as the one a fresh session codes with tables made for that frame.
TEST_F(CompressionSessionTests, TablesLearnedFromOneFrameCodeAnyOther) {
  constexpr int kSide = 64;
  auto grey = makeBuffer(kSide, kSide, cv::kPixelFormatType_420YpCbCr8BiPlanarVideoRange);
  auto busy = makeBuffer(kSide, kSide, cv::kPixelFormatType_420YpCbCr8BiPlanarVideoRange);
  std::uint32_t state = 11;
  auto next = [&] {
    state = state * 1664525 + 1013904223;
    return static_cast<std::uint8_t>(state >> 24);
  };
  grey->lockBaseAddress(0);
  busy->lockBaseAddress(0);
  for (std::size_t plane = 0; plane < 2; ++plane) {
    // The chroma plane has half the rows but the same 64 bytes in each, 32 pairs of two, so the
    // row count depends on the plane and the column count does not.
    for (std::size_t y = 0; y < (plane == 0 ? kSide : kSide / 2); ++y) {
      std::uint8_t* flat = grey->baseAddressOfPlane(plane) + y * grey->bytesPerRowOfPlane(plane);
      std::uint8_t* row = busy->baseAddressOfPlane(plane) + y * busy->bytesPerRowOfPlane(plane);
      for (std::size_t x = 0; x < kSide; ++x) {
        flat[x] = 128;
        // Numbers the 8 by 8 byte blocks row by row, eight to a row, and the remainder by three
        // picks noise, a step or a spike. At x 17, y 9 the number is 8 + 2 = 10, and 10 % 3 = 1
        // gives a step. Eight is not a multiple of three, so the kinds shift from one row of
        // blocks to the next.
        const std::size_t block = (y / 8) * 8 + x / 8;
        row[x] = block % 3 == 0   ? next()
                 : block % 3 == 1 ? (x % 8 < 4 ? 16 : 235)
                                  : (x % 8 == 3 && y % 8 == 5 ? 250 : 20);
      }
    }
  }
  grey->unlockBaseAddress(0);
  busy->unlockBaseAddress(0);
  // Quality alters the quantisers and with them the zero runs and value sizes to be coded, so the
  // learned tables are tried against three different mixes of symbols.
  for (double quality : {1.0, 0.6, 0.1}) {
    SCOPED_TRACE(quality);
    auto learned = jpegSession(kSide, kSide);
    auto fresh = jpegSession(kSide, kSide);
    ASSERT_EQ(learned->setProperties({{vt::kCompressionPropertyKey_Quality, quality}}), 0);
    ASSERT_EQ(fresh->setProperties({{vt::kCompressionPropertyKey_Quality, quality}}), 0);
    // This first frame is what the session learns from. It has to come before the busy one, and
    // the fresh session must not see it.
    ASSERT_FALSE(encoded(*learned, grey).empty());
    const std::vector<std::uint8_t> fromLearned = encoded(*learned, busy);
    const std::vector<std::uint8_t> fromFresh = encoded(*fresh, busy);
    // The bytes must differ, which shows that the first session kept its learned tables. Were they
    // the same, the equal images below would prove nothing about coding with tables from another
    // frame.
    EXPECT_NE(fromLearned, fromFresh);
    const auto image = decodeJpeg(fromLearned);
    const auto reference = decodeJpeg(fromFresh);
    ASSERT_TRUE(image && reference);
    EXPECT_TRUE(image->rgb == reference->rgb);
  }
}

TEST_F(CompressionSessionTests, APlanarFrameOfPartBlocksKeepsItsEdges) {
  // Neither side a whole number of 16-pixel blocks: libjpeg reads padding to the right and a last row
  // group past the bottom. Four quadrants of their own colour, each checked near its outer corner.
  constexpr int kWidth = 70;
  // 70 is 4 * 16 + 6 and 42 is 2 * 16 + 10, so the last block column and the last block row are
  // both partly filled.
  constexpr int kHeight = 42;
  struct Quadrant {
    int x, y;
    std::uint8_t r, g, b;
  };
  const Quadrant quadrants[] = {
      {2, 2, 220, 30, 30}, {67, 2, 30, 220, 30}, {2, 39, 30, 30, 220}, {67, 39, 230, 230, 40}};
  auto bgra = makeBuffer(kWidth, kHeight, cv::kPixelFormatType_32BGRA);
  bgra->lockBaseAddress(0);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // The lower half adds 2 and the right half adds 1, matching the order of the table: (67, 39)
      // gives 3, the last entry. The seams at column 35 and row 21 lie in other 16-pixel blocks
      // than the probed points, so colour mixed at a seam does not reach them.
      const Quadrant& q = quadrants[(y >= kHeight / 2 ? 2 : 0) + (x >= kWidth / 2 ? 1 : 0)];
      std::uint8_t* pixel = bgra->baseAddress() + y * bgra->bytesPerRow() + x * 4;
      pixel[0] = q.b;
      pixel[1] = q.g;
      pixel[2] = q.r;
      pixel[3] = 255;
    }
  }
  bgra->unlockBaseAddress(0);
  auto planar = makeBuffer(kWidth, kHeight, cv::kPixelFormatType_420YpCbCr8BiPlanarVideoRange);
  std::shared_ptr<vt::PixelTransferSession> transfer;
  vt::PixelTransferSession::create(&transfer);
  ASSERT_EQ(transfer->transferImage(*bgra, *planar), 0);

  auto session = jpegSession(kWidth, kHeight);
  std::shared_ptr<cm::SampleBuffer> sample;
  ASSERT_EQ(session->encodeFrame(planar, cm::Time::make(1, 30), cm::Time::invalid(), nullptr,
                                 [&](vt::OSStatus status, vt::EncodeInfoFlags, std::shared_ptr<cm::SampleBuffer> s) {
                                   EXPECT_EQ(status, 0);
                                   sample = std::move(s);
                                 }),
            0);
  session->completeFrames(cm::Time::invalid());
  ASSERT_TRUE(sample);
  std::vector<std::uint8_t> bytes(sample->dataBuffer()->dataLength());
  sample->dataBuffer()->copyDataBytes(0, bytes.size(), bytes.data());
  auto image = decodeJpeg(bytes);
  ASSERT_TRUE(image);
  // Asserted before any pixel is read, because the probes at column 67 and row 39 lie inside the
  // image only if it has its full size.
  ASSERT_EQ(image->width, kWidth);
  ASSERT_EQ(image->height, kHeight);
  for (const Quadrant& q : quadrants) {
    SCOPED_TRACE(testing::Message() << q.x << "," << q.y);
    const std::uint8_t* pixel = image->pixel(q.x, q.y);
    EXPECT_NEAR(pixel[0], q.r, 12);
    EXPECT_NEAR(pixel[1], q.g, 12);
    EXPECT_NEAR(pixel[2], q.b, 12);
  }
}

// The pixels a frame was converted from may change once its submission returns: encoded at once, or
// queued behind a frame still to encode (the one before holds the output thread in its handler), its
// JPEG shows them as they were, out to the repeated last column and row of an odd source.
TEST_F(CompressionSessionTests, ATransferredFrameShowsThePixelsOfItsSubmission) {
  std::shared_ptr<vt::PixelTransferSession> transfer;
  vt::PixelTransferSession::create(&transfer);
  for (const bool behindAnother : {false, true}) {
    SCOPED_TRACE(behindAnother ? "behind another" : "alone");
    auto session = jpegSession(64, 32);
    auto source = makeBuffer(63, 31, cv::kPixelFormatType_32BGRA);
    fill(*source, 200, 40, 40);
    auto converted = makeBuffer(64, 32, cv::kPixelFormatType_420YpCbCr8BiPlanarVideoRange);
    ASSERT_EQ(transfer->transferImage(*source, *converted), 0);

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::mutex mutex;
    std::vector<std::shared_ptr<cm::SampleBuffer>> samples;
    auto keep = [&](vt::OSStatus status, vt::EncodeInfoFlags, std::shared_ptr<cm::SampleBuffer> sample) {
      EXPECT_EQ(status, 0);
      std::lock_guard lock(mutex);
      samples.push_back(std::move(sample));
    };
    // The blocked frame, the one behind it and the converted one make three in flight, as many as
    // the session holds without dropping any. The buffer's content does not matter; it is there to
    // occupy the session.
    if (behindAnother) {
      auto other = makeBuffer(64, 32, cv::kPixelFormatType_32BGRA);
      ASSERT_EQ(session->encodeFrame(other, cm::Time::make(1, 30), cm::Time::invalid(), nullptr,
                                     [&](auto... outcome) {
                                       // The sample is stored first, and keep gives up the mutex
                                       // when it returns, so the wait that follows does not hold a
                                       // lock that others need.
                                       keep(outcome...);
                                       released.wait();
                                     }),
                0);
      ASSERT_EQ(session->encodeFrame(other, cm::Time::make(2, 30), cm::Time::invalid(), nullptr, keep), 0);
    }
    ASSERT_EQ(session->encodeFrame(converted, cm::Time::make(3, 30), cm::Time::invalid(), nullptr, keep), 0);
    // Changed after submission but, in the queued case, before the held handler is let go. An
    // encode that read the source late would show blue instead of red.
    fill(*source, 40, 40, 200);
    // Has to come before completeFrames, which waits for the handlers; the held one would
    // otherwise never return and the test would hang.
    release.set_value();
    session->completeFrames(cm::Time::invalid());

    // A refused frame would still have called its handler, so the null check on the last sample
    // matters as well as the count. The converted frame was submitted last and its sample is
    // expected last.
    ASSERT_EQ(samples.size(), behindAnother ? 3u : 1u);
    ASSERT_TRUE(samples.back());
    std::vector<std::uint8_t> bytes(samples.back()->dataBuffer()->dataLength());
    samples.back()->dataBuffer()->copyDataBytes(0, bytes.size(), bytes.data());
    auto image = decodeJpeg(bytes);
    ASSERT_TRUE(image);
    // (63, 31) lies outside the 63 by 31 source, whose last pixel is (62, 30), so it shows the
    // repeated edge.
    for (const auto& [x, y] : {std::pair{10, 10}, std::pair{63, 31}}) {
      const std::uint8_t* pixel = image->pixel(x, y);
      EXPECT_NEAR(pixel[0], 200, 12);
      EXPECT_NEAR(pixel[1], 40, 12);
      EXPECT_NEAR(pixel[2], 40, 12);
    }
  }
}

TEST_F(CompressionSessionTests, AHeldHandlerCostsDroppedFramesNotMemory) {
  auto session = jpegSession(16, 16);
  auto frame = makeBuffer(16, 16, cv::kPixelFormatType_32BGRA);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mutex;
  // By frame: the output thread may report the first frame before the last two are refused.
  std::map<int, vt::EncodeInfoFlags> outcomes;
  // The index is captured by value, since the handler can run after the loop has moved on; the
  // rest is shared by reference.
  auto handlerFor = [&](int index) {
    return [&, index](vt::OSStatus, vt::EncodeInfoFlags flags, std::shared_ptr<cm::SampleBuffer> sample) {
      {
        std::lock_guard lock(mutex);
        outcomes[index] = flags;
      }
      // The lock is dropped before this wait, or the test could not look at the outcomes while a
      // handler is held. A dropped frame brings no sample and must not wait: its handler has to
      // finish before release is set, as the checks after the loop require.
      if (sample) released.wait();
    };
  };
  for (int i = 0; i < 5; ++i) {
    // Submission reports success even for frames 3 and 4. That they were dropped is told through
    // the handler's flags and the drop count, not through the return value.
    ASSERT_EQ(session->encodeFrame(frame, cm::Time::make(i, 30), cm::Time::invalid(), nullptr, handlerFor(i)), 0);
  }
  {
    std::lock_guard lock(mutex);
    // Two beyond the three in flight come back at once, dropped.
    ASSERT_EQ(outcomes.count(3), 1u);
    ASSERT_EQ(outcomes.count(4), 1u);
    EXPECT_EQ(outcomes[3], vt::kEncodeInfo_FrameDropped);
    EXPECT_EQ(outcomes[4], vt::kEncodeInfo_FrameDropped);
  }
  EXPECT_EQ(session->dropCount(), 2u);
  // Run on another thread so that the test can watch it block. The 50 ms timeout shows it still
  // waiting while a handler is held, and release then lets it finish.
  auto completed = std::async(std::launch::async, [&] { session->completeFrames(cm::Time::invalid()); });
  EXPECT_EQ(completed.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  completed.get();
  const std::map<int, vt::EncodeInfoFlags> expected{
      {0, 0}, {1, 0}, {2, 0}, {3, vt::kEncodeInfo_FrameDropped}, {4, vt::kEncodeInfo_FrameDropped}};
  // Read without the mutex because completeFrames has returned, so no handler is still running.
  // The three accepted frames must carry no flags: holding up a handler delayed them but lost
  // none.
  EXPECT_EQ(outcomes, expected);
}

}  // namespace
