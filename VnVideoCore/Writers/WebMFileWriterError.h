// The failures of the WebM file writer.
#pragma once

#include <cstdint>
#include <string>

#include "VnControlCore/Utility/Error.h"

namespace vn {

class WebMFileWriterError : public Error {
 public:
  enum class Case { unsupportedCodec, failedToWrite, missingCodecConfiguration, missingFormatDescription, writeAfterFinish };

  static WebMFileWriterError unsupportedCodec(std::uint32_t codecType);
  // `underlying` is the description of the file error.
  static WebMFileWriterError failedToWrite(const std::string& underlying);
  static WebMFileWriterError missingCodecConfiguration();
  static WebMFileWriterError missingFormatDescription();
  static WebMFileWriterError writeAfterFinish();

  Case errorCase() const { return case_; }
  std::uint32_t codecType() const { return codecType_; }
  // The file error's description, for failedToWrite.
  const std::string& underlying() const { return underlying_; }

 private:
  WebMFileWriterError(Case errorCase, std::string description) : Error(std::move(description)), case_(errorCase) {}
  Case case_;
  std::uint32_t codecType_ = 0;
  std::string underlying_;
};

}  // namespace vn
