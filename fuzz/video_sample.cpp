// Feeds arbitrary encoded samples to the writers that rewrite length prefixes and parse parameter
// sets: the first byte picks the codec and key-frame flag, the rest is the sample's data, and
// also a sequence parameter set for the configuration records and a text sample description.
#include <cstddef>
#include <cstdint>

#include "VnControlCore/Errors/Error.h"
#include "VnControlCore/IO/DataConsumer.h"
#include "VnControlCore/Logging/CompositeLogger.h"
#include "VnVideoCore/Writers/AnnexBFrameWriter.h"
#include "VnVideoCore/Writers/FMP4.h"
#include "VnVideoCore/Writers/MPEGTSFrameWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool hevc = (data[0] & 1) != 0;
  const bool keyFrame = (data[0] & 2) != 0;
  const vnp::cf::Data payload(data + 1, data + size);
  const auto codec = hevc ? vn::VideoStreamCodec::hevc : vn::VideoStreamCodec::h264;
  const auto description = vnp::cm::FormatDescription::makeVideo(
      hevc ? vnp::cm::kVideoCodecType_HEVC : vnp::cm::kVideoCodecType_H264, {16, 16}, {payload, payload});
  vn::FMP4::codecConfigurationRecord(*description, codec);
  std::shared_ptr<vnp::cm::FormatDescription> parsed;
  if (hevc) {
    vnp::cm::FormatDescription::createFromHEVCParameterSets({payload, payload, payload}, 4, nullptr, &parsed);
  } else {
    vnp::cm::FormatDescription::createFromH264ParameterSets({payload, payload}, 4, &parsed);
  }
  vnp::cm::FormatDescription::createTextFromBigEndianDescriptionData(payload, &parsed);

  vn::NullDataConsumer consumer;
  auto logger = std::make_shared<vn::CompositeLogger>(std::vector<vn::Logger>{});
  vn::AnnexBFrameWriter annexB(codec);
  vn::MPEGTSFrameWriter transport(codec);
  for (vn::EncodedFrameWriter* writer :
       {static_cast<vn::EncodedFrameWriter*>(&annexB), static_cast<vn::EncodedFrameWriter*>(&transport)}) {
    auto block = vnp::cm::BlockBuffer::createEmpty();
    block->appendMemoryBlock(payload);
    std::shared_ptr<vnp::cm::SampleBuffer> sample;
    vnp::cm::SampleBuffer::createReady(block, description, 1, {}, {payload.size()}, &sample);
    if (!keyFrame) {
      (*sample->sampleAttachmentsArray(true))[0] = vnp::cf::Dict{{vnp::cm::kSampleAttachmentKey_NotSync, true}};
    }
    try {
      writer->write(*sample, consumer, *logger);
    } catch (const vn::Error&) {
    }
  }
  return 0;
}
