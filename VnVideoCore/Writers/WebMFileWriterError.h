// The failures of the WebM file writer.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

struct WebMFileWriterErrorCases {
  struct UnsupportedCodec {
    std::uint32_t codecType = 0;
  };
  // `action` ("write to") on the file at `path` failed with errno `errorNumber`.
  struct FailedToWrite {
    std::string action;
    std::string path;
    std::int32_t errorNumber = 0;
  };
  struct MissingCodecConfiguration {};
  struct MissingFormatDescription {};
  struct WriteAfterFinish {};
  using Case = std::variant<UnsupportedCodec, FailedToWrite, MissingCodecConfiguration, MissingFormatDescription,
                            WriteAfterFinish>;

  static std::string describe(const Case& value);
};

class WebMFileWriterError : public CaseError<WebMFileWriterErrorCases> {
 public:
  using CaseError::CaseError;
};

}  // namespace vn
