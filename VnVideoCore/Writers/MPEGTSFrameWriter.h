// Live MPEG-2 transport stream: one program with a video stream and a timed-metadata stream;
// PAT and PMT before every key frame, one PES per sample, chapter texts as ID3 tags.
#pragma once

#include "VnVideoCore/Commands/VideoStreamCodec.h"
#include "VnVideoCore/Writers/EncodedFrameWriter.h"

namespace vn {

class MPEGTSFrameWriter : public EncodedFrameWriter, public VideoStreamTimedMetadataWriter {
 public:
  explicit MPEGTSFrameWriter(VideoStreamCodec codec) : codec_(codec) {}

  // One consumeData per sample; a failing sample writes nothing and advances no counter.
  void write(vnp::cm::SampleBuffer& sample, DataConsumer& consumer, ControlCoreLogger& logger) override;
  // One metadata PES at the last video sample's time.
  void writeTimedMetadata(const std::string& text, DataConsumer& consumer) override;

  VideoStreamCodec codec() const { return codec_; }

 private:
  const VideoStreamCodec codec_;
  std::uint64_t lastPts90k_ = 0;
  std::uint8_t metadataContinuityCounter_ = 0;
  std::uint8_t videoContinuityCounter_ = 0;
  std::uint8_t patContinuityCounter_ = 0;
  std::uint8_t pmtContinuityCounter_ = 0;
};

}  // namespace vn
