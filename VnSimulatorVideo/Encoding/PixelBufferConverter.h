// Scales a pixel buffer and changes its format in one step, into buffers of its own pool.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "VnSimulatorVideo/Encoding/VideoColorDescription.h"
#include "vnp/cf/Value.h"
#include "vnp/cv/PixelBuffer.h"
#include "vnp/cv/PixelBufferPool.h"
#include "vnp/vt/PixelTransferSession.h"

namespace vn {

class PixelBufferConverter {
 public:
  struct Converted {
    std::shared_ptr<vnp::cv::PixelBuffer> pixelBuffer;
  };
  // No buffer could be taken from the pool (-6661 when there is no pool or session).
  struct PoolFailed {
    std::int32_t status = 0;
  };
  struct TransferFailed {
    std::int32_t status = 0;
  };
  using Conversion = std::variant<Converted, PoolFailed, TransferFailed>;

  // Fails with VideoToolboxFramePusherError::failedToCreatePixelTransferSession. A pool that cannot
  // be made leaves every conversion failing with PoolFailed(-6661).
  PixelBufferConverter(std::int64_t outputWidth, std::int64_t outputHeight, std::uint32_t pixelFormat,
                       const std::optional<VideoColorDescription>& destinationColor);

  Conversion convert(vnp::cv::PixelBuffer& pixelBuffer);
  // The attributes of the output buffers; an encoder takes them as its source-buffer attributes.
  vnp::cf::Dict outputBufferAttributes() const;
  // Drops the session and the pool; every later conversion fails.
  void invalidate();

  std::int64_t outputWidth() const { return outputWidth_; }
  std::int64_t outputHeight() const { return outputHeight_; }
  std::uint32_t pixelFormat() const { return pixelFormat_; }

 private:
  std::int64_t outputWidth_;
  std::int64_t outputHeight_;
  std::uint32_t pixelFormat_;
  std::shared_ptr<vnp::vt::PixelTransferSession> transferSession_;
  std::shared_ptr<vnp::cv::PixelBufferPool> pool_;
};

}  // namespace vn
