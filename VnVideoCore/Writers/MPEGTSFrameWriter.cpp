/*
 * Turns one encoded sample into a run of 188-byte transport packets, handed over in a single
 * consumeData call. Continuity counters and the last video time persist between calls. Metadata is
 * stamped with that saved time, which is 0 until a sample has been written.
 */
#include "VnVideoCore/Writers/MPEGTSFrameWriter.h"

#include "VnVideoCore/Writers/AnnexB.h"
#include "VnVideoCore/Writers/MPEGTS.h"
#include "VnVideoCore/Writers/SampleBufferOperations.h"
#include "vnbase/bytes/ByteWriter.h"

namespace vn {

void MPEGTSFrameWriter::write(vnp::cm::SampleBuffer& sample, DataConsumer& consumer, ControlCoreLogger&) {
  // Converted first, so a throw here leaves the saved time and the continuity counters as they
  // were.
  const AnnexB::AccessUnit unit = AnnexB::accessUnit(sample, codec_);
  const std::uint64_t pts = ticks90k(sample.presentationTimeStamp());
  lastPts90k_ = pts;
  vnbase::ByteWriter out;
  if (unit.keyFrame) {
    out.append(MPEGTS::patPacket(patContinuityCounter_));
    out.append(MPEGTS::pmtPacket(pmtContinuityCounter_,
                                 codec_ == VideoStreamCodec::h264 ? MPEGTS::kH264StreamType : MPEGTS::kHEVCStreamType,
                                 true));
  }
  out.append(MPEGTS::pesPackets(MPEGTS::kVideoPID, videoContinuityCounter_, MPEGTS::videoPES(unit.bytes, pts), pts));
  consumer.consumeData(out.bytes());
}

void MPEGTSFrameWriter::writeTimedMetadata(const std::string& text, DataConsumer& consumer) {
  consumer.consumeData(MPEGTS::timedMetadataPackets(text, lastPts90k_, metadataContinuityCounter_));
}

}  // namespace vn
