// The failures of the WebM file writer.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"

namespace vn {

class WebMFileWriterError : public Error {
 public:
  struct UnsupportedCodec {
    std::uint32_t codecType = 0;
  };
  // `reason` says which file operation failed and the system's text for it.
  struct FailedToWrite {
    std::string reason;
  };
  struct MissingCodecConfiguration {};
  struct MissingFormatDescription {};
  struct WriteAfterFinish {};
  using Case = std::variant<UnsupportedCodec, FailedToWrite, MissingCodecConfiguration, MissingFormatDescription,
                            WriteAfterFinish>;

  explicit WebMFileWriterError(Case errorCase);

  static WebMFileWriterError unsupportedCodec(std::uint32_t codecType);
  static WebMFileWriterError failedToWrite(std::string reason);
  static WebMFileWriterError missingCodecConfiguration();
  static WebMFileWriterError missingFormatDescription();
  static WebMFileWriterError writeAfterFinish();

  const Case& value() const { return case_; }

 private:
  Case case_;
};

}  // namespace vn
