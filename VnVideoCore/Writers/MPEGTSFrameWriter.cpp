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
    for (const auto& set : parameterSets(*description, codec_)) {
      payload.insert(payload.end(), AnnexB::kStartCode.begin(), AnnexB::kStartCode.end());
      payload.insert(payload.end(), set.begin(), set.end());
    }
  }
  appendBytes(*data, payload);

  const std::uint64_t pts = ticks90k(sample.presentationTimeStamp());
  {
    std::lock_guard lock(metadataMutex_);
    metadata_.lastPts90k = pts;
  }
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
  Bytes packets;
  {
    std::lock_guard lock(metadataMutex_);
    packets = MPEGTS::timedMetadataPackets(text, metadata_.lastPts90k, metadata_.continuityCounter);
  }
  consumer.consumeData(packets);
}

}  // namespace vn
