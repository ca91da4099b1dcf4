// Which writers each stream format gets.
#include "VnControlCore/Errors/Overloaded.h"
#include "VnVideoCore/Commands/VideoStreamFormat.h"
#include "VnVideoCore/Writers/AnnexBFrameWriter.h"
#include "VnVideoCore/Writers/BGRAFrameWriter.h"
#include "VnVideoCore/Writers/FMP4FrameWriter.h"
#include "VnVideoCore/Writers/MJPEGFrameWriter.h"
#include "VnVideoCore/Writers/MPEGTSFrameWriter.h"
#include "VnVideoCore/Writers/MinicapFrameWriter.h"

namespace vn {
namespace {

// Creates one object and stores it under both roles, so chapter texts see the stream state that
// the frames build up. Writer must derive from both interfaces and be constructible from a codec.
template <typename Writer>
VideoStreamFrameWriters bothRoles(VideoStreamCodec codec) {
  auto writer = std::make_shared<Writer>(codec);
  return VideoStreamFrameWriters{writer, writer};
}

}  // namespace

VideoStreamFrameWriters frameWriters(VideoStreamTransport transport, VideoStreamCodec codec) {
  switch (transport) {
    case VideoStreamTransport::annexB:
      // This transport gets no metadata writer, so owners must test that pointer before using it.
      return VideoStreamFrameWriters{std::make_shared<AnnexBFrameWriter>(codec), nullptr};
    case VideoStreamTransport::mpegts:
      return bothRoles<MPEGTSFrameWriter>(codec);
    case VideoStreamTransport::fmp4:
      return bothRoles<FMP4FrameWriter>(codec);
  }
  // A transport value that matches no case above ends here, with both pointers null.
  return {};
}

// Makes new writers on every call, so two streams of the same format never share counters or
// timing. Only compressed video looks further, at its transport and codec; the other formats each
// have one frame writer and no metadata writer.
VideoStreamFrameWriters VideoStreamFormat::frameWriters() const {
  // The member function hides the free function of the same name, hence the vn:: qualifier in the
  // first lambda.
  return std::visit(Overloaded{
                        [](const CompressedVideo& video) { return vn::frameWriters(video.transport, video.codec); },
                        [](const MJPEG&) {
                          return VideoStreamFrameWriters{std::make_shared<MJPEGFrameWriter>(), nullptr};
                        },
                        [](const Minicap&) {
                          return VideoStreamFrameWriters{std::make_shared<MinicapFrameWriter>(), nullptr};
                        },
                        [](const BGRA&) {
                          return VideoStreamFrameWriters{std::make_shared<BGRAFrameWriter>(), nullptr};
                        },
                    },
                    value_);
}

}  // namespace vn
