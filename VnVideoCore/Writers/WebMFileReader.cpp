#include "VnVideoCore/Writers/WebMFileReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "VnControlCore/Errors/Overloaded.h"
#include "VnControlCore/Text/UnicodeText.h"
#include "VnVideoCore/Writers/WebM.h"
#include "vnbase/bytes/ByteReader.h"
#include "vnbase/io/IO.h"
#include "vnp/fnd/Error.h"
#include "vnp/posix/File.h"

namespace vn {
namespace {

using Range = std::pair<std::size_t, std::size_t>;  // [begin, end) within the file

struct Element {
  std::uint32_t id;
  Range data;
};

vnp::fnd::Error unreadable(const std::string& path, const std::string& reason, int error) {
  return vnp::fnd::Error(
      "NSPOSIXErrorDomain", error,
      {{vnp::fnd::kLocalizedDescriptionKey, "The file " + path + " couldn\u2019t be read: " + reason}});
}

// Where the walk reads its bytes: in memory, or from a file a few at a time, so that what a read
// holds is what it looks at (element headers, a few fields, the first key frame), not the file: a
// recording may be gigabytes, or claim them over a hole.
class Source {
 public:
  explicit Source(ByteView memory) : memory_(memory), size_(memory.size()) {}
  Source(vnp::posix::Descriptor file, std::size_t size, std::string path)
      : file_(std::move(file)), size_(size), path_(std::move(path)) {}

  std::size_t size() const { return size_; }
  // The bytes of a range inside the file, valid until the next read.
  ByteView read(Range range) {
    if (!file_) return memory_.subspan(range.first, range.second - range.first);
    const bool held = range.first >= windowStart_ && range.second <= windowStart_ + window_.size();
    if (!held) fill(range);
    return ByteView(window_).subspan(range.first - windowStart_, range.second - range.first);
  }
  // Where a hole in the file's data begins inside the range, if one does.
  std::optional<std::size_t> holeIn(Range range) const {
    if (!file_ || range.first == range.second) return std::nullopt;
    const off_t hole = ::lseek(file_.get(), static_cast<off_t>(range.first), SEEK_HOLE);
    if (hole < 0 || static_cast<std::size_t>(hole) >= range.second) return std::nullopt;
    return static_cast<std::size_t>(hole);
  }

 private:
  // Element headers are read a window at a time.
  static constexpr std::size_t kWindow = 64 << 10;

  void fill(Range range) {
    window_.resize(std::min(std::max(kWindow, range.second - range.first), size_ - range.first));
    windowStart_ = range.first;
    ssize_t count = -1;
    if (::lseek(file_.get(), static_cast<off_t>(range.first), SEEK_SET) >= 0) {
      count = vnbase::readCompletely(file_.get(), window_.data(), window_.size());
    }
    if (count < 0) {
      const int error = errno;
      window_.clear();
      throw unreadable(path_, std::strerror(error), error);
    }
    window_.resize(static_cast<std::size_t>(count));
    if (window_.size() < range.second - range.first) {
      throw WebMFileReaderError(WebMFileReaderError::Malformed{
          "the file ends at " + std::to_string(range.first + window_.size()) + ", shorter than when it was opened"});
    }
  }

  ByteView memory_;
  vnp::posix::Descriptor file_;
  std::size_t size_;
  std::string path_;
  Bytes window_;
  std::size_t windowStart_ = 0;
};

int leadingZeros(std::uint8_t byte) { return std::countl_zero(byte); }

// An EBML variable-size integer of `length` bytes with every value bit set: an unknown size.
std::uint64_t unknownSize(std::size_t length) { return (std::uint64_t{1} << (7 * length)) - 1; }

// The value of an EBML variable-size integer of `length` bytes (1 to 8), its length marker cleared.
std::uint64_t variableInteger(vnbase::ByteReader& reader, std::size_t length) {
  return reader.bigEndian(static_cast<int>(length)) & unknownSize(length);
}

// The next byte, left for the read that takes it.
std::uint8_t peek(const vnbase::ByteReader& reader) { return vnbase::ByteReader(reader).u8(); }

// The elements of a range one at a time, so a run of elements the reader passes over holds no
// memory. A truncated last element ends the walk.
class Elements {
 public:
  Elements(Source& source, Range range) : source_(&source), position_(range.first), end_(range.second) {}

  std::optional<Element> next() {
    if (position_ == end_) return std::nullopt;
    const std::size_t start = position_;
    // An ID of at most four bytes, as its first byte is above 15, and a size of at most eight.
    vnbase::ByteReader reader(source_->read({start, std::min(end_, start + 12)}));
    const std::uint8_t b = peek(reader);
    if (b <= 15) throw WebMFileReaderError(WebMFileReaderError::Malformed{"an element ID at " + std::to_string(start)});
    const std::size_t idLength = static_cast<std::size_t>(leadingZeros(b)) + 1;
    if (idLength >= end_ - start) return stop();
    const auto id = static_cast<std::uint32_t>(reader.bigEndian(static_cast<int>(idLength)));
    const std::size_t sizeStart = start + idLength;
    const std::uint8_t c = peek(reader);
    if (c == 0)
      throw WebMFileReaderError(WebMFileReaderError::Malformed{"an element size at " + std::to_string(sizeStart)});
    const std::size_t n = static_cast<std::size_t>(leadingZeros(c)) + 1;
    if (n > end_ - sizeStart) return stop();
    const std::uint64_t size = variableInteger(reader, n);
    const std::size_t contentStart = sizeStart + n;
    std::size_t contentEnd = end_;
    if (size != unknownSize(n)) {
      if (size > end_ - contentStart) return stop();
      contentEnd = contentStart + static_cast<std::size_t>(size);
    }
    position_ = contentEnd;
    return Element{id, {contentStart, contentEnd}};
  }

 private:
  std::optional<Element> stop() {
    position_ = end_;
    return std::nullopt;
  }

  Source* source_;
  std::size_t position_;
  std::size_t end_;
};

// The first element of `range` with `id`. The walk goes on to the range's end, so a malformed
// element anywhere in it is refused whatever comes first.
std::optional<Element> first(Source& source, std::optional<Element> parent, std::uint32_t id) {
  if (!parent) return std::nullopt;
  std::optional<Element> found;
  for (Elements elements(source, parent->data); auto element = elements.next();) {
    if (!found && element->id == id) found = element;
  }
  return found;
}

// An EBML unsigned integer: 0 to 8 bytes, an empty one being 0.
std::uint64_t readUnsigned(Source& source, Range range) {
  const std::size_t length = range.second - range.first;
  if (length == 0) return 0;
  if (length > 8) {
    throw WebMFileReaderError(
        WebMFileReaderError::Malformed{"an unsigned integer of " + std::to_string(length) + " bytes"});
  }
  return vnbase::ByteReader(source.read(range)).bigEndian(static_cast<int>(length));
}

struct Rebuilt {
  std::vector<vnp::cf::Data> parameterSets;
  Bytes picture;
};

Rebuilt splitKeyFrame(ByteView frame, bool h264) {
  Rebuilt out;
  vnbase::ByteReader reader(frame);
  while (reader.remaining() >= 4) {
    const std::size_t start = reader.offset();
    const std::uint32_t length = reader.bigEndian32();
    if (length == 0 || length > reader.remaining()) {
      throw WebMFileReaderError(WebMFileReaderError::Malformed{"a NAL unit overruns its block"});
    }
    const auto unit = reader.take(length);
    const int type = h264 ? (unit[0] & 0x1F) : ((unit[0] >> 1) & 0x3F);
    const bool parameterSet = h264 ? (type == 7 || type == 8) : (type >= 32 && type <= 34);
    if (parameterSet) {
      out.parameterSets.emplace_back(unit.begin(), unit.end());
    } else {
      out.picture.insert(out.picture.end(), frame.begin() + start, unit.end());
    }
  }
  if (out.parameterSets.empty() || out.picture.empty()) {
    throw WebMFileReaderError(
        WebMFileReaderError::Malformed{"the first keyframe carries no parameter sets or no picture"});
  }
  return out;
}

std::shared_ptr<vnp::cm::SampleBuffer> rebuildSample(ByteView frame, bool h264) {
  Rebuilt parts = splitKeyFrame(frame, h264);
  std::shared_ptr<vnp::cm::FormatDescription> description;
  auto status =
      h264 ? vnp::cm::FormatDescription::createFromH264ParameterSets(parts.parameterSets, 4, &description)
           : vnp::cm::FormatDescription::createFromHEVCParameterSets(parts.parameterSets, 4, nullptr, &description);
  if (status != vnp::cm::kNoErr) throw WebMFileReaderError(WebMFileReaderError::FailedToCreateSample{status});
  std::shared_ptr<vnp::cm::BlockBuffer> block;
  status = vnp::cm::BlockBuffer::createWithMemoryBlock(parts.picture.size(), &block);
  if (status == vnp::cm::kNoErr) status = block->replaceDataBytes(parts.picture.data(), 0, parts.picture.size());
  if (status != vnp::cm::kNoErr) throw WebMFileReaderError(WebMFileReaderError::FailedToCreateSample{status});
  std::shared_ptr<vnp::cm::SampleBuffer> sample;
  status = vnp::cm::SampleBuffer::createReady(block, description, 1, {}, {parts.picture.size()}, &sample);
  if (status != vnp::cm::kNoErr) throw WebMFileReaderError(WebMFileReaderError::FailedToCreateSample{status});
  return sample;
}

WebMFileReader::Summary summarize(Source& file) {
  // Each walk below goes over its whole range before the reader acts on it, so a malformed element
  // is refused before any later step's error.
  std::optional<Element> segment;
  {
    Elements top(file, {0, file.size()});
    const auto header = top.next();
    while (const auto element = top.next()) {
      if (!segment && element->id == WebM::kSegmentID) segment = element;
    }
    if (!header || header->id != WebM::kEBMLHeaderID) segment.reset();
  }
  if (!segment) throw WebMFileReaderError(WebMFileReaderError::Malformed{"no EBML header and segment"});
  std::optional<Element> info;
  std::optional<Element> tracks;
  for (Elements children(file, segment->data); auto child = children.next();) {
    if (!info && child->id == WebM::kInfoID) info = child;
    if (!tracks && child->id == WebM::kTracksID) tracks = child;
  }

  std::optional<double> infoDuration;
  std::uint64_t scale = 1000000;
  if (const auto duration = first(file, info, WebM::kDurationID)) {
    const auto [begin, end] = duration->data;
    if (end - begin == 4) {
      infoDuration = std::bit_cast<float>(static_cast<std::uint32_t>(readUnsigned(file, duration->data)));
    } else if (end - begin == 8) {
      infoDuration = std::bit_cast<double>(readUnsigned(file, duration->data));
    }
  }
  if (const auto timecodeScale = first(file, info, WebM::kTimecodeScaleID)) {
    scale = readUnsigned(file, timecodeScale->data);
  }

  const auto entry = first(file, tracks, WebM::kTrackEntryID);
  const auto codecID = first(file, entry, WebM::kCodecIDID);
  if (!codecID) throw WebMFileReaderError(WebMFileReaderError::Malformed{"no video track"});
  const auto trackNumberField = first(file, entry, WebM::kTrackNumberID);
  const std::uint64_t trackNumber = trackNumberField ? readUnsigned(file, trackNumberField->data) : 1;
  // Longer than any codec's name: shown cut.
  const std::size_t codecLength = std::min<std::size_t>(codecID->data.second - codecID->data.first, 256);
  const std::string codec = decodeUTF8Lossy(file.read({codecID->data.first, codecID->data.first + codecLength}));
  bool h264 = false;
  if (codec == WebM::kH264CodecID) {
    h264 = true;
  } else if (codec != WebM::kHEVCCodecID) {
    throw WebMFileReaderError(WebMFileReaderError::UnsupportedCodec{codec});
  }

  std::int64_t largestBlockTime = 0;
  std::optional<Range> keyFrame;
  for (Elements children(file, segment->data); auto cluster = children.next();) {
    if (cluster->id != WebM::kClusterID) continue;
    const auto timecode = first(file, cluster, WebM::kTimecodeID);
    const auto clusterTime = static_cast<std::int64_t>(
        std::min<std::uint64_t>(timecode ? readUnsigned(file, timecode->data) : 0, INT64_MAX / 2));
    for (Elements blocks(file, cluster->data); auto block = blocks.next();) {
      if (block->id != WebM::kSimpleBlockID || block->data.first == block->data.second) continue;
      // A track number of at most eight bytes, the time and the flags: the frame is read only when
      // it is the one kept.
      vnbase::ByteReader header(file.read({block->data.first, std::min(block->data.second, block->data.first + 11)}));
      const std::uint8_t lead = peek(header);
      if (lead == 0) continue;
      const std::size_t vintLength = static_cast<std::size_t>(leadingZeros(lead)) + 1;
      if (block->data.second - block->data.first < vintLength + 3) continue;
      const std::uint64_t track = variableInteger(header, vintLength);
      const auto relative = static_cast<std::int16_t>(header.bigEndian16());
      const std::uint8_t flags = header.u8();
      if ((flags & 0x06) != 0)
        throw WebMFileReaderError(WebMFileReaderError::Malformed{"a laced block, which an zeb recording never writes"});
      if (track != trackNumber) continue;
      largestBlockTime = std::max(largestBlockTime, clusterTime + relative);
      if (!keyFrame && (flags & 0x80) != 0) keyFrame = Range{block->data.first + header.offset(), block->data.second};
    }
  }
  if (!keyFrame) throw WebMFileReaderError(WebMFileReaderError::NoKeyFrame{});

  // No encoder writes a picture holding a filesystem block of zeros: a frame over a hole is not one,
  // and is not read into memory.
  if (const auto hole = file.holeIn(*keyFrame)) {
    throw WebMFileReaderError(
        WebMFileReaderError::Malformed{"the first keyframe lies over a hole in the file at " + std::to_string(*hole)});
  }
  WebMFileReader::Summary summary;
  summary.firstKeyFrame = rebuildSample(file.read(*keyFrame), h264);
  const double ticks = infoDuration ? *infoDuration : static_cast<double>(largestBlockTime);
  summary.duration = static_cast<double>(scale) * ticks / 1e9;
  return summary;
}

}  // namespace

std::string WebMFileReaderErrorCases::describe(const Case& errorCase) {
  using E = WebMFileReaderError;
  return std::visit(
      Overloaded{
          [](const E::Malformed& c) { return "Not a readable WebM file: " + c.detail; },
          [](const E::UnsupportedCodec& c) { return "The WebM file's codec " + c.codecID + " is not H.264 or HEVC"; },
          [](const E::FailedToCreateSample& c) {
            return "Failed to describe the WebM file's first keyframe: " + std::to_string(c.status);
          },
          [](const E::NoKeyFrame&) { return std::string("The WebM file has no keyframe"); },
      },
      errorCase);
}

WebMFileReader::Summary WebMFileReader::read(const std::filesystem::path& fileURL) {
  // Only a regular file: a FIFO would hold the read for ever and a device feed it without end.
  vnp::posix::FileFailure failure;
  vnp::posix::Descriptor file = vnp::posix::openRegularFile(fileURL.string(), O_RDONLY, 0, &failure);
  if (!file) {
    const int error = errno;
    throw unreadable(fileURL.string(), failure.description(), error);
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) {
    const int error = errno;
    throw unreadable(fileURL.string(), std::strerror(error), error);
  }
  Source source(std::move(file), static_cast<std::size_t>(status.st_size), fileURL.string());
  return summarize(source);
}

WebMFileReader::Summary WebMFileReader::read(ByteView file) {
  Source source(file);
  return summarize(source);
}

}  // namespace vn
