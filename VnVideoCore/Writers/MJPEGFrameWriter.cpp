/*
 * Passes each sample's encoded bytes to the consumer with no header or length added; the sample
 * overload only finds the data buffer, throws when there is none, and delegates to the
 * block-buffer overload.
 */
#include "VnVideoCore/Writers/MJPEGFrameWriter.h"

#include "VnVideoCore/Writers/EncodedFrameWriterError.h"
#include "VnVideoCore/Writers/SampleBufferOperations.h"

namespace vn {

void MJPEGFrameWriter::write(vnp::cm::SampleBuffer& sample, DataConsumer& consumer, ControlCoreLogger& logger) {
  const auto& data = sample.dataBuffer();
  if (data == nullptr) throw EncodedFrameWriterError(EncodedFrameWriterError::FailedToGetDataBuffer{});
  write(*data, consumer, logger);
}

void MJPEGFrameWriter::write(vnp::cm::BlockBuffer& buffer, DataConsumer& consumer, ControlCoreLogger&) {
  writeBlockBuffer(buffer, consumer);
}

}  // namespace vn
