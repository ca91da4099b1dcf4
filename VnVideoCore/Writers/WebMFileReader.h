// Reads back a WebM recording of the kind WebMFileWriter writes: its duration and its first key
// frame rebuilt as a ready-to-decode sample. A small EBML walker, not a general demuxer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "VnControlCore/Utility/DataConsumer.h"
#include "VnControlCore/Utility/Error.h"
#include "vnp/cm/SampleBuffer.h"

namespace vn {

class WebMFileReaderError : public Error {
 public:
  enum class Case { malformed, unsupportedCodec, failedToCreateSample, noKeyFrame };

  static WebMFileReaderError malformed(const std::string& detail);
  static WebMFileReaderError unsupportedCodec(const std::string& codecID);
  static WebMFileReaderError failedToCreateSample(std::int32_t status);
  static WebMFileReaderError noKeyFrame();

  Case errorCase() const { return case_; }
  // The malformed detail or the codec ID.
  const std::string& detail() const { return detail_; }
  std::int32_t status() const { return status_; }

 private:
  WebMFileReaderError(Case errorCase, std::string description) : Error(std::move(description)), case_(errorCase) {}
  Case case_;
  std::string detail_;
  std::int32_t status_ = 0;
};

class WebMFileReader {
 public:
  struct Summary {
    double duration = 0;  // seconds
    std::shared_ptr<vnp::cm::SampleBuffer> firstKeyFrame;
  };

  // Fails with vnp::fnd::Error when the file cannot be read, else with WebMFileReaderError.
  static Summary read(const std::filesystem::path& fileURL);
  // The same over bytes already in memory.
  static Summary read(ByteView file);

  WebMFileReader() = delete;
};

}  // namespace vn
