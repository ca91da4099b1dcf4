// Live fragmented MP4: an initialisation segment (ftyp, moov) at the first key frame and at every
// key frame whose format description changed, then one fragment (moof, mdat) per sample; chapter
// texts as event message boxes.
#pragma once

#include <vector>

#include "VnVideoCore/Commands/VideoStreamCodec.h"
#include "VnVideoCore/Writers/EncodedFrameWriter.h"

namespace vn {

class FMP4FrameWriter : public EncodedFrameWriter, public VideoStreamTimedMetadataWriter {
 public:
  explicit FMP4FrameWriter(VideoStreamCodec codec) : codec_(codec) {}

  // Samples before the first key frame are dropped silently. A failing sample writes nothing and
  // leaves the stream as it was, except for the remembered presentation time.
  void write(vnp::cm::SampleBuffer& sample, DataConsumer& consumer, ControlCoreLogger& logger) override;
  // Written at once between fragments; before the first initialisation segment the box is held and
  // follows that segment, so a stream always starts with ftyp.
  void writeTimedMetadata(const std::string& text, DataConsumer& consumer) override;

  VideoStreamCodec codec() const { return codec_; }

 private:
  const VideoStreamCodec codec_;
  bool initWritten_ = false;
  std::uint32_t sequenceNumber_ = 0;
  std::uint64_t baseDecodeTime_ = 0;
  std::uint64_t firstPts90k_ = 0;
  std::uint64_t lastPts90k_ = 0;
  std::shared_ptr<vnp::cm::FormatDescription> initFormatDescription_;
  std::vector<Bytes> heldEvents_;
};

}  // namespace vn
