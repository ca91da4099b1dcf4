// A video encoder: JPEG, H.264 or HEVC. Each submitted frame's outcome reaches its own output handler
// on the session's output thread, in submission order; at most three frames are in flight.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "vnp/cf/Value.h"
#include "vnp/cm/SampleBuffer.h"
#include "vnp/cm/Time.h"
#include "vnp/cv/PixelBuffer.h"
#include "vnp/vt/Base.h"

namespace vnp::vt {

class CompressionSession {
 public:
  // The outcome of one frame: a status, info flags and the encoded sample (null when dropped or
  // failed). Runs on the session's output thread in submission order, except for a frame refused
  // because three were in flight, whose handler runs inside encodeFrame.
  using OutputHandler = std::function<void(OSStatus, EncodeInfoFlags, std::shared_ptr<cm::SampleBuffer>)>;

  // Sizes must be positive and, for these 4:2:0 codecs, even: nothing is rounded. Codec 'jpeg',
  // 'avc1' or 'hvc1'. kCouldNotFindVideoEncoderErr when no encoder meets the requirements.
  static OSStatus create(std::int32_t width, std::int32_t height, cm::FourCharCode codecType,
                         const cf::Dict* encoderRequirements, const cf::Dict* sourceImageBufferAttributes,
                         std::shared_ptr<CompressionSession>* out);
  virtual ~CompressionSession();

  // Unknown keys fail with kPropertyNotSupportedErr, values of the wrong type with kParameterErr;
  // nothing is applied then.
  virtual OSStatus setProperties(const cf::Dict& properties) = 0;
  virtual OSStatus prepareToEncodeFrames() = 0;
  // Queues one frame. A buffer of another size or format than the session's is converted first. A
  // frame's pending conversion is drawn (or encoded) before this returns.
  virtual OSStatus encodeFrame(std::shared_ptr<cv::PixelBuffer> imageBuffer, cm::Time presentationTimeStamp,
                               cm::Time duration, const cf::Dict* frameProperties, OutputHandler outputHandler) = 0;
  // Returns once every frame submitted so far has been through its handler (the time limit is not
  // used: all pending frames are completed). Frames the encoder holds back are drained, so the frame
  // after may start a new group of pictures.
  virtual OSStatus completeFrames(cm::Time completeUntilPresentationTimeStamp) = 0;
  // No frame is accepted afterwards.
  virtual void invalidate() = 0;

  // Frames that were not encoded because three were in flight.
  virtual std::uint64_t dropCount() const = 0;

 protected:
  CompressionSession() = default;
};

// Whether the encoders count as hardware: true unless VNSIM_VT_HARDWARE=0.
bool hardwareEncodersAvailable();

}  // namespace vnp::vt
