#include "VnVideoCore/Writers/AnnexBFrameWriter.h"

#include "VnVideoCore/Writers/AnnexB.h"
#include "VnVideoCore/Writers/EncodedFrameWriterError.h"
#include "VnVideoCore/Writers/SampleBufferOperations.h"

namespace vn {

void AnnexBFrameWriter::write(vnp::cm::SampleBuffer& sample, DataConsumer& consumer, ControlCoreLogger&) {
  if (!sample.dataIsReady()) throw EncodedFrameWriterError::sampleBufferNotReady();
  const bool keyFrame = isKeyFrame(sample);
  AnnexB::replaceLengthPrefixes(sample);
  const auto& data = sample.dataBuffer();
  if (data == nullptr) throw EncodedFrameWriterError::failedToGetDataBuffer();
  Bytes out;
  if (keyFrame) {
    const auto& description = sample.formatDescription();
    if (description == nullptr) throw EncodedFrameWriterError::failedToGetFormatDescription();
    AnnexB::appendParameterSets(*description, codec_, out);
  }
  appendBytes(*data, out);
  consumer.consumeData(out);
}

}  // namespace vn
