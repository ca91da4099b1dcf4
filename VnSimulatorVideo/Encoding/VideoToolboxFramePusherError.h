// The failures of setting up and feeding an encoder; each carries the platform status.
#pragma once

#include <cstdint>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

struct VideoToolboxFramePusherErrorCases {
  struct FailedToCreatePixelTransferSession {
    std::int32_t status = 0;
  };
  // Also used by setup, with a parameter error as its status, when the encoded size is out of
  // range and no session has been requested.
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
  // Creation reported success but gave no session, so there is no status worth carrying.
  struct CompressionSessionNil {};
  // Raised when a frame is written or warmed without a session, as before setup or after tearDown.
  struct MissingCompressionSession {};
  using Case = std::variant<FailedToCreatePixelTransferSession, FailedToStartCompressionSession,
                            FailedToSetCompressionSessionProperties, FailedToPrepareCompressionSession,
                            FailedToCompress, CompressionSessionNil, MissingCompressionSession>;

  static std::string describe(const Case& value);
};

class VideoToolboxFramePusherError : public CaseError<VideoToolboxFramePusherErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
