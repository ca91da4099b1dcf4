// Reads back a WebM recording of the kind WebMFileWriter writes: its duration and its first key
// frame rebuilt as a ready-to-decode sample. A small EBML walker, not a general demuxer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>

#include "VnControlCore/Errors/Error.h"
#include "VnControlCore/IO/DataConsumer.h"
#include "vnp/cm/SampleBuffer.h"

namespace vn {

struct WebMFileReaderErrorCases {
  struct Malformed {
    std::string detail;
  };
  struct UnsupportedCodec {
    std::string codecID;
  };
  struct FailedToCreateSample {
    std::int32_t status = 0;
  };
  struct NoKeyFrame {};
  using Case = std::variant<Malformed, UnsupportedCodec, FailedToCreateSample, NoKeyFrame>;

  static std::string describe(const Case& value);
};

class WebMFileReaderError : public CaseError<WebMFileReaderErrorCases> {
 public:
  using CaseError::CaseError;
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
