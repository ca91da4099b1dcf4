/*
 * Builds a replacement moov in memory and appends it to the movie behind an mdat with the text
 * samples. The old moov's boxes are copied one by one; only the movie header's next track id and
 * the first video trak change, and the new text trak follows them. Each check on the movie runs
 * before the first write, so a refused movie keeps its bytes. The old moov is retired last, by
 * overwriting its type.
 */
#include "MovieChapterTrack.h"

#include <cstdio>
#include <fstream>
#include <optional>

#include "MovieBoxes.h"
#include "vnbase/bytes/ByteReader.h"
#include "vnbase/bytes/ByteWriter.h"
#include "vnbase/bytes/IsoBox.h"

namespace vnp::av {

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t get32(const Bytes& bytes, std::size_t at) { return vnbase::ByteReader(bytes, at).bigEndian32(); }

struct Child {
  std::string type;
  std::size_t offset = 0;  // of the header, within the parent's payload
  std::size_t size = 0;    // the whole box
};

// The boxes of a payload; none when a size runs past the end.
std::optional<std::vector<Child>> children(const Bytes& payload) {
  std::vector<Child> result;
  std::size_t offset = 0;
  while (offset < payload.size()) {
    if (payload.size() - offset < 8) return std::nullopt;
    // Only plain 32-bit sizes are read: the special values 0 (to the end) and 1 (64-bit size
    // follows) fall under 8 and fail the whole payload. The minimum of 8 also keeps the loop
    // moving forward.
    std::size_t size = get32(payload, offset);
    if (size < 8 || size > payload.size() - offset) return std::nullopt;
    result.push_back({std::string(payload.begin() + offset + 4, payload.begin() + offset + 8), offset, size});
    offset += size;
  }
  return result;
}

Bytes slice(const Bytes& bytes, std::size_t offset, std::size_t size) {
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
               bytes.begin() + static_cast<std::ptrdiff_t>(offset + size));
}

// The handler type of a trak ("vide", "soun" ...), empty when it has none.
std::string handlerType(const Bytes& trakPayload) {
  auto boxes = children(trakPayload);
  if (!boxes) return {};
  for (const auto& mdia : *boxes) {
    if (mdia.type != "mdia") continue;
    Bytes mdiaPayload = slice(trakPayload, mdia.offset + 8, mdia.size - 8);
    auto inner = children(mdiaPayload);
    if (!inner) return {};
    for (const auto& hdlr : *inner) {
      // The type sits behind the 8-byte box header, 4 bytes of version and flags and 4 more bytes,
      // so it spans bytes 16 to 20 and a shorter box cannot hold it.
      if (hdlr.type == "hdlr" && hdlr.size >= 20) {
        return std::string(mdiaPayload.begin() + hdlr.offset + 16, mdiaPayload.begin() + hdlr.offset + 20);
      }
    }
  }
  return {};
}

// Packs three lower-case letters into five bits each, 'a' to 'z' as 1 to 26. "und" gives 21, 14
// and 4, which is 0x55C4, the same value a code of another length falls back to.
std::uint16_t packedLanguage(const std::string& code) {
  if (code.size() != 3) return 0x55C4;
  return static_cast<std::uint16_t>(((code[0] - 0x60) << 10) | ((code[1] - 0x60) << 5) | (code[2] - 0x60));
}

// Writes the whole trak with its samples as one chunk at `chunkOffset`, which must be where the
// first sample's bytes land in the finished file. The track's timescale must be positive, since
// durations are divided by it.
void textTrak(vnbase::ByteWriter& out, const TextTrack& track, std::uint32_t trackId, std::uint32_t movieTimescale,
              std::uint64_t chunkOffset) {
  // Despite its name this counts the leading gap too. With a start of 600, samples of 1200 and
  // 1800 and a timescale of 600, it reaches 3600 while samplesDuration is 3000; in a movie
  // timescale of 1000 the track lasts 6000.
  std::uint64_t mediaDuration = static_cast<std::uint64_t>(track.startTime);
  // The media holds the samples only; the edit list adds the leading gap.
  std::uint64_t samplesDuration = 0;
  for (const auto& sample : track.samples) samplesDuration += static_cast<std::uint64_t>(sample.duration);
  for (const auto& sample : track.samples) mediaDuration += static_cast<std::uint64_t>(sample.duration);
  std::uint64_t movieDuration = mediaDuration * movieTimescale / static_cast<std::uint64_t>(track.timescale);
  auto toMovie = [&](std::uint64_t ticks) {
    return static_cast<std::uint32_t>(ticks * movieTimescale / static_cast<std::uint64_t>(track.timescale));
  };

  // Neighbours of equal duration share one stts entry: 600, 600, 900 become (2, 600) and (1, 900).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
  for (const auto& sample : track.samples) {
    auto duration = static_cast<std::uint32_t>(sample.duration);
    if (!runs.empty() && runs.back().second == duration) {
      ++runs.back().first;
    } else {
      runs.emplace_back(1, duration);
    }
  }
  // An stco entry has 32 bits, so a chunk starting past 4 GiB needs co64.
  const bool wide = chunkOffset > 0xFFFFFFFFull;

  const std::size_t trakAt = vnbase::beginBox(out, "trak");
  vnbase::trackHeader(out, 0, trackId, static_cast<std::uint32_t>(movieDuration));
  if (track.startTime > 0) {
    // An empty edit places the first chapter at its time rather than at zero.
    auto start = static_cast<std::uint64_t>(track.startTime);
    const std::size_t edtsAt = vnbase::beginBox(out, "edts");
    const std::size_t elstAt = vnbase::beginFullBox(out, "elst", 0, 0);
    out.bigEndian32(2);
    out.bigEndian32(toMovie(start));
    // A media time of -1 marks the edit as empty; the next edit then plays the media from 0. Both
    // run at rate 1.0, written in 16.16 fixed point.
    out.bigEndian32(0xFFFFFFFFu);
    out.bigEndian32(0x00010000u);
    out.bigEndian32(toMovie(mediaDuration - start));
    out.bigEndian32(0);
    out.bigEndian32(0x00010000u);
    vnbase::endBox(out, elstAt);
    vnbase::endBox(out, edtsAt);
  }
  const std::size_t mdiaAt = vnbase::beginBox(out, "mdia");
  const std::size_t mdhdAt = vnbase::beginFullBox(out, "mdhd", 0, 0);
  out.bigEndian32(0);
  out.bigEndian32(0);
  out.bigEndian32(static_cast<std::uint32_t>(track.timescale));
  out.bigEndian32(static_cast<std::uint32_t>(samplesDuration));
  out.bigEndian16(packedLanguage(track.language));
  out.bigEndian16(0);
  vnbase::endBox(out, mdhdAt);
  const std::size_t hdlrAt = vnbase::beginFullBox(out, "hdlr", 0, 0);
  out.bigEndian32(0);
  out.text("text");
  out.fill(12);
  out.u8(0);  // empty name, as a counted or a terminated string
  vnbase::endBox(out, hdlrAt);
  const std::size_t minfAt = vnbase::beginBox(out, "minf");
  vnbase::endBox(out, vnbase::beginFullBox(out, "nmhd", 0, 0));
  const std::size_t dinfAt = vnbase::beginBox(out, "dinf");
  const std::size_t drefAt = vnbase::beginFullBox(out, "dref", 0, 0);
  out.bigEndian32(1);
  // Flag 1 says the media is in this same file, so the entry carries no location.
  vnbase::endBox(out, vnbase::beginFullBox(out, "url ", 0, 1));
  vnbase::endBox(out, drefAt);
  vnbase::endBox(out, dinfAt);
  const std::size_t stblAt = vnbase::beginBox(out, "stbl");
  const std::size_t stsdAt = vnbase::beginFullBox(out, "stsd", 0, 0);
  out.bigEndian32(1);
  // Appended as it stands, so the description must be a complete sample entry with its own size
  // and type.
  out.append(track.sampleDescription);
  vnbase::endBox(out, stsdAt);
  const std::size_t sttsAt = vnbase::beginFullBox(out, "stts", 0, 0);
  out.bigEndian32(static_cast<std::uint32_t>(runs.size()));
  for (auto [count, delta] : runs) {
    out.bigEndian32(count);
    out.bigEndian32(delta);
  }
  vnbase::endBox(out, sttsAt);
  const std::size_t stscAt = vnbase::beginFullBox(out, "stsc", 0, 0);
  // One entry covers everything: from chunk 1 on, each chunk holds all the samples and uses
  // description 1.
  out.bigEndian32(1);
  out.bigEndian32(1);
  out.bigEndian32(static_cast<std::uint32_t>(track.samples.size()));
  out.bigEndian32(1);
  vnbase::endBox(out, stscAt);
  const std::size_t stszAt = vnbase::beginFullBox(out, "stsz", 0, 0);
  // A common size of 0 announces a table with one size per sample.
  out.bigEndian32(0);
  out.bigEndian32(static_cast<std::uint32_t>(track.samples.size()));
  for (const auto& sample : track.samples) out.bigEndian32(static_cast<std::uint32_t>(sample.bytes.size()));
  vnbase::endBox(out, stszAt);
  const std::size_t chunkOffsetsAt = vnbase::beginFullBox(out, wide ? "co64" : "stco", 0, 0);
  out.bigEndian32(1);
  if (wide) {
    out.bigEndian64(chunkOffset);
  } else {
    out.bigEndian32(static_cast<std::uint32_t>(chunkOffset));
  }
  vnbase::endBox(out, chunkOffsetsAt);
  vnbase::endBox(out, stblAt);
  vnbase::endBox(out, minfAt);
  vnbase::endBox(out, mdiaAt);
  vnbase::endBox(out, trakAt);
}

// Returns 0, which is no valid track id, when the header is absent or too short.
std::uint32_t trackIdOf(const Bytes& trakPayload) {
  auto boxes = children(trakPayload);
  if (!boxes) return 0;
  for (const auto& child : *boxes) {
    if (child.type != "tkhd" || child.size < 32) continue;
    bool version1 = trakPayload[child.offset + 8] == 1;
    // Version 1 stores its two times in 8 bytes each instead of 4, which moves the id from byte 20
    // to byte 28.
    std::size_t at = child.offset + 12 + (version1 ? 16 : 8);
    if (at + 4 > child.offset + child.size) return 0;
    return get32(trakPayload, at);
  }
  return 0;
}

}  // namespace

std::string appendChapterTrack(const std::string& path, const TextTrack& track) {
  // Opening for both reading and writing keeps the contents and fails when the file does not
  // exist.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!file) return "cannot open the movie";
  file.seekg(0, std::ios::end);
  const std::uint64_t fileSize = static_cast<std::uint64_t>(file.tellg());

  // Find the top-level moov; a movie the reader would refuse is left as it is.
  std::optional<std::uint64_t> moovOffset;
  std::uint64_t moovSize = 0;
  const BoxesProblem boxesProblem = walkTopLevelBoxes(file, fileSize, [&](const TopLevelBox& box) {
    if (box.type != "moov") return;
    moovOffset = box.offset;
    moovSize = box.length;
  });
  if (!boxesProblem.text.empty()) return "the movie's boxes are malformed";
  // The cap of 64 MiB bounds the buffer allocated next.
  if (!moovOffset || moovSize > (64u << 20)) return "the movie has no usable moov box";

  Bytes moov(moovSize);
  file.seekg(static_cast<std::streamoff>(*moovOffset));
  file.read(reinterpret_cast<char*>(moov.data()), static_cast<std::streamsize>(moovSize));
  if (!file) return "cannot read the moov box";
  // Takes the header to be 8 bytes. A moov with a 64-bit length is refused below, because the
  // upper half of that length, 0 here, reads as a child's size.
  Bytes moovPayload = slice(moov, 8, moov.size() - 8);
  auto boxes = children(moovPayload);
  if (!boxes) return "the moov box is malformed";

  std::uint32_t movieTimescale = 0;
  std::uint32_t nextTrackId = 0;
  std::size_t nextTrackIdAt = 0;
  std::optional<std::size_t> headerAt;
  for (const auto& child : *boxes) {
    // 32 bytes are enough for the timescale in either version: in version 1 it ends at 12 + 16 +
    // 4.
    if (child.type != "mvhd" || child.size < 32) continue;
    bool version1 = moovPayload[child.offset + 8] == 1;
    std::size_t timescaleAt = child.offset + 12 + (version1 ? 16 : 8);
    movieTimescale = get32(moovPayload, timescaleAt);
    // The next track id is the header's last field, so counting from the end works for both
    // versions.
    nextTrackIdAt = child.offset + child.size - 4;
    nextTrackId = get32(moovPayload, nextTrackIdAt);
    headerAt = child.offset;
  }
  if (movieTimescale == 0 || nextTrackId == 0) return "the movie has no movie header";

  // The text samples go into an mdat of their own at the end of the file.
  vnbase::ByteWriter mdat;
  const std::size_t mdatAt = vnbase::beginBox(mdat, "mdat");
  for (const auto& sample : track.samples) mdat.append(sample.bytes);
  vnbase::endBox(mdat, mdatAt);
  // The samples start behind the mdat's 8-byte header: in a file of 1000 bytes, at 1008. This
  // holds only while the mdat is the first thing appended.
  const std::uint64_t chunkOffset = fileSize + 8;

  vnbase::ByteWriter newMoov;
  bool videoFound = false;
  std::string problem;
  const std::size_t moovAt = vnbase::beginBox(newMoov, "moov");
  for (const auto& child : *boxes) {
    const std::size_t start = newMoov.size();
    const Bytes whole = slice(moovPayload, child.offset, child.size);
    // Only the header the next track id was read from is patched: a moov may hold another mvhd.
    if (child.type == "mvhd" && child.offset == headerAt) {
      newMoov.append(whole);
      // The text track takes nextTrackId, so the header must move on to the following one. The
      // position is translated from the old payload to the copy in newMoov.
      newMoov.patchBigEndian(start + nextTrackIdAt - child.offset, nextTrackId + 1, 4);
    } else if (child.type == "trak" && !videoFound && handlerType(slice(whole, 8, whole.size() - 8)) == "vide") {
      videoFound = true;
      const Bytes trakPayload = slice(whole, 8, whole.size() - 8);
      if (trackIdOf(trakPayload) == 0) problem = "the video track has no track header";
      // The trak is opened anew rather than copied whole, so that its size also covers the tref
      // added behind its old children.
      const std::size_t trakAt = vnbase::beginBox(newMoov, "trak");
      newMoov.append(trakPayload);
      const std::size_t trefAt = vnbase::beginBox(newMoov, "tref");
      const std::size_t chapAt = vnbase::beginBox(newMoov, "chap");
      newMoov.bigEndian32(nextTrackId);
      vnbase::endBox(newMoov, chapAt);
      vnbase::endBox(newMoov, trefAt);
      vnbase::endBox(newMoov, trakAt);
    } else {
      newMoov.append(whole);
    }
  }
  textTrak(newMoov, track, nextTrackId, movieTimescale, chunkOffset);
  vnbase::endBox(newMoov, moovAt);
  if (!problem.empty()) return problem;
  if (!videoFound) return "the movie has no video track";

  // The mdat goes first, as chunkOffset assumes. The old moov is still intact if either write
  // fails.
  file.seekp(static_cast<std::streamoff>(fileSize));
  file.write(reinterpret_cast<const char*>(mdat.bytes().data()), static_cast<std::streamsize>(mdat.size()));
  file.write(reinterpret_cast<const char*>(newMoov.bytes().data()), static_cast<std::streamsize>(newMoov.size()));
  file.flush();
  if (!file) return "cannot append the chapter track";
  // Only once the new moov is complete does the old one step aside.
  file.seekp(static_cast<std::streamoff>(*moovOffset + 4));
  file.write("free", 4);
  file.flush();
  if (!file) return "cannot retire the old moov box";
  return {};
}

}  // namespace vnp::av
