#include "vnp/vt/PixelTransferSession.h"

#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace vnp::vt {

// A 4:2:0 picture at the source's size, for conversions that scale after converting.
struct PixelTransferSession::Scratch {
  std::vector<std::uint8_t> luma;
  std::vector<std::uint8_t> chroma;
};

namespace {

constexpr cv::OSType kBGRA = cv::kPixelFormatType_32BGRA;
constexpr cv::OSType k420v = cv::kPixelFormatType_420YpCbCr8BiPlanarVideoRange;

libyuv::FilterMode filterFor(std::size_t sourceWidth, std::size_t sourceHeight, std::size_t width, std::size_t height) {
  return width < sourceWidth && height < sourceHeight ? libyuv::kFilterBox : libyuv::kFilterBilinear;
}

std::uint8_t clampByte(int value) { return static_cast<std::uint8_t>(std::clamp(value, 0, 255)); }

// BT.709 video range, 8-bit fixed point. libyuv's BGRA conversions know only BT.601 and full range.
std::uint8_t luma709(int r, int g, int b) { return clampByte(((47 * r + 157 * g + 16 * b + 128) >> 8) + 16); }
std::uint8_t cb709(int r, int g, int b) { return clampByte(((-26 * r - 86 * g + 112 * b + 128) >> 8) + 128); }
std::uint8_t cr709(int r, int g, int b) { return clampByte(((112 * r - 102 * g - 10 * b + 128) >> 8) + 128); }

void bgraToNV12BT709(const std::uint8_t* source, std::size_t sourceStride, std::uint8_t* luma, std::size_t lumaStride,
                     std::uint8_t* chroma, std::size_t chromaStride, std::size_t width, std::size_t height) {
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* row = source + y * sourceStride;
    std::uint8_t* out = luma + y * lumaStride;
    for (std::size_t x = 0; x < width; ++x) out[x] = luma709(row[x * 4 + 2], row[x * 4 + 1], row[x * 4]);
  }
  for (std::size_t y = 0; y < height; y += 2) {
    const std::uint8_t* top = source + y * sourceStride;
    const std::uint8_t* bottom = source + std::min(y + 1, height - 1) * sourceStride;
    std::uint8_t* out = chroma + (y / 2) * chromaStride;
    for (std::size_t x = 0; x < width; x += 2) {
      const std::size_t right = std::min(x + 1, width - 1) * 4;
      const std::size_t left = x * 4;
      int sum[3];
      for (int channel = 0; channel < 3; ++channel) {
        sum[channel] =
            (top[left + channel] + top[right + channel] + bottom[left + channel] + bottom[right + channel] + 2) / 4;
      }
      out[x] = cb709(sum[2], sum[1], sum[0]);
      out[x + 1] = cr709(sum[2], sum[1], sum[0]);
    }
  }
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
  destination.lockBaseAddress(0);
  OSStatus status = 0;
  const std::uint8_t* from = source.baseAddress();
  const std::size_t sw = source.width();
  const std::size_t sh = source.height();
  const std::size_t dw = destination.width();
  const std::size_t dh = destination.height();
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
    // Convert at the source's size, then scale the planes: a quarter of the bytes of scaling BGRA.
    const bool scales = sw != dw || sh != dh;
    const std::size_t chromaWidth = (sw + 1) / 2 * 2;
    std::uint8_t* convertedLuma = luma;
    std::uint8_t* convertedChroma = chroma;
    std::size_t convertedLumaStride = lumaStride;
    std::size_t convertedChromaStride = chromaStride;
    if (scales) {
      scratch_->luma.resize(sw * sh);
      scratch_->chroma.resize(chromaWidth * ((sh + 1) / 2));
      convertedLuma = scratch_->luma.data();
      convertedChroma = scratch_->chroma.data();
      convertedLumaStride = sw;
      convertedChromaStride = chromaWidth;
    }
    if (bt709_) {
      bgraToNV12BT709(from, source.bytesPerRow(), convertedLuma, convertedLumaStride, convertedChroma,
                      convertedChromaStride, sw, sh);
    } else {
      libyuv::ARGBToNV12(from, stride, convertedLuma, static_cast<int>(convertedLumaStride), convertedChroma,
                         static_cast<int>(convertedChromaStride), static_cast<int>(sw), static_cast<int>(sh));
    }
    if (scales && libyuv::NV12Scale(convertedLuma, static_cast<int>(convertedLumaStride), convertedChroma,
                                    static_cast<int>(convertedChromaStride), static_cast<int>(sw), static_cast<int>(sh),
                                    luma, static_cast<int>(lumaStride), chroma, static_cast<int>(chromaStride),
                                    static_cast<int>(dw), static_cast<int>(dh), filterFor(sw, sh, dw, dh)) != 0) {
      status = kParameterErr;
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
