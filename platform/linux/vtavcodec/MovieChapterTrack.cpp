#include "MovieChapterTrack.h"

#include <cstdio>
#include <fstream>
#include <optional>

namespace vnp::av {

namespace {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}
void put32(Bytes& out, std::uint32_t value) {
  put16(out, value >> 16);
  put16(out, value & 0xFFFF);
}
void put64(Bytes& out, std::uint64_t value) {
  put32(out, static_cast<std::uint32_t>(value >> 32));
  put32(out, static_cast<std::uint32_t>(value));
}
void putType(Bytes& out, const char* type) { out.insert(out.end(), type, type + 4); }

std::uint32_t get32(const Bytes& bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) | (std::uint32_t{bytes[at + 2]} << 8) |
         bytes[at + 3];
}

Bytes box(const char* type, const Bytes& payload) {
  Bytes out;
  put32(out, static_cast<std::uint32_t>(payload.size() + 8));
  putType(out, type);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes fullBox(const char* type, std::uint32_t versionAndFlags, const Bytes& payload) {
  Bytes body;
  put32(body, versionAndFlags);
  body.insert(body.end(), payload.begin(), payload.end());
  return box(type, body);
}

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

const Bytes kIdentityMatrix = [] {
  Bytes m;
  for (std::uint32_t v : {0x00010000u, 0u, 0u, 0u, 0x00010000u, 0u, 0u, 0u, 0x40000000u}) put32(m, v);
  return m;
}();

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
      if (hdlr.type == "hdlr" && hdlr.size >= 20) {
        return std::string(mdiaPayload.begin() + hdlr.offset + 16, mdiaPayload.begin() + hdlr.offset + 20);
      }
    }
  }
  return {};
}

std::uint16_t packedLanguage(const std::string& code) {
  if (code.size() != 3) return 0x55C4;
  return static_cast<std::uint16_t>(((code[0] - 0x60) << 10) | ((code[1] - 0x60) << 5) | (code[2] - 0x60));
}

Bytes textTrak(const TextTrack& track, std::uint32_t trackId, std::uint32_t movieTimescale, std::uint64_t chunkOffset) {
  std::uint64_t mediaDuration = static_cast<std::uint64_t>(track.startTime);
  // The media holds the samples only; the edit list adds the leading gap.
  std::uint64_t samplesDuration = 0;
  for (const auto& sample : track.samples) samplesDuration += static_cast<std::uint64_t>(sample.duration);
  for (const auto& sample : track.samples) mediaDuration += static_cast<std::uint64_t>(sample.duration);
  std::uint64_t movieDuration = mediaDuration * movieTimescale / static_cast<std::uint64_t>(track.timescale);

  Bytes tkhd;
  put32(tkhd, 0);
  put32(tkhd, 0);
  put32(tkhd, trackId);
  put32(tkhd, 0);
  put32(tkhd, static_cast<std::uint32_t>(movieDuration));
  put64(tkhd, 0);
  put16(tkhd, 0);  // layer
  put16(tkhd, 0);  // alternate group
  put16(tkhd, 0);  // volume
  put16(tkhd, 0);
  tkhd.insert(tkhd.end(), kIdentityMatrix.begin(), kIdentityMatrix.end());
  put32(tkhd, 0);
  put32(tkhd, 0);

  Bytes mdhd;
  put32(mdhd, 0);
  put32(mdhd, 0);
  put32(mdhd, static_cast<std::uint32_t>(track.timescale));
  put32(mdhd, static_cast<std::uint32_t>(samplesDuration));
  put16(mdhd, packedLanguage(track.language));
  put16(mdhd, 0);

  Bytes hdlr;
  put32(hdlr, 0);
  putType(hdlr, "text");
  hdlr.insert(hdlr.end(), 12, 0);
  hdlr.push_back(0);  // empty name, as a counted or a terminated string

  Bytes dref;
  put32(dref, 1);
  Bytes dinf = box("dinf", fullBox("dref", 0, [&] {
                     Bytes entries = dref;
                     Bytes url = fullBox("url ", 1, {});
                     entries.insert(entries.end(), url.begin(), url.end());
                     return entries;
                   }()));

  Bytes stsd;
  put32(stsd, 1);
  stsd.insert(stsd.end(), track.sampleDescription.begin(), track.sampleDescription.end());

  Bytes stts;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
  for (const auto& sample : track.samples) {
    auto duration = static_cast<std::uint32_t>(sample.duration);
    if (!runs.empty() && runs.back().second == duration) {
      ++runs.back().first;
    } else {
      runs.emplace_back(1, duration);
    }
  }
  put32(stts, static_cast<std::uint32_t>(runs.size()));
  for (auto [count, delta] : runs) {
    put32(stts, count);
    put32(stts, delta);
  }
  Bytes stsc;
  put32(stsc, 1);
  put32(stsc, 1);
  put32(stsc, static_cast<std::uint32_t>(track.samples.size()));
  put32(stsc, 1);
  Bytes stsz;
  put32(stsz, 0);
  put32(stsz, static_cast<std::uint32_t>(track.samples.size()));
  for (const auto& sample : track.samples) put32(stsz, static_cast<std::uint32_t>(sample.bytes.size()));
  Bytes chunks;
  put32(chunks, 1);
  bool wide = chunkOffset > 0xFFFFFFFFull;
  if (wide) {
    put64(chunks, chunkOffset);
  } else {
    put32(chunks, static_cast<std::uint32_t>(chunkOffset));
  }

  Bytes stbl;
  for (const Bytes& part : {fullBox("stsd", 0, stsd), fullBox("stts", 0, stts), fullBox("stsc", 0, stsc),
                            fullBox("stsz", 0, stsz), fullBox(wide ? "co64" : "stco", 0, chunks)}) {
    stbl.insert(stbl.end(), part.begin(), part.end());
  }
  Bytes minf;
  for (const Bytes& part : {fullBox("nmhd", 0, {}), dinf, box("stbl", stbl)}) {
    minf.insert(minf.end(), part.begin(), part.end());
  }
  Bytes mdia;
  for (const Bytes& part : {fullBox("mdhd", 0, mdhd), fullBox("hdlr", 0, hdlr), box("minf", minf)}) {
    mdia.insert(mdia.end(), part.begin(), part.end());
  }
  Bytes trak = fullBox("tkhd", 0, tkhd);
  if (track.startTime > 0) {
    // An empty edit places the first chapter at its time rather than at zero.
    auto toMovie = [&](std::uint64_t ticks) {
      return static_cast<std::uint32_t>(ticks * movieTimescale / static_cast<std::uint64_t>(track.timescale));
    };
    auto start = static_cast<std::uint64_t>(track.startTime);
    Bytes elst;
    put32(elst, 2);
    put32(elst, toMovie(start));
    put32(elst, 0xFFFFFFFFu);
    put32(elst, 0x00010000u);
    put32(elst, toMovie(mediaDuration - start));
    put32(elst, 0);
    put32(elst, 0x00010000u);
    Bytes edts = box("edts", fullBox("elst", 0, elst));
    trak.insert(trak.end(), edts.begin(), edts.end());
  }
  Bytes media = box("mdia", mdia);
  trak.insert(trak.end(), media.begin(), media.end());
  return box("trak", trak);
}

std::uint32_t trackIdOf(const Bytes& trakPayload) {
  auto boxes = children(trakPayload);
  if (!boxes) return 0;
  for (const auto& child : *boxes) {
    if (child.type != "tkhd" || child.size < 32) continue;
    bool version1 = trakPayload[child.offset + 8] == 1;
    std::size_t at = child.offset + 12 + (version1 ? 16 : 8);
    if (at + 4 > child.offset + child.size) return 0;
    return get32(trakPayload, at);
  }
  return 0;
}

}  // namespace

std::string appendChapterTrack(const std::string& path, const TextTrack& track) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  if (!file) return "cannot open the movie";
  file.seekg(0, std::ios::end);
  const std::uint64_t fileSize = static_cast<std::uint64_t>(file.tellg());

  // Find the top-level moov.
  std::optional<std::uint64_t> moovOffset;
  std::uint64_t moovSize = 0;
  std::uint64_t offset = 0;
  while (offset + 8 <= fileSize) {
    Bytes header(16, 0);
    file.seekg(static_cast<std::streamoff>(offset));
    file.read(reinterpret_cast<char*>(header.data()), 16);
    file.clear();
    std::uint64_t size = get32(header, 0);
    std::string type(header.begin() + 4, header.begin() + 8);
    if (size == 1) size = (std::uint64_t{get32(header, 8)} << 32) | get32(header, 12);
    if (size == 0) size = fileSize - offset;
    if (size < 8 || size > fileSize - offset) return "the movie's boxes are malformed";
    if (type == "moov") {
      moovOffset = offset;
      moovSize = size;
    }
    offset += size;
  }
  if (!moovOffset || moovSize > (64u << 20)) return "the movie has no usable moov box";

  Bytes moov(moovSize);
  file.seekg(static_cast<std::streamoff>(*moovOffset));
  file.read(reinterpret_cast<char*>(moov.data()), static_cast<std::streamsize>(moovSize));
  if (!file) return "cannot read the moov box";
  Bytes moovPayload = slice(moov, 8, moov.size() - 8);
  auto boxes = children(moovPayload);
  if (!boxes) return "the moov box is malformed";

  std::uint32_t movieTimescale = 0;
  std::uint32_t nextTrackId = 0;
  std::size_t nextTrackIdAt = 0;
  for (const auto& child : *boxes) {
    if (child.type != "mvhd" || child.size < 32) continue;
    bool version1 = moovPayload[child.offset + 8] == 1;
    std::size_t timescaleAt = child.offset + 12 + (version1 ? 16 : 8);
    movieTimescale = get32(moovPayload, timescaleAt);
    nextTrackIdAt = child.offset + child.size - 4;
    nextTrackId = get32(moovPayload, nextTrackIdAt);
  }
  if (movieTimescale == 0 || nextTrackId == 0) return "the movie has no movie header";

  // The text samples go into an mdat of their own at the end of the file.
  Bytes samples;
  for (const auto& sample : track.samples) samples.insert(samples.end(), sample.bytes.begin(), sample.bytes.end());
  Bytes mdat;
  put32(mdat, static_cast<std::uint32_t>(samples.size() + 8));
  putType(mdat, "mdat");
  mdat.insert(mdat.end(), samples.begin(), samples.end());
  const std::uint64_t chunkOffset = fileSize + 8;

  Bytes newPayload;
  bool videoFound = false;
  for (const auto& child : *boxes) {
    Bytes whole = slice(moovPayload, child.offset, child.size);
    if (child.type == "mvhd") {
      std::size_t at = nextTrackIdAt - child.offset;
      Bytes next;
      put32(next, nextTrackId + 1);
      std::copy(next.begin(), next.end(), whole.begin() + static_cast<std::ptrdiff_t>(at));
    } else if (child.type == "trak" && !videoFound && handlerType(slice(whole, 8, whole.size() - 8)) == "vide") {
      videoFound = true;
      Bytes chap;
      put32(chap, nextTrackId);
      Bytes tref = box("tref", box("chap", chap));
      Bytes trakPayload = slice(whole, 8, whole.size() - 8);
      if (trackIdOf(trakPayload) == 0) return "the video track has no track header";
      trakPayload.insert(trakPayload.end(), tref.begin(), tref.end());
      whole = box("trak", trakPayload);
    }
    newPayload.insert(newPayload.end(), whole.begin(), whole.end());
  }
  if (!videoFound) return "the movie has no video track";
  Bytes text = textTrak(track, nextTrackId, movieTimescale, chunkOffset);
  newPayload.insert(newPayload.end(), text.begin(), text.end());
  Bytes newMoov = box("moov", newPayload);

  file.seekp(static_cast<std::streamoff>(fileSize));
  file.write(reinterpret_cast<const char*>(mdat.data()), static_cast<std::streamsize>(mdat.size()));
  file.write(reinterpret_cast<const char*>(newMoov.data()), static_cast<std::streamsize>(newMoov.size()));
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
