/*
 * Builds descriptions of H.264, HEVC and text media and hands their parts back. The two video
 * creators check the parameter sets, take the picture size from the sequence parameter set through
 * the detail functions, and pass everything to makeVideo. The text creator checks a fixed header
 * and keeps the raw bytes instead. The parameter set getters share one helper that first matches
 * the codec, and equal compares descriptions by content.
 */
#include "vnp/cm/FormatDescription.h"

#include "SequenceParameterSet.h"
#include "vnbase/bytes/ByteReader.h"

namespace vnp::cm {
namespace {

// This is the byte count of the length prefix before each NAL unit; the formats that store it
// allow no prefix of three bytes.
bool validHeaderLength(int length) { return length == 1 || length == 2 || length == 4; }

}  // namespace

// Checks nothing itself, so callers must have validated the sets and the header length. It leaves
// mediaType_ at its default, and sampleDescription_ is filled for text only.
std::shared_ptr<FormatDescription> FormatDescription::makeVideo(FourCharCode codecType, VideoDimensions dimensions,
                                                                std::vector<cf::Data> parameterSets,
                                                                cf::Dict extensions, int nalUnitHeaderLength) {
  std::shared_ptr<FormatDescription> description(new FormatDescription());
  description->codecType_ = codecType;
  description->dimensions_ = dimensions;
  description->parameterSets_ = std::move(parameterSets);
  description->extensions_ = std::move(extensions);
  description->nalUnitHeaderLength_ = nalUnitHeaderLength;
  return description;
}

OSStatus FormatDescription::createFromH264ParameterSets(const std::vector<cf::Data>& parameterSets,
                                                        int nalUnitHeaderLength,
                                                        std::shared_ptr<FormatDescription>* out) {
  // H.264 needs at least a sequence and a picture parameter set, hence two. Only the presence of a
  // sequence set is enforced below; the types of the others are not checked.
  if (out == nullptr || parameterSets.size() < 2 || !validHeaderLength(nalUnitHeaderLength)) {
    return kFormatDescriptionError_InvalidParameter;
  }
  std::optional<VideoDimensions> size;
  for (const auto& set : parameterSets) {
    // Must come before set[0] is read. It also runs for sets after the size is found, so one empty
    // set anywhere rejects the whole list.
    if (set.empty()) return kFormatDescriptionError_InvalidParameter;
    // The low five bits of the first byte are the NAL unit type, and 7 is a sequence parameter
    // set: 0x67 & 0x1F is 7. If such a set yields no size, the next one of that type is tried.
    if (!size && (set[0] & 0x1F) == 7) size = detail::h264PictureSize(set);
  }
  if (!size) return kFormatDescriptionError_InvalidParameter;
  *out = makeVideo(kVideoCodecType_H264, *size, parameterSets, {}, nalUnitHeaderLength);
  return kNoErr;
}

OSStatus FormatDescription::createFromHEVCParameterSets(const std::vector<cf::Data>& parameterSets,
                                                        int nalUnitHeaderLength, const cf::Dict* extensions,
                                                        std::shared_ptr<FormatDescription>* out) {
  // HEVC adds a video parameter set to the sequence and picture sets, so the minimum is three.
  if (out == nullptr || parameterSets.size() < 3 || !validHeaderLength(nalUnitHeaderLength)) {
    return kFormatDescriptionError_InvalidParameter;
  }
  std::optional<VideoDimensions> size;
  for (const auto& set : parameterSets) {
    if (set.empty()) return kFormatDescriptionError_InvalidParameter;
    // HEVC keeps the type in the six bits above the lowest one of the first byte, and 33 is a
    // sequence parameter set: 0x42 >> 1 is 33.
    if (!size && ((set[0] >> 1) & 0x3F) == 33) size = detail::hevcPictureSize(set);
  }
  if (!size) return kFormatDescriptionError_InvalidParameter;
  *out = makeVideo(kVideoCodecType_HEVC, *size, parameterSets, extensions != nullptr ? *extensions : cf::Dict{},
                   nalUnitHeaderLength);
  return kNoErr;
}

OSStatus FormatDescription::createTextFromBigEndianDescriptionData(const cf::Data& bytes,
                                                                   std::shared_ptr<FormatDescription>* out) {
  // Sixteen bytes are exactly the header read below: 4 for the size, 4 for the type, 6 reserved
  // and 2 for the index.
  if (out == nullptr || bytes.size() < 16) return kFormatDescriptionError_InvalidParameter;
  vnbase::ByteReader reader(bytes);
  const std::uint32_t size = reader.bigEndian32();
  const std::uint32_t mediaType = reader.bigEndian32();
  reader.skip(6);  // reserved
  const std::uint16_t dataReferenceIndex = reader.bigEndian16();
  // The stored size must equal the whole input, so bytes trailing the description are refused as
  // well as a cut one.
  if (size != bytes.size() || mediaType != kMediaType_Text || dataReferenceIndex != 1) {
    return kFormatDescriptionError_InvalidParameter;
  }
  std::shared_ptr<FormatDescription> description(new FormatDescription());
  description->mediaType_ = kMediaType_Text;
  description->codecType_ = kMediaType_Text;
  // The bytes are kept whole, header included, so equal compares text descriptions byte for byte.
  description->sampleDescription_ = bytes;
  *out = std::move(description);
  return kNoErr;
}

// The result points into extensions_, so it is borrowed from this description and must not outlive
// it. A missing key gives null.
const cf::Value* FormatDescription::extension(const std::string& key) const {
  auto it = extensions_.find(key);
  return it == extensions_.end() ? nullptr : &it->second;
}

OSStatus FormatDescription::getH264ParameterSetAtIndex(std::size_t index, const std::uint8_t** pointer,
                                                       std::size_t* size, std::size_t* count,
                                                       int* nalUnitHeaderLength) const {
  return parameterSetAtIndex(kVideoCodecType_H264, index, pointer, size, count, nalUnitHeaderLength);
}

OSStatus FormatDescription::getHEVCParameterSetAtIndex(std::size_t index, const std::uint8_t** pointer,
                                                       std::size_t* size, std::size_t* count,
                                                       int* nalUnitHeaderLength) const {
  return parameterSetAtIndex(kVideoCodecType_HEVC, index, pointer, size, count, nalUnitHeaderLength);
}

OSStatus FormatDescription::parameterSetAtIndex(FourCharCode codec, std::size_t index, const std::uint8_t** pointer,
                                                std::size_t* size, std::size_t* count, int* nalUnitHeaderLength) const {
  if (codecType_ != codec) return kFormatDescriptionError_InvalidParameter;
  // With both pointer and size null, the caller asks only for the count or header length, and
  // index is ignored. For two sets, index 2 then still succeeds, but fails once either is given.
  bool wantsSet = pointer != nullptr || size != nullptr;
  if (wantsSet && index >= parameterSets_.size()) return kFormatDescriptionError_InvalidParameter;
  if (wantsSet) {
    const cf::Data& set = parameterSets_[index];
    // The bytes are not copied: the pointer stays owned by this description, so callers must keep
    // it alive while they read.
    if (pointer != nullptr) *pointer = set.empty() ? nullptr : set.data();
    if (size != nullptr) *size = set.size();
  }
  if (count != nullptr) *count = parameterSets_.size();
  if (nalUnitHeaderLength != nullptr) *nalUnitHeaderLength = nalUnitHeaderLength_;
  return kNoErr;
}

bool equal(const FormatDescription* a, const FormatDescription* b) {
  // Two nulls are equal; a null and a description are not.
  if (a == nullptr || b == nullptr) return a == b;
  // Every part counts, so the same parameter sets with another header length or other extensions
  // make an unequal description.
  return a->mediaType_ == b->mediaType_ && a->codecType_ == b->codecType_ &&
         a->sampleDescription_ == b->sampleDescription_ && a->dimensions_ == b->dimensions_ &&
         a->parameterSets_ == b->parameterSets_ && a->extensions_ == b->extensions_ &&
         a->nalUnitHeaderLength_ == b->nalUnitHeaderLength_;
}

}  // namespace vnp::cm
