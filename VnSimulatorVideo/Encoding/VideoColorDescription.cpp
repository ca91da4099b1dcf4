/*
 * Defines the sRGB description and maps a description onto the destination properties of a pixel
 * transfer.
 */
#include "VnSimulatorVideo/Encoding/VideoColorDescription.h"

#include "vnp/vt/Base.h"

namespace vn {

const VideoColorDescription VideoColorDescription::sRGB{vnp::vt::kImageBufferColorPrimaries_ITU_R_709_2,
                                                        vnp::vt::kImageBufferTransferFunction_sRGB,
                                                        vnp::vt::kImageBufferYCbCrMatrix_ITU_R_709_2};

// PixelBufferConverter sets these on its session when it is given a destination colour, so the
// transfer targets that colour description as well as the new size and format.
vnp::cf::Dict VideoColorDescription::pixelTransferDestinationProperties() const {
  return {{vnp::vt::kPixelTransferPropertyKey_DestinationColorPrimaries, primaries},
          {vnp::vt::kPixelTransferPropertyKey_DestinationTransferFunction, transferFunction},
          {vnp::vt::kPixelTransferPropertyKey_DestinationYCbCrMatrix, matrix}};
}

}  // namespace vn
