// A video format description: codec, pixel dimensions, H.264/HEVC parameter sets and extensions.
// Immutable once created.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vnp/cf/Value.h"
#include "vnp/cm/Base.h"

namespace vnp::cm {

inline constexpr FourCharCode kMediaType_Video = fourCharCode("vide");
inline constexpr FourCharCode kMediaType_Text = fourCharCode("text");
inline constexpr FourCharCode kVideoCodecType_H264 = fourCharCode("avc1");
inline constexpr FourCharCode kVideoCodecType_HEVC = fourCharCode("hvc1");
inline constexpr FourCharCode kVideoCodecType_JPEG = fourCharCode("jpeg");

// A dictionary of codec configuration atoms keyed by atom type ("avcC", "hvcC"), bytes as values.
inline constexpr const char* kFormatDescriptionExtension_SampleDescriptionExtensionAtoms =
    "SampleDescriptionExtensionAtoms";

struct VideoDimensions {
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const VideoDimensions&) const = default;
};

class FormatDescription {
 public:
  // A video description as an encoder makes it: it knows its size and parameter sets.
  static std::shared_ptr<FormatDescription> makeVideo(FourCharCode codecType, VideoDimensions dimensions,
                                                      std::vector<cf::Data> parameterSets = {},
                                                      cf::Dict extensions = {}, int nalUnitHeaderLength = 4);
  // Descriptions read from the parameter sets themselves; the size comes from the sequence parameter
  // set. At least one SPS and one PPS are required.
  static OSStatus createFromH264ParameterSets(const std::vector<cf::Data>& parameterSets, int nalUnitHeaderLength,
                                              std::shared_ptr<FormatDescription>* out);
  static OSStatus createFromHEVCParameterSets(const std::vector<cf::Data>& parameterSets, int nalUnitHeaderLength,
                                              const cf::Dict* extensions, std::shared_ptr<FormatDescription>* out);

  // A QuickTime text description from its big-endian sample description bytes: the size field
  // must match, the type be "text" and the data reference index 1.
  static OSStatus createTextFromBigEndianDescriptionData(const cf::Data& bytes,
                                                         std::shared_ptr<FormatDescription>* out);
  FourCharCode mediaType() const { return mediaType_; }
  // The sample description bytes of a text description; empty for video.
  const cf::Data& sampleDescription() const { return sampleDescription_; }
  FourCharCode mediaSubType() const { return codecType_; }
  VideoDimensions dimensions() const { return dimensions_; }
  const cf::Dict& extensions() const { return extensions_; }
  // The extension under `key`, or null.
  const cf::Value* extension(const std::string& key) const;

  // Parameter set `index` of an H.264 (or HEVC) description. Any out-parameter may be null; asking
  // a description of another codec, or for an index past the end while a pointer or size is
  // wanted, fails with kFormatDescriptionError_InvalidParameter.
  OSStatus getH264ParameterSetAtIndex(std::size_t index, const std::uint8_t** pointer, std::size_t* size,
                                      std::size_t* count, int* nalUnitHeaderLength) const;
  OSStatus getHEVCParameterSetAtIndex(std::size_t index, const std::uint8_t** pointer, std::size_t* size,
                                      std::size_t* count, int* nalUnitHeaderLength) const;

 private:
  FormatDescription() = default;
  OSStatus parameterSetAtIndex(FourCharCode codec, std::size_t index, const std::uint8_t** pointer, std::size_t* size,
                               std::size_t* count, int* nalUnitHeaderLength) const;
  friend bool equal(const FormatDescription* a, const FormatDescription* b);

  FourCharCode mediaType_ = kMediaType_Video;
  FourCharCode codecType_ = 0;
  cf::Data sampleDescription_;
  VideoDimensions dimensions_;
  std::vector<cf::Data> parameterSets_;
  cf::Dict extensions_;
  int nalUnitHeaderLength_ = 4;
};

// Same codec, size, parameter sets and extensions; two nulls are equal, null and a description not.
bool equal(const FormatDescription* a, const FormatDescription* b);

}  // namespace vnp::cm
