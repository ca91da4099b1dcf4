/*
 * Passes the consumer one whole access unit per sample; a throw from accessUnit comes before
 * consumeData.
 */
#include "VnVideoCore/Writers/AnnexBFrameWriter.h"

#include "VnVideoCore/Writers/AnnexB.h"

namespace vn {

void AnnexBFrameWriter::write(vnp::cm::SampleBuffer& sample, DataConsumer& consumer, ControlCoreLogger&) {
  consumer.consumeData(AnnexB::accessUnit(sample, codec_).bytes);
}

}  // namespace vn
