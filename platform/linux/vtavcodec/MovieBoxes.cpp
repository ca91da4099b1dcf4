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

// A movie's bytes up to `size` (its end, or a box's), read a large chunk at a time: a run of small
// boxes is read once, and a header past the chunk starts the next one.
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

namespace {

// A box's header as read: its type, where its payload starts and where the box ends.
struct Header {
  std::string type;
  std::uint64_t offset = 0;
  std::uint64_t payload = 0;
  std::uint64_t end = 0;
};

// Reads the header of the box at `offset`, which must end by `end` (the file's end at the top
// level, else its parent's).
BoxesProblem readHeader(Chunks& chunks, std::uint64_t offset, std::uint64_t end, bool top, Header& box) {
  if (end - offset < 8) return {"The movie is cut short inside a box header."};
  chunks.hold(offset, 16);
  vnbase::ByteReader reader(chunks.bytes(), static_cast<std::size_t>(offset - chunks.start()));
  std::uint64_t length = 0;
  std::uint64_t header = 8;
  try {
    length = reader.bigEndian32();
    const auto name = reader.take(4);
    box.type.assign(name.begin(), name.end());
    if (length == 1) {
      if (end - offset < 16) return {"The movie is cut short inside its " + box.type + " box."};
      length = reader.bigEndian64();
      header = 16;
    } else if (length == 0) {
      length = end - offset;  // to the end of the file, or of its parent
    }
  } catch (const vnbase::UnreadableBytes&) {
    return {"The movie changed while it was read."};
  }
  // A box holds at least its own header: a shorter one would start the next box inside it.
  if (length < header) return {"The movie's " + box.type + " box is malformed."};
  if (length > end - offset) {
    return {top ? "The movie is cut short inside its " + box.type + " box."
                : "The movie's " + box.type + " box runs past the box that holds it."};
  }
  box.offset = offset;
  box.payload = offset + header;
  box.end = offset + length;
  return {};
}

}  // namespace

BoxesProblem walkTopLevelBoxes(std::istream& file, std::uint64_t size,
                               const std::function<void(const TopLevelBox&)>& visit) {
  Chunks chunks(file, size);
  const std::uint64_t budget = topLevelBoxBudget(size);
  std::uint64_t boxes = 0;
  for (std::uint64_t offset = 0; offset < size;) {
    if (++boxes > budget) {
      return {"The movie holds more than " + std::to_string(budget) + " top-level boxes.", true};
    }
    Header box;
    if (BoxesProblem problem = readHeader(chunks, offset, size, true, box); !problem.text.empty()) return problem;
    visit(TopLevelBox{offset, box.end - offset, std::move(box.type)});
    offset = box.end;
  }
  return {};
}

namespace {

// Why the walk refuses a movie; caught where the walk began.
struct Refusal {
  BoxesProblem problem;
};

[[noreturn]] void refuse(std::string text, bool tooMany = false) { throw Refusal{{std::move(text), tooMany}}; }

// The fields of one box, read in order from its payload through the walk's chunks; a field past
// the box's end refuses the movie.
class Fields {
 public:
  Fields(Chunks& chunks, const Header& box) : chunks_(chunks), box_(box), next_(box.payload) {}

  std::uint64_t number(std::size_t bytes) {
    if (remaining() < bytes) refuse("The movie's " + box_.type + " box is cut short.");
    chunks_.hold(next_, bytes);
    const auto held = chunks_.bytes().subspan(static_cast<std::size_t>(next_ - chunks_.start()));
    if (held.size() < bytes) refuse("The movie changed while it was read.");
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) value = (value << 8) | held[i];
    next_ += bytes;
    return value;
  }
  std::uint32_t u32() { return static_cast<std::uint32_t>(number(4)); }
  std::int32_t s32() { return static_cast<std::int32_t>(u32()); }
  std::uint64_t u64() { return number(8); }
  // A full box's version and flags.
  std::pair<std::uint8_t, std::uint32_t> versionAndFlags() {
    const std::uint32_t word = u32();
    return {static_cast<std::uint8_t>(word >> 24), word & 0xFFFFFF};
  }
  // The rest of the box's bytes.
  std::vector<std::uint8_t> rest() {
    std::vector<std::uint8_t> bytes;
    while (remaining() > 0) {
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(remaining(), Chunks::kSize));
      chunks_.hold(next_, piece);
      const auto held = chunks_.bytes().subspan(static_cast<std::size_t>(next_ - chunks_.start()));
      if (held.size() < piece) refuse("The movie changed while it was read.");
      bytes.insert(bytes.end(), held.begin(), held.begin() + static_cast<std::ptrdiff_t>(piece));
      next_ += piece;
    }
    return bytes;
  }
  void skip(std::uint64_t bytes) {
    if (remaining() < bytes) refuse("The movie's " + box_.type + " box is cut short.");
    next_ += bytes;
  }
  std::uint64_t at() const { return next_; }
  std::uint64_t remaining() const { return box_.end - next_; }

  // `count` entries of `each` bytes follow; a count the box cannot hold refuses the movie before
  // any is read.
  void expect(std::uint64_t count, std::uint64_t each) {
    if (count <= remaining() / each) return;
    refuse("The movie's " + box_.type + " box claims " + std::to_string(count) + " entries, more than its " +
               std::to_string(remaining()) + " bytes hold.",
           true);
  }

 private:
  Chunks& chunks_;
  const Header& box_;
  std::uint64_t next_;
};

// One of a sample table's boxes, read entry by entry beside the others through chunks of its own
// that end where it does: each box of the table is read once, in order, as the samples are.
class TableBox {
 public:
  TableBox(std::istream& file, const Header& box) : chunks_(file, box.end), box_(box), fields_(chunks_, box_) {
    fields_.versionAndFlags();
  }
  TableBox(const TableBox&) = delete;
  TableBox& operator=(const TableBox&) = delete;

  Fields& fields() { return fields_; }

 private:
  Chunks chunks_;
  Header box_;
  Fields fields_;
};

// The samples' sizes from an stsz box (one for all of them, or one each) or an stz2 box.
class SampleSizes {
 public:
  SampleSizes(std::istream& file, const Header& box) : table_(file, box) {
    Fields& fields = table_.fields();
    if (box.type == "stsz") {
      each_ = fields.u32();
      count_ = fields.u32();
      bits_ = 32;
      if (each_ == 0) fields.expect(count_, 4);
      return;
    }
    bits_ = fields.u32() & 0xFF;
    count_ = fields.u32();
    if (bits_ != 4 && bits_ != 8 && bits_ != 16) refuse("The movie's stz2 box is malformed.");
    fields.expect((count_ * bits_ + 7) / 8, 1);
  }

  std::uint64_t count() const { return count_; }
  // The size of every sample, or 0 when each has its own.
  std::uint32_t each() const { return each_; }
  std::uint32_t next() {
    if (each_ != 0) return each_;
    Fields& fields = table_.fields();
    if (bits_ != 4) return static_cast<std::uint32_t>(fields.number(bits_ / 8));
    if (read_++ % 2 == 0) {
      pair_ = static_cast<std::uint8_t>(fields.number(1));
      return pair_ >> 4;
    }
    return pair_ & 0xF;
  }

 private:
  TableBox table_;
  std::uint32_t each_ = 0;
  std::uint64_t count_ = 0;
  std::uint32_t bits_ = 0;
  std::uint64_t read_ = 0;
  std::uint8_t pair_ = 0;
};

// The samples' values from a box of runs (a count of samples, then their value), one sample at a
// time.
class RunValues {
 public:
  RunValues(std::istream& file, const Header& box) : table_(file, box) {
    runs_ = table_.fields().u32();
    table_.fields().expect(runs_, 8);
  }

  // The next sample's value; none past the last run.
  std::optional<std::uint32_t> next() {
    while (left_ == 0) {
      if (runs_ == 0) return std::nullopt;
      --runs_;
      left_ = table_.fields().u32();
      value_ = table_.fields().u32();
    }
    --left_;
    return value_;
  }

 private:
  TableBox table_;
  std::uint64_t runs_ = 0;
  std::uint64_t left_ = 0;
  std::uint32_t value_ = 0;
};

// Which samples are sync samples, by the rising sample numbers of an stss box.
class SyncSamples {
 public:
  SyncSamples(std::istream& file, const Header& box) : table_(file, box) {
    entries_ = table_.fields().u32();
    table_.fields().expect(entries_, 4);
  }

  // Whether the sample of `number` is one, asked of the numbers from 1 up.
  bool has(std::uint64_t number) {
    while (listed_ < number && entries_ > 0) {
      --entries_;
      const std::uint32_t next = table_.fields().u32();
      if (next < listed_) refuse("The movie's stss box is malformed.");
      listed_ = next;
    }
    return listed_ == number;
  }
  // The numbers past the last sample asked of: they must rise too, or a number the table gives
  // after a larger one would go unread.
  void finish() {
    while (entries_ > 0) has(UINT32_MAX + std::uint64_t{1});
  }

 private:
  TableBox table_;
  std::uint64_t entries_ = 0;
  std::uint32_t listed_ = 0;
};

// Where each sample's bytes are: the chunks in order, each holding the samples its run of stsc
// says, one after the other.
class SampleOffsets {
 public:
  SampleOffsets(std::istream& file, const Header& stsc, const Header& offsets)
      : table_(file, offsets), wide_(offsets.type == "co64") {
    TableBox runs(file, stsc);
    const std::uint64_t entries = runs.fields().u32();
    runs.fields().expect(entries, 12);
    for (std::uint64_t i = 0; i < entries; ++i) {
      const Run run{runs.fields().u32(), runs.fields().u32()};
      runs.fields().skip(4);  // sample description
      const std::uint32_t previous = runs_.empty() ? 0 : runs_.back().firstChunk;
      if (run.firstChunk <= previous || (runs_.empty() && run.firstChunk != 1)) {
        refuse("The movie's stsc box is malformed.");
      }
      runs_.push_back(run);
    }
    chunks_ = table_.fields().u32();
    table_.fields().expect(chunks_, wide_ ? 8 : 4);
  }

  // Where the next sample, of `size` bytes, starts; none when the chunks hold no more.
  std::optional<std::uint64_t> next(std::uint32_t size) {
    while (left_ == 0) {
      if (chunk_ == chunks_) return std::nullopt;
      ++chunk_;
      offset_ = table_.fields().number(wide_ ? 8 : 4);
      while (run_ + 1 < runs_.size() && runs_[run_ + 1].firstChunk <= chunk_) ++run_;
      left_ = runs_.empty() ? 0 : runs_[run_].samples;
    }
    --left_;
    const std::uint64_t at = offset_;
    offset_ += size;
    return at;
  }

 private:
  struct Run {
    std::uint32_t firstChunk;
    std::uint32_t samples;
  };
  TableBox table_;
  bool wide_;
  std::vector<Run> runs_;
  std::uint64_t chunks_ = 0;
  std::uint64_t chunk_ = 0;
  std::size_t run_ = 0;
  std::uint64_t left_ = 0;
  std::uint64_t offset_ = 0;
};

// The boxes a movie file may start with: a file that starts otherwise is no movie.
bool opensAMovie(std::string_view type) {
  static constexpr std::string_view kFirst[] = {"ftyp", "styp", "moov", "mdat", "free", "skip", "wide", "pnot", "uuid"};
  return std::find(std::begin(kFirst), std::end(kFirst), type) != std::end(kFirst);
}

// Where a track's boxes are, found in one walk of it; the first of each type counts.
struct TrackBoxes {
  std::optional<Header> tkhd, elst, mdhd, hdlr, stsd, stts, ctts, stss, stsz, stz2, stsc, stco, co64;
};

// The defaults a track's fragments take for what their samples do not say.
struct FragmentDefaults {
  std::uint32_t duration = 0;
  std::uint32_t size = 0;
  std::uint32_t flags = 0;
};

constexpr std::uint32_t kNotSync = 0x10000;  // a fragment sample's flag

// Reads the movie box and then each fragment, as one walk from the top: every box it visits
// counts against one budget of boxes for the file, each table is read once in order, and each
// sample, as it is kept, costs its bytes (those of the smallest NAL unit at least) against the
// bytes the file holds. Samples that follow one another evenly are kept as one run.
class MovieWalk {
 public:
  MovieWalk(std::istream& file, std::uint64_t size, std::uint64_t dataBytes)
      : file_(file), chunks_(file, size), size_(size), dataBytes_(dataBytes), budget_(topLevelBoxBudget(size)) {}

  MovieTable walk() {
    MovieTable table;
    try {
      bool movie = false;
      for (std::uint64_t offset = 0; offset < size_;) {
        const Header box = child(offset, size_, true);
        // Only a top-level moov is the movie box, and only the first.
        if (box.type == "moov" && !movie) {
          movie = true;
          readMovieBox(box);
        } else if (box.type == "moof") {
          if (!movie) refuse("The movie's fragments come before its movie box.");
          if (video_) readFragment(box);
        }
        offset = box.end;
      }
      if (!movie) refuse("Cannot open the movie: the file holds no movie box.");
    } catch (const Refusal& refusal) {
      table.problem = refusal.problem;
      return table;
    }
    table.video = std::move(video_);
    return table;
  }

 private:
  // The header of the box at `offset`, counted against the budget.
  Header child(std::uint64_t offset, std::uint64_t end, bool top = false) {
    if (++boxes_ > budget_) refuse("The movie holds more than " + std::to_string(budget_) + " boxes.", true);
    Header box;
    BoxesProblem problem = readHeader(chunks_, offset, end, top, box);
    if (top && offset == 0 && !opensAMovie(box.type)) refuse("Cannot open the movie: the file is not a movie.");
    if (!problem.text.empty()) throw Refusal{std::move(problem)};
    return box;
  }
  // Visits each child of the box whose children start at `start`; fewer bytes than a header at
  // the end, as some writers leave there, end the children.
  template <class Visit>
  void children(const Header& box, std::uint64_t start, Visit visit) {
    for (std::uint64_t offset = start; offset < box.end && box.end - offset >= 8;) {
      const Header inner = child(offset, box.end);
      visit(inner);
      offset = inner.end;
    }
  }

  // Keeps a sample, its bytes within the file, against the bytes the file holds.
  void keep(const MovieSample& sample) {
    if (sample.offset > size_ || sample.size > size_ - sample.offset) {
      refuse("The movie is cut short inside its media data.");
    }
    // A sample that continues the last run joins it: what a table does not say of each sample
    // costs no entry for each.
    auto& runs = video_->runs;
    const bool joins = !runs.empty() && runs.back().at(runs.back().count) == sample;
    // A sample holds a NAL unit behind its length at least: the smallest sample pays as much. One
    // that starts a run pays for its entry too, so that samples of a few bits of a table each
    // hold no more than some 16 bytes for each byte of the file.
    spend(std::max({std::uint64_t{sample.size}, smallestSample(), joins ? 0 : kRunBytes}));
    if (joins) {
      ++runs.back().count;
    } else {
      runs.push_back({sample});
    }
  }
  // What a sample that starts a run pays at least: its entry is some 40 bytes.
  static constexpr std::uint64_t kRunBytes = 3;
  std::uint64_t smallestSample() const { return static_cast<std::uint64_t>(video_->parameterSets.nalLength) + 1; }
  void spend(std::uint64_t bytes) {
    spent_ += bytes;
    if (spent_ > dataBytes_) refuseClaim();
  }
  // Refuses `count` samples of `each` bytes before any is kept when the file cannot hold them.
  void affordAll(std::uint64_t count, std::uint64_t each) {
    if (count > (dataBytes_ - spent_) / each) refuseClaim();
  }
  [[noreturn]] void refuseClaim() const {
    refuse("The movie's samples claim more bytes than the " + std::to_string(dataBytes_) + " it holds.", true);
  }
  // The times of the track, its edits applied, refused when they overflow.
  std::int64_t decodeTime(std::uint64_t mediaTime) const {
    std::int64_t time = 0;
    if (__builtin_add_overflow(mediaTime, shift_, &time)) refuse("The movie's sample times overflow.");
    return time;
  }
  std::uint64_t later(std::uint64_t time, std::uint64_t duration) const {
    if (time > UINT64_MAX - duration) refuse("The movie's sample times overflow.");
    return time + duration;
  }

  void readMovieBox(const Header& moov) {
    children(moov, moov.payload, [&](const Header& box) {
      if (box.type == "cmov") refuse("The movie's boxes are compressed, which the reader does not read.");
      if (box.type == "mvhd") {
        Fields fields(chunks_, box);
        fields.skip(fields.versionAndFlags().first == 1 ? 16 : 8);  // creation and modification times
        movieTimescale_ = fields.u32();
      } else if (box.type == "trak" && !video_) {
        readTrack(box);
      } else if (box.type == "mvex") {
        children(box, box.payload, [&](const Header& inner) {
          if (inner.type == "trex") trex_.push_back(inner);
        });
      }
    });
    if (!video_) return;
    for (const Header& trex : trex_) {
      Fields fields(chunks_, trex);
      fields.versionAndFlags();
      if (fields.u32() != trackId_) continue;
      fields.u32();  // sample description
      trackDefaults_ = {fields.u32(), fields.u32(), fields.u32()};
      break;
    }
  }

  void readTrack(const Header& trak) {
    TrackBoxes found;
    const auto note = [](std::optional<Header>& slot, const Header& box) {
      if (!slot) slot = box;
    };
    children(trak, trak.payload, [&](const Header& box) {
      if (box.type == "tkhd") note(found.tkhd, box);
      if (box.type == "edts") {
        children(box, box.payload, [&](const Header& inner) {
          if (inner.type == "elst") note(found.elst, inner);
        });
      }
      if (box.type != "mdia") return;
      children(box, box.payload, [&](const Header& inner) {
        if (inner.type == "mdhd") note(found.mdhd, inner);
        if (inner.type == "hdlr") note(found.hdlr, inner);
        if (inner.type != "minf") return;
        children(inner, inner.payload, [&](const Header& stbl) {
          if (stbl.type != "stbl") return;
          children(stbl, stbl.payload, [&](const Header& table) {
            std::optional<Header>* slot = table.type == "stsd"   ? &found.stsd
                                          : table.type == "stts" ? &found.stts
                                          : table.type == "ctts" ? &found.ctts
                                          : table.type == "stss" ? &found.stss
                                          : table.type == "stsz" ? &found.stsz
                                          : table.type == "stz2" ? &found.stz2
                                          : table.type == "stsc" ? &found.stsc
                                          : table.type == "stco" ? &found.stco
                                          : table.type == "co64" ? &found.co64
                                                                 : nullptr;
            if (slot != nullptr) note(*slot, table);
          });
        });
      });
    });
    if (!found.tkhd || !found.mdhd || !found.hdlr || !found.stsd) return;
    Fields handler(chunks_, *found.hdlr);
    handler.versionAndFlags();
    handler.u32();                            // pre-defined
    if (handler.u32() != 0x76696465) return;  // "vide"
    std::optional<VideoTrackTable> track = readSampleDescription(*found.stsd);
    if (!track) return;

    Fields header(chunks_, *found.tkhd);
    header.skip(header.versionAndFlags().first == 1 ? 16 : 8);
    trackId_ = header.u32();
    Fields media(chunks_, *found.mdhd);
    media.skip(media.versionAndFlags().first == 1 ? 16 : 8);
    const std::uint32_t timescale = media.u32();
    if (timescale == 0 || timescale > INT32_MAX) refuse("The movie's video track has no usable timescale.");
    track->timescale = static_cast<std::int32_t>(timescale);
    video_ = std::move(track);
    if (found.elst) readEdits(*found.elst);
    readSampleTable(found);
  }

  // The first entry of the sample descriptions, when it is H.264 or HEVC with a readable record.
  std::optional<VideoTrackTable> readSampleDescription(const Header& stsd) {
    Fields fields(chunks_, stsd);
    fields.versionAndFlags();
    if (fields.u32() == 0) return std::nullopt;
    const Header entry = child(fields.at(), stsd.end);
    const bool h264 = entry.type == "avc1" || entry.type == "avc3";
    const bool hevc = entry.type == "hvc1" || entry.type == "hev1";
    if (!h264 && !hevc) return std::nullopt;
    // The boxes of a visual sample entry follow its 78 bytes of fields.
    constexpr std::uint64_t kVisualFields = 78;
    if (entry.end - entry.payload < kVisualFields) return std::nullopt;
    std::optional<Header> record;
    children(entry, entry.payload + kVisualFields, [&](const Header& box) {
      if (!record && box.type == (hevc ? "hvcC" : "avcC")) record = box;
    });
    if (!record) return std::nullopt;
    VideoTrackTable track;
    track.hevc = hevc;
    // The record costs what it holds, as a sample does.
    spend(record->end - record->payload);
    track.record = Fields(chunks_, *record).rest();
    auto sets = hevc ? hvcCParameterSets(track.record) : avcCParameterSets(track.record);
    if (!sets) return std::nullopt;
    track.parameterSets = std::move(*sets);
    return track;
  }

  // The edits as the writers make them: empty edits that delay the media, then the edit that
  // starts it at a media time; later edits do not move the samples.
  void readEdits(const Header& elst) {
    Fields fields(chunks_, elst);
    const bool wide = fields.versionAndFlags().first == 1;
    const std::uint64_t count = fields.u32();
    fields.expect(count, wide ? 20 : 12);
    __int128 delay = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t duration = fields.number(wide ? 8 : 4);
      const std::int64_t mediaTime =
          wide ? static_cast<std::int64_t>(fields.u64()) : static_cast<std::int64_t>(fields.s32());
      fields.skip(4);  // rate
      if (mediaTime == -1) {
        if (movieTimescale_ == 0) refuse("The movie's edits come without a movie timescale.");
        delay += static_cast<__int128>(duration) * video_->timescale / movieTimescale_;
        if (delay > INT64_MAX) refuse("The movie's sample times overflow.");
        continue;
      }
      if (__builtin_sub_overflow(static_cast<std::int64_t>(delay), mediaTime, &shift_)) {
        refuse("The movie's sample times overflow.");
      }
      return;
    }
  }

  // The movie box's samples, each made in turn from the table's boxes read side by side.
  void readSampleTable(const TrackBoxes& found) {
    const std::optional<Header> sizeBox = found.stsz ? found.stsz : found.stz2;
    if (!sizeBox) return;
    SampleSizes sizes(file_, *sizeBox);
    const std::uint64_t count = sizes.count();
    if (count == 0) return;
    // One size for all costs no bytes a sample: the count is held to what they claim at once.
    if (sizes.each() != 0) affordAll(count, std::max<std::uint64_t>(sizes.each(), smallestSample()));
    if (!found.stts || !found.stsc || !(found.stco || found.co64)) {
      refuse("The movie's sample table is missing a box.");
    }
    RunValues durations(file_, *found.stts);
    std::optional<RunValues> compositionOffsets;
    if (found.ctts) compositionOffsets.emplace(file_, *found.ctts);
    std::optional<SyncSamples> syncs;
    if (found.stss) syncs.emplace(file_, *found.stss);
    SampleOffsets offsets(file_, *found.stsc, found.stco ? *found.stco : *found.co64);
    for (std::uint64_t number = 1; number <= count; ++number) {
      MovieSample sample;
      sample.size = sizes.next();
      const std::optional<std::uint32_t> duration = durations.next();
      if (!duration) refuse("The movie's stts box times fewer samples than its table holds.");
      sample.duration = *duration;
      sample.decodeTime = decodeTime(nextDecodeTime_);
      nextDecodeTime_ = later(nextDecodeTime_, *duration);
      // A composition table may end early: the samples past it are shown as they are decoded.
      if (compositionOffsets) {
        sample.compositionOffset = static_cast<std::int32_t>(compositionOffsets->next().value_or(0));
      }
      sample.sync = !syncs || syncs->has(number);
      const std::optional<std::uint64_t> offset = offsets.next(sample.size);
      if (!offset) refuse("The movie's chunks hold fewer samples than its table sizes.");
      sample.offset = *offset;
      keep(sample);
    }
    if (syncs) syncs->finish();
  }

  // The video track's samples of one fragment: each run of each of its track fragments.
  void readFragment(const Header& moof) {
    bool first = true;
    std::uint64_t dataEnd = moof.offset;
    children(moof, moof.payload, [&](const Header& traf) {
      if (traf.type != "traf") return;
      readTrackFragment(moof, traf, first, dataEnd);
      first = false;
    });
  }

  void readTrackFragment(const Header& moof, const Header& traf, bool firstInFragment, std::uint64_t& dataEnd) {
    bool ours = false;
    bool firstRun = true;
    std::uint64_t base = 0;
    FragmentDefaults defaults = trackDefaults_;
    children(traf, traf.payload, [&](const Header& box) {
      if (box.type == "tfhd") {
        Fields fields(chunks_, box);
        const std::uint32_t flags = fields.versionAndFlags().second;
        ours = fields.u32() == trackId_;
        if (!ours) return;
        base = (flags & 0x1) != 0 ? fields.u64() : (flags & 0x20000) != 0 || firstInFragment ? moof.offset : dataEnd;
        if ((flags & 0x2) != 0) fields.u32();  // sample description
        if ((flags & 0x8) != 0) defaults.duration = fields.u32();
        if ((flags & 0x10) != 0) defaults.size = fields.u32();
        if ((flags & 0x20) != 0) defaults.flags = fields.u32();
      } else if (ours && box.type == "tfdt") {
        Fields fields(chunks_, box);
        nextDecodeTime_ = fields.number(fields.versionAndFlags().first == 1 ? 8 : 4);
      } else if (ours && box.type == "trun") {
        dataEnd = readRun(box, firstRun ? base : dataEnd, defaults);
        firstRun = false;
      }
    });
  }

  // The samples of one run from `start` (where the run's data starts, unless it says otherwise);
  // where its data ends.
  std::uint64_t readRun(const Header& trun, std::uint64_t start, const FragmentDefaults& defaults) {
    Fields fields(chunks_, trun);
    const std::uint32_t flags = fields.versionAndFlags().second;
    const std::uint64_t count = fields.u32();
    std::uint64_t offset = start;
    if ((flags & 0x1) != 0) {
      const std::int32_t dataOffset = fields.s32();
      if (dataOffset < 0 && static_cast<std::uint64_t>(-static_cast<std::int64_t>(dataOffset)) > start) {
        refuse("A sample of the movie lies before the start of the file.");
      }
      offset = start + static_cast<std::uint64_t>(static_cast<std::int64_t>(dataOffset));
    }
    const std::optional<std::uint32_t> firstFlags =
        (flags & 0x4) != 0 ? std::optional<std::uint32_t>(fields.u32()) : std::nullopt;
    const std::uint64_t each = 4 * static_cast<std::uint64_t>(std::popcount(flags & 0xF00));
    if (each > 0) fields.expect(count, each);
    for (std::uint64_t i = 0; i < count; ++i) {
      MovieSample sample;
      sample.duration = (flags & 0x100) != 0 ? fields.u32() : defaults.duration;
      sample.size = (flags & 0x200) != 0 ? fields.u32() : defaults.size;
      const std::uint32_t sampleFlags = (flags & 0x400) != 0   ? fields.u32()
                                        : i == 0 && firstFlags ? *firstFlags
                                                               : defaults.flags;
      if ((flags & 0x800) != 0) sample.compositionOffset = fields.s32();
      sample.sync = (sampleFlags & kNotSync) == 0;
      sample.offset = offset;
      sample.decodeTime = decodeTime(nextDecodeTime_);
      keep(sample);
      offset += sample.size;
      nextDecodeTime_ = later(nextDecodeTime_, sample.duration);
    }
    return offset;
  }

  std::istream& file_;
  Chunks chunks_;
  std::uint64_t size_;
  std::uint64_t dataBytes_;
  std::uint64_t budget_;
  std::uint64_t boxes_ = 0;
  std::uint64_t spent_ = 0;
  std::uint32_t movieTimescale_ = 0;
  std::vector<Header> trex_;
  std::optional<VideoTrackTable> video_;
  std::uint32_t trackId_ = 0;
  FragmentDefaults trackDefaults_;
  std::int64_t shift_ = 0;
  std::uint64_t nextDecodeTime_ = 0;
};

}  // namespace

MovieTable readMovie(std::istream& file, std::uint64_t size, std::uint64_t dataBytes) {
  return MovieWalk(file, size, dataBytes).walk();
}

}  // namespace vnp::av
