#include "VnVideoCore/Writers/MPEGTSFrameWriter.h"

#include "VnVideoCore/Writers/AnnexB.h"
#include "VnVideoCore/Writers/EncodedFrameWriterError.h"
#include "VnVideoCore/Writers/MPEGTS.h"
#include "VnVideoCore/Writers/SampleBufferOperations.h"

namespace vn {

void MPEGTSFrameWriter::write(vnp::cm::SampleBuffer& sample, DataConsumer& consumer, ControlCoreLogger&) {
  if (!sample.dataIsReady()) throw EncodedFrameWriterError::sampleBufferNotReady();
  const bool keyFrame = isKeyFrame(sample);
  AnnexB::replaceLengthPrefixes(sample);
  const auto& data = sample.dataBuffer();
  if (data == nullptr) throw EncodedFrameWriterError::failedToGetDataBuffer();
  Bytes payload;
  if (keyFrame) {
    const auto& description = sample.formatDescription();
    if (description == nullptr) throw EncodedFrameWriterError::failedToGetFormatDescription();
    AnnexB::appendParameterSets(*description, codec_, payload);
  }
  appendBytes(*data, payload);

  const std::uint64_t pts = ticks90k(sample.presentationTimeStamp());
  lastPts90k_ = pts;
  Bytes out;
  if (keyFrame) {
    out = MPEGTS::patPacket(patContinuityCounter_);
    Bytes pmt =
        MPEGTS::pmtPacket(pmtContinuityCounter_,
                          codec_ == VideoStreamCodec::h264 ? MPEGTS::kH264StreamType : MPEGTS::kHEVCStreamType, true);
    out.insert(out.end(), pmt.begin(), pmt.end());
  }
  Bytes video = MPEGTS::pesPackets(MPEGTS::kVideoPID, videoContinuityCounter_, MPEGTS::videoPES(payload, pts), pts);
  out.insert(out.end(), video.begin(), video.end());
  consumer.consumeData(out);
}

void MPEGTSFrameWriter::writeTimedMetadata(const std::string& text, DataConsumer& consumer) {
  consumer.consumeData(MPEGTS::timedMetadataPackets(text, lastPts90k_, metadataContinuityCounter_));
}

}  // namespace vn
