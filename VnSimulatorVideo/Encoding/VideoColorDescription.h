// A colour description by the platform's names: primaries, transfer function and matrix.
#pragma once

#include <string>

#include "vnp/cf/Value.h"

namespace vn {

struct VideoColorDescription {
  std::string primaries;
  std::string transferFunction;
  std::string matrix;

  bool operator==(const VideoColorDescription&) const = default;

  // BT.709 primaries and matrix with the sRGB transfer function: what the screen shows.
  static const VideoColorDescription sRGB;
  // The three destination keys of a pixel transfer.
  vnp::cf::Dict pixelTransferDestinationProperties() const;
};

}  // namespace vn
