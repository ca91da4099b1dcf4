#include "platform/linux/vtavcodec/MovieBoxes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <string_view>

#include "vnbase/bytes/ByteReader.h"

namespace vnp::av {

namespace {

// Reads `count` sets, each behind its 16-bit length.
void readSets(vnbase::ByteReader& reader, std::size_t count, std::vector<std::vector<std::uint8_t>>& sets) {
  for (std::size_t i = 0; i < count; ++i) {
    const auto set = reader.take(reader.bigEndian16());
    sets.emplace_back(set.begin(), set.end());
  }
}

// A movie's bytes around its box headers, read a large chunk at a time: a run of small boxes is
// read once, and a header past the chunk starts the next one.
class Chunks {
 public:
  static constexpr std::size_t kSize = 64u << 10;

  Chunks(std::istream& file, std::uint64_t size) : file_(file), size_(size) {}

  // Up to `count` bytes at `offset` (less where the file ends), at `offset - start()` in bytes().
  void hold(std::uint64_t offset, std::size_t count) {
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
    if (offset >= start_ && offset - start_ + count <= bytes_.size()) return;
    bytes_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kSize, size_ - offset)));
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(offset));
    file_.read(reinterpret_cast<char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
    // A file that shrank since its size was taken ends the chunk early.
    bytes_.resize(static_cast<std::size_t>(std::max<std::streamsize>(file_.gcount(), 0)));
    file_.clear();
    start_ = offset;
  }
  std::span<const std::uint8_t> bytes() const { return bytes_; }
  std::uint64_t start() const { return start_; }

 private:
  std::istream& file_;
  std::uint64_t size_;
  std::vector<std::uint8_t> bytes_;
  std::uint64_t start_ = 0;
};

}  // namespace

std::optional<ParameterSets> avcCParameterSets(std::span<const std::uint8_t> record) {
  try {
    vnbase::ByteReader reader(record);
    if (reader.u8() != 1) return std::nullopt;
    reader.skip(3);  // profile, its compatibility and level
    ParameterSets result;
    result.nalLength = (reader.u8() & 3) + 1;
    readSets(reader, reader.u8() & 0x1F, result.sets);
    readSets(reader, reader.u8(), result.sets);
    return result;
  } catch (const vnbase::UnreadableBytes&) {
    return std::nullopt;
  }
}

std::optional<ParameterSets> hvcCParameterSets(std::span<const std::uint8_t> record) {
  try {
    vnbase::ByteReader reader(record);
    if (reader.u8() != 1) return std::nullopt;
    reader.skip(20);  // profile, tier, level and the stream's constraints
    ParameterSets result;
    result.nalLength = (reader.u8() & 3) + 1;
    const std::size_t arrays = reader.u8();
    for (std::size_t i = 0; i < arrays; ++i) {
      reader.skip(1);  // the sets' type
      readSets(reader, reader.bigEndian16(), result.sets);
    }
    return result;
  } catch (const vnbase::UnreadableBytes&) {
    return std::nullopt;
  }
}

std::uint64_t topLevelBoxBudget(std::uint64_t size) { return 4096 + size / 1024; }

BoxesProblem walkTopLevelBoxes(std::istream& file, std::uint64_t size,
                               const std::function<void(const TopLevelBox&)>& visit) {
  Chunks chunks(file, size);
  const std::uint64_t budget = topLevelBoxBudget(size);
  std::uint64_t boxes = 0;
  std::uint64_t offset = 0;
  while (offset < size) {
    if (++boxes > budget) {
      return {"The movie holds more than " + std::to_string(budget) + " top-level boxes.", true};
    }
    if (size - offset < 8) return {"The movie is cut short inside a box header."};
    chunks.hold(offset, 16);
    vnbase::ByteReader reader(chunks.bytes(), static_cast<std::size_t>(offset - chunks.start()));
    std::string type;
    std::uint64_t length = 0;
    std::uint64_t header = 8;
    try {
      length = reader.bigEndian32();
      const auto name = reader.take(4);
      type.assign(name.begin(), name.end());
      if (length == 1) {
        if (size - offset < 16) return {"The movie is cut short inside its " + type + " box."};
        length = reader.bigEndian64();
        header = 16;
      } else if (length == 0) {
        length = size - offset;  // to the end of the file
      }
    } catch (const vnbase::UnreadableBytes&) {
      return {"The movie is cut short inside a box header."};
    }
    // A box holds at least its own header: a shorter one would start the next box inside it.
    if (length < header) return {"The movie's " + type + " box is malformed."};
    if (length > size - offset) return {"The movie is cut short inside its " + type + " box."};
    visit(TopLevelBox{offset, length, std::move(type)});
    offset += length;
  }
  return {};
}

namespace {

// The boxes the demuxer reads the children of wherever it meets them, whatever their parent.
bool isContainer(std::string_view type) {
  static constexpr std::string_view kContainers[] = {"moov", "trak", "mdia", "minf", "stbl", "dinf", "edts",
                                                     "udta", "mvex", "moof", "traf", "tref", "tapt", "sinf",
                                                     "schi", "ilst", "wave", "clip", "matt", "mfra"};
  return std::find(std::begin(kContainers), std::end(kContainers), type) != std::end(kContainers);
}

// Deeper than any movie is written; a walk that goes on would only spend the box budget slower.
constexpr std::size_t kMaxDepth = 24;

// Walks every box the demuxer will read, from the top, each once (a sample entry's boxes once for
// each place the demuxer may take them to start), against one budget of boxes for the file. Each
// box whose count the demuxer makes room for before it reads the entries is held to the entries
// its bytes hold; samples claimed without bytes of their own are held, all together, to the bytes
// of media data, a byte at least a sample.
class BoxTree {
 public:
  BoxTree(std::istream& file, std::uint64_t size)
      : chunks_(file, size), size_(size), budget_(topLevelBoxBudget(size)) {}

  BoxesProblem walk() {
    regions_.push_back({0, size_, Region::top, 0, false});
    while (!regions_.empty()) {
      Region& region = regions_.back();
      const bool top = region.kind == Region::top;
      if (region.next >= region.end || (!top && region.end - region.next < 8)) {
        if (region.track) endTrack();
        regions_.pop_back();
        continue;
      }
      const std::uint64_t offset = region.next;
      std::string type;
      std::uint64_t length = 0;
      std::uint64_t header = 8;
      if (top) {
        // The demuxer stops at a header it cannot read, having made room for what came before.
        if (BoxesProblem problem = topLevelHeader(offset, type, length, header); !problem.text.empty()) {
          cut_ = std::move(problem);
          break;
        }
      } else if (!nestedHeader(offset, region.end, type, length, header)) {
        // The demuxer stops reading a container at a child that cannot be one.
        region.next = region.end;
        continue;
      }
      region.next = offset + length;
      if (++boxes_ > budget_) return {"The movie holds more than " + std::to_string(budget_) + " boxes.", true};
      if (BoxesProblem problem = visit(region.kind, region.depth, type, offset, offset + header, offset + length);
          !problem.text.empty()) {
        return problem;
      }
    }
    claim(loose_);
    // A sample is a byte of media data at least, wherever its bytes are said to be.
    if (claimed_ > mediaBytes_) {
      return {"The movie claims " + std::to_string(claimed_) + " samples, more than its " +
                  std::to_string(mediaBytes_) + " bytes of media data hold.",
              true};
    }
    if (sampleBytes_ > mediaBytes_) {
      return {"The movie's samples claim " + std::to_string(sampleBytes_) + " bytes, more than its " +
                  std::to_string(mediaBytes_) + " bytes of media data hold.",
              true};
    }
    return cut_;
  }

 private:
  struct Region {
    std::uint64_t next;
    std::uint64_t end;
    enum Kind { top, boxes, sampleEntries } kind;
    std::size_t depth;
    bool track;
  };
  // What a track's sample table says of its samples: the demuxer makes an index entry for each
  // sample stsz counts, and, for some sound, one for each run of samples its chunks hold.
  struct Track {
    std::uint64_t sizedSamples = 0;
    // The bytes its samples are said to hold, all of which the demuxer may read (a chapter's text
    // is read whole as the movie opens), wherever they are said to be.
    std::uint64_t sampleBytes = 0;
    std::uint64_t chunks = 0;
    // The runs of chunks of stsc: the samples of those ended, where the last starts and how many
    // samples a chunk of it holds; and, for runs out of order, which the demuxer mends in its own
    // way, the most samples of any chunk.
    std::uint64_t samplesOfEndedRuns = 0;
    std::uint64_t lastRun = 1;
    std::uint64_t lastRunSamples = 0;
    std::uint64_t mostSamplesAChunk = 0;
    bool runsInOrder = true;
    // The demuxer copies the index entries an edit covers for each edit, all of them at most.
    std::uint64_t edits = 0;
  };

  BoxesProblem topLevelHeader(std::uint64_t offset, std::string& type, std::uint64_t& length, std::uint64_t& header) {
    if (size_ - offset < 8) return {"The movie is cut short inside a box header."};
    const Fields head = fields(offset);
    length = field(head, 0, 4);
    type.assign(head.begin() + 4, head.begin() + 8);
    if (length == 1) {
      if (size_ - offset < 16) return {"The movie is cut short inside its " + type + " box."};
      length = field(head, 8, 8);
      header = 16;
    } else if (length == 0) {
      length = size_ - offset;  // to the end of the file
    }
    // A box holds at least its own header: a shorter one would start the next box inside it.
    if (length < header) return {"The movie's " + type + " box is malformed."};
    // The demuxer reads a box cut short as far as the file goes: so does the walk, and tells it.
    if (length > size_ - offset) {
      if (cut_.text.empty()) cut_ = {"The movie is cut short inside its " + type + " box."};
      length = size_ - offset;
    }
    return {};
  }

  // A child as the demuxer reads one: its length cut to its parent's end.
  bool nestedHeader(std::uint64_t offset, std::uint64_t end, std::string& type, std::uint64_t& length,
                    std::uint64_t& header) {
    const Fields head = fields(offset);
    length = field(head, 0, 4);
    type.assign(head.begin() + 4, head.begin() + 8);
    if (length == 1) {
      if (end - offset < 16) return false;
      length = field(head, 8, 8);
      header = 16;
    } else if (length == 0) {
      length = end - offset;
    }
    if (length < header) return false;
    length = std::min(length, end - offset);
    return true;
  }

  BoxesProblem visit(Region::Kind parent, std::size_t depth, const std::string& type, std::uint64_t offset,
                     std::uint64_t payload, std::uint64_t end) {
    if (parent == Region::top && type == "mdat") mediaBytes_ += end - payload;
    // The demuxer inflates a compressed movie box and reads what comes out, which no walk of the
    // file's own bytes can hold to them.
    if (type == "cmov") return {"The movie's boxes are compressed, which the reader does not read.", true};
    if (BoxesProblem problem = checkCounts(type, payload, end); !problem.text.empty()) return problem;
    const auto enter = [&](std::uint64_t start, Region::Kind kind, bool track = false) -> BoxesProblem {
      if (depth + 1 > kMaxDepth) {
        return {"The movie's boxes nest deeper than " + std::to_string(kMaxDepth) + " levels.", true};
      }
      if (track) tracks_.emplace_back();
      regions_.push_back({start, end, kind, depth + 1, track});
      return {};
    };
    if (parent == Region::sampleEntries) {
      // The boxes after a sample entry's fields, where the demuxer may take them to start: after
      // the fields of a picture (and its palette), of each version of a sound, or of neither.
      const Fields picture = fields(offset + 82);
      std::vector<std::uint64_t> starts = {offset + 16, offset + 36, offset + 52, offset + 72, offset + 86};
      const auto depthBits = field(picture, 0, 2) & 0x3F;
      if ((depthBits == 1 || depthBits == 2 || depthBits == 4 || depthBits == 8) && field(picture, 2, 2) == 0) {
        const auto first = field(picture, 4, 4);
        const auto last = field(picture, 10, 2);
        starts.push_back(offset + 94 + (first <= 255 && last <= 255 && last >= first ? (last - first + 1) * 8 : 0));
      }
      for (const std::uint64_t start : starts) {
        if (start >= end) continue;
        if (BoxesProblem problem = enter(start, Region::boxes); !problem.text.empty()) return problem;
      }
      return {};
    }
    if (type == "stsd") return enter(payload + 8, Region::sampleEntries);
    if (type == "meta") {
      // The demuxer looks for the handler a word at a time and takes the children to start at it.
      for (std::uint64_t at = payload; end - at > 8 && at + 4 <= size_; at += 4) {
        if (BoxesProblem problem = examine(4); !problem.text.empty()) return problem;
        chunks_.hold(at, 4);
        if (std::string_view(reinterpret_cast<const char*>(chunks_.bytes().data()) + (at - chunks_.start()), 4) ==
            "hdlr") {
          return enter(at - 4, Region::boxes);
        }
      }
      return {};
    }
    if (isContainer(type)) return enter(payload, Region::boxes, type == "trak");
    return {};
  }

  // The bytes from `offset`, as the demuxer reads them: on past the box, and naught past the file.
  using Fields = std::array<std::uint8_t, 32>;
  Fields fields(std::uint64_t offset) {
    Fields bytes{};
    if (offset >= size_) return bytes;
    chunks_.hold(offset, bytes.size());
    const auto held = chunks_.bytes().subspan(static_cast<std::size_t>(offset - chunks_.start()));
    std::copy_n(held.begin(), std::min(held.size(), bytes.size()), bytes.begin());
    return bytes;
  }
  static std::uint64_t field(const Fields& bytes, std::size_t at, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = at; i < at + count; ++i) value = (value << 8) | bytes[i];
    return value;
  }

  BoxesProblem checkCounts(const std::string& type, std::uint64_t payload, std::uint64_t end) {
    const Fields head = fields(payload);
    const auto version = head[0];
    const auto flags = field(head, 1, 3);
    // `count` entries of `each` bytes from `at` (past the full box's version and flags).
    const auto entries = [&](std::uint64_t count, std::uint64_t each, std::uint64_t at) -> BoxesProblem {
      const std::uint64_t room = payload + at < end ? end - payload - at : 0;
      if (count * each <= room) return {};
      return {"The movie's " + type + " box claims " + std::to_string(count) + " entries, more than its " +
                  std::to_string(room) + " bytes hold.",
              true};
    };
    Track& track = tracks_.empty() ? loose_ : tracks_.back();
    if (type == "stco" || type == "co64") {
      track.chunks = field(head, 4, 4);
      return entries(track.chunks, type == "co64" ? 8 : 4, 8);
    }
    if (type == "stss" || type == "stps") return entries(field(head, 4, 4), 4, 8);
    if (type == "stts" || type == "ctts") return entries(field(head, 4, 4), 8, 8);
    if (type == "elst") {
      const std::uint64_t count = field(head, 4, 4);
      track.edits = std::max(track.edits, count);
      return entries(count, version == 1 ? 20 : 12, 8);
    }
    if (type == "keys") return entries(field(head, 4, 4), 8, 8);
    if (type == "sgpd") return entries(field(head, version == 0 ? 8 : 12, 4), 1, version == 0 ? 12 : 16);
    if (type == "sbgp") return entries(field(head, version == 1 ? 12 : 8, 4), 8, version == 1 ? 16 : 12);
    if (type == "stsz") {
      const std::uint64_t each = field(head, 4, 4);
      const std::uint64_t count = field(head, 8, 4);
      if (each != 0) {
        track.sizedSamples = std::max(track.sizedSamples, count);
        track.sampleBytes = std::max(track.sampleBytes, product(each, count));
        return {};
      }
      if (BoxesProblem problem = entries(count, 4, 12); !problem.text.empty()) return problem;
      return addSizes(track, payload + 12, count, 32);
    }
    if (type == "stz2") {
      const std::uint64_t bits = std::max<std::uint64_t>(head[7], 1);
      const std::uint64_t count = field(head, 8, 4);
      if (BoxesProblem problem = entries((count * bits + 7) / 8, 1, 12); !problem.text.empty()) return problem;
      return addSizes(track, payload + 12, count, bits);
    }
    if (type == "stsc") {
      const std::uint64_t count = field(head, 4, 4);
      if (BoxesProblem problem = entries(count, 12, 8); !problem.text.empty()) return problem;
      track = Track{.sizedSamples = track.sizedSamples,
                    .sampleBytes = track.sampleBytes,
                    .chunks = track.chunks,
                    .edits = track.edits};
      std::uint64_t previous = 0;
      for (std::uint64_t at = payload + 8; at < payload + 8 + count * 12; at += 12) {
        if (BoxesProblem problem = examine(12); !problem.text.empty()) return problem;
        const Fields entry = fields(at);
        const std::uint64_t first = field(entry, 0, 4);
        const std::uint64_t samples = field(entry, 4, 4);
        if (first <= previous || samples == 0 || field(entry, 8, 4) == 0) track.runsInOrder = false;
        // The first run holds the chunks before it too.
        if (previous != 0) {
          track.samplesOfEndedRuns =
              sum(track.samplesOfEndedRuns, product(first - track.lastRun, track.lastRunSamples));
          track.lastRun = first;
        }
        track.lastRunSamples = samples;
        track.mostSamplesAChunk = std::max(track.mostSamplesAChunk, samples);
        previous = std::max<std::uint64_t>(first, 1);
      }
      return {};
    }
    if (type == "tfra") {
      const auto sizes = field(head, 8, 4);
      const std::uint64_t each = (version == 1 ? 16 : 8) + ((sizes >> 4) & 3) + ((sizes >> 2) & 3) + (sizes & 3) + 3;
      return entries(field(head, 12, 4), each, 16);
    }
    if (type == "trun") {
      const std::uint64_t count = field(head, 4, 4);
      const std::uint64_t each = 4 * static_cast<std::uint64_t>(std::popcount(flags & 0xF00));
      const std::uint64_t at = 8 + ((flags & 1) != 0 ? 4 : 0) + ((flags & 4) != 0 ? 4 : 0);
      if (each > 0) return entries(count, each, at);
      claim(count);
      return {};
    }
    if (type == "saio") {
      const std::uint64_t at = (flags & 1) != 0 ? 12 : 4;
      return entries(field(head, at, 4), version == 0 ? 4 : 8, at + 4);
    }
    if (type == "saiz") {
      const std::uint64_t at = (flags & 1) != 0 ? 12 : 4;
      if (head[at] != 0) return {};
      return entries(field(head, at + 1, 4), 1, at + 5);
    }
    if (type == "senc") {
      const std::uint64_t count = field(head, 4, 4);
      if ((flags & 2) != 0) return entries(count, 2, 8);
      claim(count);
      return {};
    }
    if (type == "sidx") {
      const std::uint64_t at = version == 0 ? 22 : 30;
      return entries(field(head, at, 2), 12, at + 2);
    }
    return {};
  }

  // The sizes of `count` samples of `bits` each from `at`, which the demuxer reads as 4, 8, 16 or
  // 32 bits.
  BoxesProblem addSizes(Track& track, std::uint64_t at, std::uint64_t count, std::uint64_t bits) {
    if (bits != 4 && bits != 8 && bits != 16 && bits != 32) return {};
    if (BoxesProblem problem = examine((count * bits + 7) / 8); !problem.text.empty()) return problem;
    const std::uint64_t held = std::tuple_size_v<Fields> * 8 / bits;
    std::uint64_t total = 0;
    for (std::uint64_t first = 0; first < count; first += held) {
      const Fields bytes = fields(at + first * bits / 8);
      for (std::uint64_t i = 0; i < held && first + i < count; ++i) {
        const std::uint64_t bit = i * bits;
        total =
            sum(total, bits == 4 ? (bytes[bit / 8] >> (bit % 8 == 0 ? 4 : 0)) & 0xF : field(bytes, bit / 8, bits / 8));
      }
    }
    track.sampleBytes = std::max(track.sampleBytes, total);
    return {};
  }

  // Bytes the walk reads beyond the headers, of boxes that the sample entries' several starts may
  // reach more than once: a few times the file at most.
  BoxesProblem examine(std::uint64_t bytes) {
    examined_ += bytes;
    if (examined_ <= 4 * size_ + 4096) return {};
    return {"The movie's boxes overlap more than its size allows.", true};
  }
  static std::uint64_t sum(std::uint64_t left, std::uint64_t right) {
    return right > UINT64_MAX - left ? UINT64_MAX : left + right;
  }
  static std::uint64_t product(std::uint64_t left, std::uint64_t right) {
    return left != 0 && right > UINT64_MAX / left ? UINT64_MAX : left * right;
  }
  void claim(std::uint64_t samples) { claimed_ = sum(claimed_, samples); }
  void claim(const Track& track) {
    const std::uint64_t chunked =
        !track.runsInOrder ? product(track.chunks, std::max<std::uint64_t>(track.mostSamplesAChunk, 1))
        : track.chunks >= track.lastRun
            ? sum(track.samplesOfEndedRuns, product(track.chunks - track.lastRun + 1, track.lastRunSamples))
            : track.samplesOfEndedRuns;
    claim(product(std::max(track.sizedSamples, chunked), std::max<std::uint64_t>(track.edits, 1)));
    sampleBytes_ = sum(sampleBytes_, track.sampleBytes);
  }
  void endTrack() {
    claim(tracks_.back());
    tracks_.pop_back();
  }

  Chunks chunks_;
  BoxesProblem cut_;
  std::uint64_t size_;
  std::uint64_t budget_;
  std::uint64_t boxes_ = 0;
  std::uint64_t mediaBytes_ = 0;
  std::uint64_t claimed_ = 0;
  std::uint64_t sampleBytes_ = 0;
  std::uint64_t examined_ = 0;
  std::vector<Region> regions_;
  std::vector<Track> tracks_;
  Track loose_;
};

}  // namespace

BoxesProblem boxProblem(std::istream& file, std::uint64_t size) { return BoxTree(file, size).walk(); }

}  // namespace vnp::av
