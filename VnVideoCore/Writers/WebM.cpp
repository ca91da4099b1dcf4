#include "VnVideoCore/Writers/WebM.h"

#include "VnVideoCore/Writers/EBML.h"

namespace vn::WebM {

using EBML::Writer;

Bytes ebmlHeader() {
  return Writer::master(kEBMLHeaderID, {
                                           Writer::unsignedInteger(0x4286, 1),  // EBMLVersion
                                           Writer::unsignedInteger(0x42F7, 1),  // EBMLReadVersion
                                           Writer::unsignedInteger(0x42F2, 4),  // EBMLMaxIDLength
                                           Writer::unsignedInteger(0x42F3, 8),  // EBMLMaxSizeLength
                                           Writer::string(0x4282, "webm"),      // DocType
                                           Writer::unsignedInteger(0x4287, 4),  // DocTypeVersion
                                           Writer::unsignedInteger(0x4285, 2),  // DocTypeReadVersion
                                       });
}

Bytes voidElement(std::size_t totalLength) {
  Bytes out = EBML::id(kVoidID);
  Bytes size = EBML::size(totalLength - 2, 1);
  out.insert(out.end(), size.begin(), size.end());
  out.insert(out.end(), totalLength - 2, 0);
  return out;
}

Bytes info() {
  return Writer::master(kInfoID, {
                                     Writer::unsignedInteger(kTimecodeScaleID, 1000000),
                                     Writer::string(0x4D80, "zeb"),  // MuxingApp
                                     Writer::string(0x5741, "zeb"),  // WritingApp
                                     voidElement(kDurationReservation),
                                 });
}

Bytes duration(double milliseconds) { return Writer::float64(kDurationID, milliseconds); }

Bytes tracks(VideoStreamCodec codec, ByteView codecPrivate, std::int64_t width, std::int64_t height) {
  const auto video = Writer::master(0xE0, {
                                              Writer::unsignedInteger(0xB0, width < 0 ? 0 : width),    // PixelWidth
                                              Writer::unsignedInteger(0xBA, height < 0 ? 0 : height),  // PixelHeight
                                          });
  const auto entry = Writer::master(
      kTrackEntryID, {
                         Writer::unsignedInteger(kTrackNumberID, 1),
                         Writer::unsignedInteger(0x73C5, 1),  // TrackUID
                         Writer::unsignedInteger(0x83, 1),    // TrackType: video
                         Writer::unsignedInteger(0x9C, 0),    // FlagLacing
                         Writer::string(kCodecIDID, codec == VideoStreamCodec::h264 ? kH264CodecID : kHEVCCodecID),
                         Writer::binary(0x63A2, codecPrivate),  // CodecPrivate
                         video,
                     });
  return Writer::master(kTracksID, {entry});
}

Bytes simpleBlock(std::int16_t relativeMilliseconds, bool keyFrame, ByteView frame) {
  Bytes content;
  content.reserve(frame.size() + 4);
  content.push_back(0x81);  // track 1
  const auto time = static_cast<std::uint16_t>(relativeMilliseconds);
  content.push_back(static_cast<std::uint8_t>(time >> 8));
  content.push_back(static_cast<std::uint8_t>(time));
  content.push_back(keyFrame ? 0x80 : 0x00);
  content.insert(content.end(), frame.begin(), frame.end());
  return Writer::binary(kSimpleBlockID, content);
}

Bytes cluster(std::uint64_t milliseconds, const std::vector<Bytes>& blocks) {
  Bytes content = Writer::unsignedInteger(kTimecodeID, milliseconds);
  for (const auto& block : blocks) content.insert(content.end(), block.begin(), block.end());
  return Writer::binary(kClusterID, content);
}

Bytes cues(const std::vector<CuePoint>& points) {
  Bytes content;
  for (const auto& point : points) {
    const auto positions = Writer::master(0xB7, {
                                                    Writer::unsignedInteger(0xF7, 1),  // CueTrack
                                                    Writer::unsignedInteger(0xF1, point.clusterPosition),
                                                });
    const auto cuePoint = Writer::master(0xBB, {Writer::unsignedInteger(0xB3, point.milliseconds), positions});
    content.insert(content.end(), cuePoint.begin(), cuePoint.end());
  }
  return Writer::binary(kCuesID, content);
}

Bytes chapters(const std::vector<WebMChapter>& list, std::uint64_t durationMilliseconds) {
  Bytes atoms;
  for (std::size_t index = 0; index < list.size(); ++index) {
    const auto& chapter = list[index];
    const std::uint64_t next = index + 1 < list.size() ? list[index + 1].milliseconds : durationMilliseconds;
    const std::uint64_t end = std::max(next, chapter.milliseconds);
    const auto display = Writer::master(0x80, {
                                                  Writer::string(0x85, chapter.title),  // ChapString
                                                  Writer::string(0x437C, "eng"),        // ChapLanguage
                                              });
    const auto atom = Writer::master(0xB6, {
                                               Writer::unsignedInteger(0x73C4, index + 1),  // ChapterUID
                                               Writer::unsignedInteger(0x91, chapter.milliseconds * 1000000),
                                               Writer::unsignedInteger(0x92, end * 1000000),
                                               display,
                                           });
    atoms.insert(atoms.end(), atom.begin(), atom.end());
  }
  return Writer::master(kChaptersID, {Writer::binary(0x45B9, atoms)});  // EditionEntry
}

Bytes seekHead(const std::vector<SeekEntry>& entries) {
  Bytes seeks;
  for (const auto& entry : entries) {
    const auto seek = Writer::master(0x4DBB, {
                                                 Writer::binary(0x53AB, EBML::id(entry.elementID)),  // SeekID
                                                 Writer::unsignedInteger(0x53AC, entry.position),    // SeekPosition
                                             });
    seeks.insert(seeks.end(), seek.begin(), seek.end());
  }
  Bytes head = Writer::binary(kSeekHeadID, seeks);
  const Bytes filler = voidElement(kSeekHeadReservation - head.size());
  head.insert(head.end(), filler.begin(), filler.end());
  return head;
}

}  // namespace vn::WebM
