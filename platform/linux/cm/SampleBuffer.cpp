/*
 * Assembles sample buffers that pair media data with a format, timing and sizes. Compressed or
 * text data arrives as a block buffer through create or createReady, while a picture arrives as a
 * pixel buffer and always counts as one sample. The accessors read the stored timing, and the
 * attachments are made on first demand.
 */
#include "vnp/cm/SampleBuffer.h"

namespace vnp::cm {

OSStatus SampleBuffer::create(std::shared_ptr<BlockBuffer> dataBuffer, bool dataReady,
                              std::shared_ptr<FormatDescription> formatDescription, std::size_t sampleCount,
                              const std::vector<SampleTimingInfo>& timing, const std::vector<std::size_t>& sizes,
                              std::shared_ptr<SampleBuffer>* out) {
  if (out == nullptr) return kSampleBufferError_RequiredParameterMissing;
  // Timing may be empty, a single entry or one entry per sample. For 3 samples, 0, 1 or 3 entries
  // pass and 2 fail; sizes follow the same rule.
  if (timing.size() > 1 && timing.size() != sampleCount) return kSampleBufferError_InvalidEntryCount;
  if (sizes.size() > 1 && sizes.size() != sampleCount) return kSampleBufferError_InvalidEntryCount;
  std::shared_ptr<SampleBuffer> sample(new SampleBuffer());
  sample->dataBuffer_ = std::move(dataBuffer);
  sample->dataReady_ = dataReady;
  sample->formatDescription_ = std::move(formatDescription);
  sample->sampleCount_ = sampleCount;
  sample->timing_ = timing;
  sample->sizes_ = sizes;
  *out = std::move(sample);
  return kNoErr;
}

OSStatus SampleBuffer::createReady(std::shared_ptr<BlockBuffer> dataBuffer,
                                   std::shared_ptr<FormatDescription> formatDescription, std::size_t sampleCount,
                                   const std::vector<SampleTimingInfo>& timing, const std::vector<std::size_t>& sizes,
                                   std::shared_ptr<SampleBuffer>* out) {
  // Only here is a null data buffer refused, since ready data must exist; create itself accepts
  // one. A null out is left for create to report.
  if (dataBuffer == nullptr) return kSampleBufferError_RequiredParameterMissing;
  return create(std::move(dataBuffer), true, std::move(formatDescription), sampleCount, timing, sizes, out);
}

OSStatus SampleBuffer::createReadyWithImageBuffer(std::shared_ptr<cv::PixelBuffer> imageBuffer,
                                                  std::shared_ptr<FormatDescription> formatDescription,
                                                  const SampleTimingInfo& timing, std::shared_ptr<SampleBuffer>* out) {
  if (out == nullptr || imageBuffer == nullptr) return kSampleBufferError_RequiredParameterMissing;
  std::shared_ptr<SampleBuffer> sample(new SampleBuffer());
  // The fields are set directly because create takes no image buffer. The block buffer and sizes
  // stay unset, and a null format description is accepted.
  sample->imageBuffer_ = std::move(imageBuffer);
  sample->formatDescription_ = std::move(formatDescription);
  sample->dataReady_ = true;
  sample->sampleCount_ = 1;
  sample->timing_ = {timing};
  *out = std::move(sample);
  return kNoErr;
}

Time SampleBuffer::presentationTimeStamp() const {
  // Empty timing passes create, so front() must be guarded.
  return timing_.empty() ? Time::invalid() : timing_.front().presentationTimeStamp;
}

Time SampleBuffer::duration() const { return timing_.empty() ? Time::invalid() : timing_.front().duration; }

cf::Array* SampleBuffer::sampleAttachmentsArray(bool createIfNecessary) {
  // Makes one empty dictionary per sample, once; later calls return the same array, with any
  // changes callers made. Without createIfNecessary, null means that none was made yet.
  if (!attachments_ && createIfNecessary) attachments_ = cf::Array(sampleCount_, cf::Value(cf::Dict{}));
  // The pointer leads into this object, so it is valid only while the sample buffer lives.
  return attachments_ ? &*attachments_ : nullptr;
}

}  // namespace vnp::cm
