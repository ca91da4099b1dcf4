// The elements of the WebM files this system writes: one video track, clusters of SimpleBlocks,
// cues, chapters, and a seek head and duration filled into places reserved at the start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "VnControlCore/IO/DataConsumer.h"
#include "VnVideoCore/Commands/VideoStreamCodec.h"

namespace vn {

struct WebMChapter {
  std::string title;
  std::uint64_t milliseconds = 0;
  bool operator==(const WebMChapter&) const = default;
};

namespace WebM {

inline constexpr std::uint32_t kEBMLHeaderID = 0x1A45DFA3;
inline constexpr std::uint32_t kSegmentID = 0x18538067;
inline constexpr std::uint32_t kSeekHeadID = 0x114D9B74;
inline constexpr std::uint32_t kInfoID = 0x1549A966;
inline constexpr std::uint32_t kTracksID = 0x1654AE6B;
inline constexpr std::uint32_t kClusterID = 0x1F43B675;
inline constexpr std::uint32_t kCuesID = 0x1C53BB6B;
inline constexpr std::uint32_t kChaptersID = 0x1043A770;
inline constexpr std::uint32_t kVoidID = 0xEC;
inline constexpr std::uint32_t kDurationID = 0x4489;
inline constexpr std::uint32_t kTimecodeScaleID = 0x2AD7B1;
inline constexpr std::uint32_t kTrackEntryID = 0xAE;
inline constexpr std::uint32_t kTrackNumberID = 0xD7;
inline constexpr std::uint32_t kCodecIDID = 0x86;
inline constexpr std::uint32_t kTimecodeID = 0xE7;
inline constexpr std::uint32_t kSimpleBlockID = 0xA3;

inline constexpr const char* kH264CodecID = "V_MPEG4/ISO/AVC";
inline constexpr const char* kHEVCCodecID = "V_MPEGH/ISO/HEVC";

// Bytes reserved after the Segment's size for the seek head, and in Info for the duration.
inline constexpr std::size_t kSeekHeadReservation = 128;
inline constexpr std::size_t kDurationReservation = 11;
// The Segment's size before it is known: 8 bytes, all value bits set.
inline constexpr std::uint8_t kUnknownSegmentSize[8] = {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

struct SeekEntry {
  std::uint32_t elementID;
  std::uint64_t position;
};

struct CuePoint {
  std::uint64_t milliseconds;
  std::uint64_t clusterPosition;
};

Bytes ebmlHeader();
// A Void element of exactly `totalLength` bytes (2 to 128) with a 1-byte size.
Bytes voidElement(std::size_t totalLength);
// Ends with the duration's reservation, so that it is the last kDurationReservation bytes.
Bytes info();
Bytes duration(double milliseconds);
Bytes tracks(VideoStreamCodec codec, ByteView codecPrivate, std::int64_t width, std::int64_t height);
Bytes simpleBlock(std::int16_t relativeMilliseconds, bool keyFrame, ByteView frame);
Bytes cluster(std::uint64_t milliseconds, const std::vector<Bytes>& blocks);
Bytes cues(const std::vector<CuePoint>& points);
// Each chapter ends where the next begins, the last at the recording's duration.
Bytes chapters(const std::vector<WebMChapter>& chapters, std::uint64_t durationMilliseconds);
// The seek head and the Void that fill the reservation exactly.
Bytes seekHead(const std::vector<SeekEntry>& entries);

}  // namespace WebM
}  // namespace vn
