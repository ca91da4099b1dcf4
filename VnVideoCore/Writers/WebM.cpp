/*
 * Builds WebM elements as separate byte strings; nothing here keeps state or writes to a file, so
 * order and file offsets are up to the caller. Nested elements are opened with beginMaster and
 * closed with endMaster, innermost first, around their content. Two places have a fixed size so
 * they can be filled in later: info() ends in a Void that duration() can replace, and seekHead()
 * pads itself to its full reservation.
 */
#include "VnVideoCore/Writers/WebM.h"

#include "VnVideoCore/Writers/EBML.h"
#include "vnbase/bytes/ByteWriter.h"

namespace vn::WebM {

Bytes ebmlHeader() {
  vnbase::ByteWriter out;
  const auto header = EBML::beginMaster(out, kEBMLHeaderID);
  EBML::unsignedInteger(out, 0x4286, 1);  // EBMLVersion
  EBML::unsignedInteger(out, 0x42F7, 1);  // EBMLReadVersion
  EBML::unsignedInteger(out, 0x42F2, 4);  // EBMLMaxIDLength
  EBML::unsignedInteger(out, 0x42F3, 8);  // EBMLMaxSizeLength
  EBML::string(out, 0x4282, "webm");      // DocType
  EBML::unsignedInteger(out, 0x4287, 4);  // DocTypeVersion
  EBML::unsignedInteger(out, 0x4285, 2);  // DocTypeReadVersion
  EBML::endMaster(out, header);
  return out.take();
}

namespace {

// One byte of id and one of size leave totalLength - 2 for the filler: 11 gives a size of 9 and 9
// filler bytes. Below 2 the subtraction would wrap around.
void appendVoid(vnbase::ByteWriter& out, std::size_t totalLength) {
  EBML::id(out, kVoidID);
  EBML::size(out, totalLength - 2, 1);
  out.fill(totalLength - 2);
}

}  // namespace

Bytes voidElement(std::size_t totalLength) {
  vnbase::ByteWriter out;
  appendVoid(out, totalLength);
  return out.take();
}

Bytes info() {
  vnbase::ByteWriter out;
  const auto info = EBML::beginMaster(out, kInfoID);
  // Nanoseconds per tick: 1000000 makes one tick a millisecond, the unit of the cluster, block,
  // cue and duration times.
  EBML::unsignedInteger(out, kTimecodeScaleID, 1000000);
  EBML::string(out, 0x4D80, "zeb");  // MuxingApp
  EBML::string(out, 0x5741, "zeb");  // WritingApp
  // Must stay the last child, because the duration's place is found by counting back from the end.
  // The 11 bytes have room for a 2-byte id, a 1-byte size and an 8-byte float.
  appendVoid(out, kDurationReservation);
  EBML::endMaster(out, info);
  return out.take();
}

Bytes duration(double milliseconds) {
  vnbase::ByteWriter out;
  EBML::float64(out, kDurationID, milliseconds);
  return out.take();
}

Bytes tracks(VideoStreamCodec codec, ByteView codecPrivate, std::int64_t width, std::int64_t height) {
  vnbase::ByteWriter out;
  const auto tracks = EBML::beginMaster(out, kTracksID);
  const auto entry = EBML::beginMaster(out, kTrackEntryID);
  EBML::unsignedInteger(out, kTrackNumberID, 1);
  EBML::unsignedInteger(out, 0x73C5, 1);  // TrackUID
  EBML::unsignedInteger(out, 0x83, 1);    // TrackType: video
  EBML::unsignedInteger(out, 0x9C, 0);    // FlagLacing
  EBML::string(out, kCodecIDID, codec == VideoStreamCodec::h264 ? kH264CodecID : kHEVCCodecID);
  EBML::binary(out, 0x63A2, codecPrivate);  // CodecPrivate
  const auto video = EBML::beginMaster(out, 0xE0);
  // A negative dimension is written as 0; converted to unsigned it would become a huge number.
  EBML::unsignedInteger(out, 0xB0, width < 0 ? 0 : width);    // PixelWidth
  EBML::unsignedInteger(out, 0xBA, height < 0 ? 0 : height);  // PixelHeight
  EBML::endMaster(out, video);
  EBML::endMaster(out, entry);
  EBML::endMaster(out, tracks);
  return out.take();
}

Bytes simpleBlock(std::int16_t relativeMilliseconds, bool keyFrame, ByteView frame) {
  vnbase::ByteWriter out(frame.size() + 16);
  // The 4 extra bytes are the track number (1), the relative time (2) and the flags (1).
  EBML::header(out, kSimpleBlockID, frame.size() + 4);
  out.u8(0x81);  // track 1
  // Signed offset from the cluster's timecode, stored as two's complement, so -1 becomes 0xFFFF.
  // Blocks can lie at most 32767 ms after their cluster's time.
  out.bigEndian16(static_cast<std::uint16_t>(relativeMilliseconds));
  out.u8(keyFrame ? 0x80 : 0x00);
  out.append(frame);
  return out.take();
}

Bytes cluster(std::uint64_t milliseconds, const std::vector<Bytes>& blocks) {
  vnbase::ByteWriter timecode;
  EBML::unsignedInteger(timecode, kTimecodeID, milliseconds);
  std::uint64_t contentSize = timecode.size();
  for (const auto& block : blocks) contentSize += block.size();
  // The size is known before the blocks, so each is copied once, into place.
  vnbase::ByteWriter out(contentSize + 12);
  EBML::header(out, kClusterID, contentSize);
  out.append(timecode.bytes());
  for (const auto& block : blocks) out.append(block);
  return out.take();
}

Bytes cues(const std::vector<CuePoint>& points) {
  vnbase::ByteWriter out;
  const auto cues = EBML::beginMaster(out, kCuesID);
  for (const auto& point : points) {
    const auto cuePoint = EBML::beginMaster(out, 0xBB);
    EBML::unsignedInteger(out, 0xB3, point.milliseconds);  // CueTime
    const auto positions = EBML::beginMaster(out, 0xB7);
    EBML::unsignedInteger(out, 0xF7, 1);  // CueTrack
    // Written as given; Matroska counts this position from the start of the Segment's content, not
    // of the file.
    EBML::unsignedInteger(out, 0xF1, point.clusterPosition);
    EBML::endMaster(out, positions);
    EBML::endMaster(out, cuePoint);
  }
  EBML::endMaster(out, cues);
  return out.take();
}

Bytes chapters(const std::vector<WebMChapter>& list, std::uint64_t durationMilliseconds) {
  vnbase::ByteWriter out;
  const auto chapters = EBML::beginMaster(out, kChaptersID);
  const auto edition = EBML::beginMaster(out, 0x45B9);  // EditionEntry
  for (std::size_t index = 0; index < list.size(); ++index) {
    const auto& chapter = list[index];
    const std::uint64_t next = index + 1 < list.size() ? list[index + 1].milliseconds : durationMilliseconds;
    // Keeps a chapter from ending before it starts. Chapters at 0 and 5000 with a duration of 8000
    // end at 5000 and 8000; a last chapter at 9000 would end at 9000, with no length.
    const std::uint64_t end = std::max(next, chapter.milliseconds);
    const auto atom = EBML::beginMaster(out, 0xB6);
    EBML::unsignedInteger(out, 0x73C4, index + 1);  // ChapterUID
    // Chapter times are in nanoseconds whatever the timecode scale, hence the factor of 1000000.
    EBML::unsignedInteger(out, 0x91, chapter.milliseconds * 1000000);
    EBML::unsignedInteger(out, 0x92, end * 1000000);
    const auto display = EBML::beginMaster(out, 0x80);
    EBML::string(out, 0x85, chapter.title);  // ChapString
    EBML::string(out, 0x437C, "eng");        // ChapLanguage
    EBML::endMaster(out, display);
    EBML::endMaster(out, atom);
  }
  EBML::endMaster(out, edition);
  EBML::endMaster(out, chapters);
  return out.take();
}

Bytes seekHead(const std::vector<SeekEntry>& entries) {
  vnbase::ByteWriter out;
  const auto head = EBML::beginMaster(out, kSeekHeadID);
  for (const auto& entry : entries) {
    const auto seek = EBML::beginMaster(out, 0x4DBB);
    // The target's id is stored as binary content in its encoded form, so it is first written to a
    // buffer of its own.
    vnbase::ByteWriter seekID;
    EBML::id(seekID, entry.elementID);
    EBML::binary(out, 0x53AB, seekID.bytes());           // SeekID
    EBML::unsignedInteger(out, 0x53AC, entry.position);  // SeekPosition
    EBML::endMaster(out, seek);
  }
  EBML::endMaster(out, head);
  // The head must leave at least 2 bytes of the 128 for this Void: a head of 70 bytes gets one of
  // 58. Too many entries would make the subtraction wrap around.
  appendVoid(out, kSeekHeadReservation - out.size());
  return out.take();
}

}  // namespace vn::WebM
