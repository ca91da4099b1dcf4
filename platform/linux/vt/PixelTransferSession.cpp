#include "vnp/vt/PixelTransferSession.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "BGRAToYCbCr.h"
#include "platform/linux/cv/PendingConversion.h"

namespace vnp::vt {

// A 4:2:0 picture at the source's size, for conversions that scale after converting.
struct PixelTransferSession::Scratch {
  std::vector<std::uint8_t> luma;
  std::vector<std::uint8_t> chroma;
};

namespace {

constexpr cv::OSType kBGRA = cv::kPixelFormatType_32BGRA;
constexpr cv::OSType k420v = cv::kPixelFormatType_420YpCbCr8BiPlanarVideoRange;

// Bilinear, never box: Debian's libyuv asserts on some odd sizes in its box paths (UV planes shrunk by
// four), which would end the process; bilinear at a half is a 2 × 2 box anyway.
libyuv::FilterMode filterFor(std::size_t, std::size_t sourceHeight, std::size_t, std::size_t height) {
  // Rows of equal height need only horizontal filtering.
  return height == sourceHeight ? libyuv::kFilterLinear : libyuv::kFilterBilinear;
}

// libyuv's BGRA conversions know only BT.601 and full range; BT.709 is our own.
void bgraToNV12BT709(const std::uint8_t* source, std::size_t sourceStride, std::uint8_t* luma, std::size_t lumaStride,
                     std::uint8_t* chroma, std::size_t chromaStride, std::size_t width, std::size_t height) {
  for (std::size_t y = 0; y < height; ++y) {
    convertLumaRow(kBT709VideoRange, source + y * sourceStride, luma + y * lumaStride, width);
  }
  for (std::size_t y = 0; y < height; y += 2) {
    const std::uint8_t* top = source + y * sourceStride;
    const std::uint8_t* bottom = source + std::min(y + 1, height - 1) * sourceStride;
    convertChromaRows(kBT709VideoRange, top, bottom, chroma + (y / 2) * chromaStride, width);
  }
}

// Repeats the last of a plane's columns and rows out to its padded size.
void padLastColumnAndRow(std::uint8_t* plane, std::size_t stride, std::size_t width, std::size_t height,
                         std::size_t paddedWidth, std::size_t paddedHeight) {
  if (paddedWidth > width) {
    for (std::size_t y = 0; y < height; ++y) {
      std::uint8_t* row = plane + y * stride;
      std::fill(row + width, row + paddedWidth, row[width - 1]);
    }
  }
  for (std::size_t y = height; y < paddedHeight; ++y) {
    std::memcpy(plane + y * stride, plane + (height - 1) * stride, paddedWidth);
  }
}

// A deferred conversion's picture: BT.601 video range, the source's last column and row repeated out
// to an even size.
void drawBT601(const cv::PendingConversion& conversion, cv::PixelBuffer& destination) {
  std::uint8_t* luma = destination.baseAddressOfPlane(0);
  const std::size_t lumaStride = destination.bytesPerRowOfPlane(0);
  libyuv::ARGBToNV12(conversion.pixels, static_cast<int>(conversion.bytesPerRow), luma, static_cast<int>(lumaStride),
                     destination.baseAddressOfPlane(1), static_cast<int>(destination.bytesPerRowOfPlane(1)),
                     static_cast<int>(conversion.width), static_cast<int>(conversion.height));
  padLastColumnAndRow(luma, lumaStride, conversion.width, conversion.height, destination.width(), destination.height());
}

bool isBT709(const cf::Value& matrix) {
  const auto* text = matrix.get<std::string>();
  return text != nullptr && *text == kImageBufferYCbCrMatrix_ITU_R_709_2;
}

}  // namespace

PixelTransferSession::PixelTransferSession() : scratch_(std::make_shared<Scratch>()) {}

OSStatus PixelTransferSession::create(std::shared_ptr<PixelTransferSession>* out) {
  if (out == nullptr) return kParameterErr;
  *out = std::shared_ptr<PixelTransferSession>(new PixelTransferSession());
  return 0;
}

OSStatus PixelTransferSession::setProperties(const cf::Dict& properties) {
  if (invalid_) return kInvalidSessionErr;
  for (const auto& [key, value] : properties) {
    if (key != kPixelTransferPropertyKey_DestinationColorPrimaries &&
        key != kPixelTransferPropertyKey_DestinationTransferFunction &&
        key != kPixelTransferPropertyKey_DestinationYCbCrMatrix) {
      return kPropertyNotSupportedErr;
    }
    if (!value.is<std::string>()) return kParameterErr;
  }
  if (auto it = properties.find(kPixelTransferPropertyKey_DestinationYCbCrMatrix); it != properties.end()) {
    bt709_ = isBT709(it->second);
  }
  return 0;
}

OSStatus PixelTransferSession::transferImage(cv::PixelBuffer& source, cv::PixelBuffer& destination) {
  if (invalid_) return kInvalidSessionErr;
  if (source.pixelFormatType() != kBGRA) return kPixelTransferNotSupportedErr;
  const cv::OSType format = destination.pixelFormatType();
  if (format != kBGRA && format != k420v) return kPixelTransferNotSupportedErr;

  source.lockBaseAddress(cv::kPixelBufferLock_ReadOnly);
  const std::uint8_t* from = source.baseAddress();
  const std::size_t sw = source.width();
  const std::size_t sh = source.height();
  const std::size_t dw = destination.width();
  const std::size_t dh = destination.height();
  // A buffer someone holds locked is read through the address they have, and pixels nobody keeps
  // alive may be gone by the first lock: both are converted now.
  if (format == k420v && !bt709_ && dw == sw + sw % 2 && dh == sh + sh % 2 && from != nullptr &&
      source.bytesPerRow() >= sw * 4 && source.memoryOwner() && !destination.isLocked()) {
    cv::PendingConversion::defer(
        destination, std::make_shared<cv::PendingConversion>(
                         cv::PendingConversion{from, source.bytesPerRow(), sw, sh, source.memoryOwner(), drawBT601}));
    source.unlockBaseAddress(cv::kPixelBufferLock_ReadOnly);
    return 0;
  }
  destination.lockBaseAddress(0);
  OSStatus status = 0;
  const auto stride = static_cast<int>(source.bytesPerRow());
  if (from == nullptr || source.bytesPerRow() < sw * 4) {
    status = kParameterErr;
  } else if (format == kBGRA) {
    std::uint8_t* to = destination.baseAddress();
    const auto toStride = static_cast<int>(destination.bytesPerRow());
    if (sw == dw && sh == dh) {
      libyuv::ARGBCopy(from, stride, to, toStride, static_cast<int>(sw), static_cast<int>(sh));
    } else if (libyuv::ARGBScale(from, stride, static_cast<int>(sw), static_cast<int>(sh), to, toStride,
                                 static_cast<int>(dw), static_cast<int>(dh), filterFor(sw, sh, dw, dh)) != 0) {
      status = kParameterErr;
    }
  } else {
    std::uint8_t* luma = destination.baseAddressOfPlane(0);
    std::uint8_t* chroma = destination.baseAddressOfPlane(1);
    const std::size_t lumaStride = destination.bytesPerRowOfPlane(0);
    const std::size_t chromaStride = destination.bytesPerRowOfPlane(1);
    const auto convert = [&](std::size_t firstRow, std::size_t rows, std::uint8_t* toLuma, std::size_t toLumaStride,
                             std::uint8_t* toChroma, std::size_t toChromaStride) {
      const std::uint8_t* rowsFrom = from + firstRow * source.bytesPerRow();
      if (bt709_) {
        bgraToNV12BT709(rowsFrom, source.bytesPerRow(), toLuma, toLumaStride, toChroma, toChromaStride, sw, rows);
      } else {
        libyuv::ARGBToNV12(rowsFrom, stride, toLuma, static_cast<int>(toLumaStride), toChroma,
                           static_cast<int>(toChromaStride), static_cast<int>(sw), static_cast<int>(rows));
      }
    };
    // Converting at the source's size and then scaling the planes moves a quarter of the bytes of
    // scaling BGRA.
    if (sw == dw && sh == dh) {
      convert(0, sh, luma, lumaStride, chroma, chromaStride);
    } else if (dw == sw + sw % 2 && dh == sh + sh % 2) {
      // An odd side rounded up to even, as every phone frame is: the source's pixels with its last
      // column or row repeated. Resampling 1,179 columns to 1,180 blurred every one of them.
      convert(0, sh, luma, lumaStride, chroma, chromaStride);
      padLastColumnAndRow(luma, lumaStride, sw, sh, dw, dh);
    } else {
      // When the chroma planes come out the same size, only the luma plane is scaled and the chroma
      // goes straight to the destination.
      const bool sameChroma = (sw + 1) / 2 == dw / 2 && (sh + 1) / 2 == dh / 2;
      const std::size_t chromaWidth = (sw + 1) / 2 * 2;
      scratch_->luma.resize(sw * sh);
      if (!sameChroma) scratch_->chroma.resize(chromaWidth * ((sh + 1) / 2));
      std::uint8_t* convertedChroma = sameChroma ? chroma : scratch_->chroma.data();
      const std::size_t convertedChromaStride = sameChroma ? chromaStride : chromaWidth;
      convert(0, sh, scratch_->luma.data(), sw, convertedChroma, convertedChromaStride);
      if (sameChroma) {
        libyuv::ScalePlane(scratch_->luma.data(), static_cast<int>(sw), static_cast<int>(sw), static_cast<int>(sh),
                           luma, static_cast<int>(lumaStride), static_cast<int>(dw), static_cast<int>(dh),
                           filterFor(sw, sh, dw, dh));
      } else if (libyuv::NV12Scale(scratch_->luma.data(), static_cast<int>(sw), convertedChroma,
                                   static_cast<int>(convertedChromaStride), static_cast<int>(sw), static_cast<int>(sh),
                                   luma, static_cast<int>(lumaStride), chroma, static_cast<int>(chromaStride),
                                   static_cast<int>(dw), static_cast<int>(dh), filterFor(sw, sh, dw, dh)) != 0) {
        status = kParameterErr;
      }
    }
  }
  destination.unlockBaseAddress(0);
  source.unlockBaseAddress(cv::kPixelBufferLock_ReadOnly);
  return status;
}

void PixelTransferSession::invalidate() {
  invalid_ = true;
  scratch_ = std::make_shared<Scratch>();
}

}  // namespace vnp::vt
