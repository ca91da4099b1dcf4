/*
 * Chooses and builds the frame pusher for a stream's configured format. BGRA takes the raw path
 * straight to the consumer; other formats get a VideoToolbox pusher whose samples go to the
 * recording writer if there is one, else through a frame writer into the output.
 */
#include "VnSimulatorVideo/Stream/FramePusherFactory.h"

#include <chrono>

#include "VnSimulatorVideo/Encoding/BitmapFramePusher.h"
#include "VnSimulatorVideo/Encoding/EncodedSampleConsumer.h"
#include "VnSimulatorVideo/Encoding/EncoderStatsRecorder.h"
#include "VnSimulatorVideo/Encoding/VideoToolboxFramePusher.h"
#include "vnp/cm/FormatDescription.h"

namespace vn {

FramePusherFactory::FramePusherFactory(VideoStreamConfiguration configuration, VideoStreamCadence cadence,
                                       std::shared_ptr<RecordingFileWriter> recording, Logger logger,
                                       std::shared_ptr<const Clock> clock)
    : configuration_(std::move(configuration)),
      cadence_(cadence),
      recording_(std::move(recording)),
      logger_(std::move(logger)),
      clock_(std::move(clock)) {}

std::shared_ptr<FramePusher> FramePusherFactory::make(const std::shared_ptr<DataConsumer>& consumer,
                                                      const std::shared_ptr<VideoStreamOutput>& output,
                                                      const std::optional<VideoStreamFrameWriters>& writers) const {
  const VideoStreamFormat& format = configuration_.format;
  // This path returns before the recording is looked at, so BGRA frames go to the consumer even
  // when a recording writer is set.
  if (std::holds_alternative<VideoStreamFormat::BGRA>(format.value())) {
    return std::make_shared<BitmapFramePusher>(consumer, configuration_.scaleFactor(), logger_);
  }
  // JPEG stands for the formats that are neither BGRA nor compressed video; among the compressed
  // ones, a codec other than h264 selects HEVC.
  std::uint32_t codec = vnp::cm::kVideoCodecType_JPEG;
  if (const auto* compressed = std::get_if<VideoStreamFormat::CompressedVideo>(&format.value())) {
    codec = compressed->codec == VideoStreamCodec::h264 ? vnp::cm::kVideoCodecType_H264 : vnp::cm::kVideoCodecType_HEVC;
  }
  VideoToolboxEncoderSettings settings{format, configuration_.rateControl(), configuration_.keyFrameRate(), cadence_,
                                       recording_ ? VideoEncodeSink::file : VideoEncodeSink::live};
  // Pushers made by this factory share the one recording writer, and with it the output and
  // writers arguments are ignored.
  std::shared_ptr<EncodedSampleConsumer> sampleConsumer = recording_;
  if (!sampleConsumer) {
    const VideoStreamFrameWriters framing = writers ? *writers : format.frameWriters();
    sampleConsumer = std::make_shared<DataConsumerEncodedSampleConsumer>(output, framing.frameWriter);
  }
  // Each pusher gets a statistics recorder of its own, so counts are not carried over from an
  // earlier pusher. Code that compares samples across a replacement must expect them to drop.
  return std::make_shared<VideoToolboxFramePusher>(
      std::move(settings), configuration_.scaleFactor(), codec, std::move(sampleConsumer), logger_,
      std::make_shared<EncoderStatsRecorder>(logger_, std::chrono::seconds(5), clock_));
}

}  // namespace vn
