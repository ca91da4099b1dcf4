// Random geometry through the compositor and the pixel transfer: source and canvas sizes up to 64,
// rotation, insets (huge ones too), scale factors (NaN, infinities, negatives) and an overlay of any
// size. Every output is even-sized, or the frame passes through untouched.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#include "VnSimulatorVideo/Encoding/VideoToolboxFramePusher.h"
#include "VnSimulatorVideo/Overlay/OverlayCompositor.h"
#include "vnp/vt/PixelTransferSession.h"

namespace {

// One set of random geometry goes through three consumers in turn: the overlay compositor, the
// encoder's size calculation and a pixel transfer session. The first two get the same insets and
// scale, and the transfer reuses the source frame with a target of its own. The reader returns
// zeros after the last byte, so short input still runs every stage.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::int64_t side() { return 1 + byte() % 64; }
  // Mixes values within 255 of the 64-bit maximum, where adding two insets wraps, powers of two
  // from 2^31 to 2^34 around the 32-bit limit, and plain insets of 0 to 4. A kind byte of 12 gives
  // 12 % 5 = 2.
  std::uint64_t inset() {
    const std::uint8_t kind = byte();
    if (kind % 8 == 0) return std::numeric_limits<std::uint64_t>::max() - byte();
    if (kind % 8 == 1) return std::uint64_t{1} << (31 + byte() % 4);
    return kind % 5;
  }
  // The default case covers 0 to 1 inclusive: byte 51 gives 0.2.
  std::optional<double> scale() {
    switch (byte() % 8) {
      case 0:
        return std::nullopt;
      case 1:
        return std::nan("");
      case 2:
        return INFINITY;
      case 3:
        return -1.0 * byte();
      case 4:
        return 1e-9;
      default:
        return byte() / 255.0;
    }
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

std::shared_ptr<vnp::cv::PixelBuffer> buffer(std::int64_t width, std::int64_t height, vnp::cv::OSType format) {
  std::shared_ptr<vnp::cv::PixelBuffer> made;
  vnp::cv::PixelBuffer::create(static_cast<std::size_t>(width), static_cast<std::size_t>(height), format, nullptr,
                               &made);
  return made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader read(data, size);
  const std::int64_t width = read.side();
  const std::int64_t height = read.side();
  const auto rotation = static_cast<vn::SimulatorDisplayRotation>(read.byte() % 4);
  // Braced initialisers evaluate left to right, so the bytes map to the fields in a fixed order.
  const vn::VideoFrameSource canvas{read.side(), read.side(), vnp::cv::kPixelFormatType_32BGRA};
  const vn::VideoStreamEdgeInsets insets{read.inset(), read.inset(), read.inset(), read.inset()};
  const std::optional<double> scale = read.scale();

  vn::OverlayCompositor compositor(insets);
  compositor.configure(width, height, rotation, canvas, scale);
  if (read.byte() % 2 == 0)
    compositor.overlayBuffer = buffer(read.side(), read.side(), vnp::cv::kPixelFormatType_32BGRA);
  auto frame = buffer(width, height, vnp::cv::kPixelFormatType_32BGRA);
  auto output = compositor.composite(frame);
  // Pointer equality marks a frame handed back untouched, which may keep odd sides such as 33 by
  // 17.
  if (output != frame && (output->width() % 2 != 0 || output->height() % 2 != 0)) std::abort();

  // The encoder's size for the same geometry is even or refused.
  if (auto size = vn::encodedFrameSize(width, height, insets, scale)) {
    if (size->width % 2 != 0 || size->height % 2 != 0) std::abort();
  }

  std::shared_ptr<vnp::vt::PixelTransferSession> transfer;
  vnp::vt::PixelTransferSession::create(&transfer);
  // Doubling gives even sides from 2 to 128, which suits the 4:2:0 format, whose chroma is halved
  // both ways.
  const std::int64_t targetWidth = 2 * read.side();
  const std::int64_t targetHeight = 2 * read.side();
  const auto format =
      read.byte() % 2 == 0 ? vnp::cv::kPixelFormatType_32BGRA : vnp::cv::kPixelFormatType_420YpCbCr8BiPlanarVideoRange;
  if (auto target = buffer(targetWidth, targetHeight, format)) transfer->transferImage(*frame, *target);
  return 0;
}
