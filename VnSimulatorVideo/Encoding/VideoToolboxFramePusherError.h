// The failures of setting up and feeding an encoder; each carries the platform status.
#pragma once

#include <cstdint>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

class VideoToolboxFramePusherError : public Error {
 public:
  struct FailedToCreatePixelTransferSession {
    std::int32_t status = 0;
  };
  struct FailedToStartCompressionSession {
    std::int32_t status = 0;
  };
  struct FailedToSetCompressionSessionProperties {
    std::int32_t status = 0;
  };
  struct FailedToPrepareCompressionSession {
    std::int32_t status = 0;
  };
  struct FailedToCompress {
    std::int32_t status = 0;
  };
  struct CompressionSessionNil {};
  struct MissingCompressionSession {};
  using Case = std::variant<FailedToCreatePixelTransferSession, FailedToStartCompressionSession,
                            FailedToSetCompressionSessionProperties, FailedToPrepareCompressionSession,
                            FailedToCompress, CompressionSessionNil, MissingCompressionSession>;

  explicit VideoToolboxFramePusherError(Case value);

  static VideoToolboxFramePusherError failedToCreatePixelTransferSession(std::int32_t status);
  static VideoToolboxFramePusherError failedToStartCompressionSession(std::int32_t status);
  static VideoToolboxFramePusherError failedToSetCompressionSessionProperties(std::int32_t status);
  static VideoToolboxFramePusherError failedToPrepareCompressionSession(std::int32_t status);
  static VideoToolboxFramePusherError failedToCompress(std::int32_t status);
  static VideoToolboxFramePusherError compressionSessionNil();
  static VideoToolboxFramePusherError missingCompressionSession();

  const Case& value() const { return case_; }

 private:
  Case case_;
};

}  // namespace vn
