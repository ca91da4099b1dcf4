#include "platform/linux/vtavcodec/MovieBoxes.h"

#include <algorithm>

#include "vnp/bytes/ByteReader.h"

namespace vnp::av {

namespace {

// Reads `count` sets, each behind its 16-bit length.
void readSets(ByteReader& reader, std::size_t count, std::vector<std::vector<std::uint8_t>>& sets) {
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
    ByteReader reader(record);
    if (reader.u8() != 1) return std::nullopt;
    reader.skip(3);  // profile, its compatibility and level
    ParameterSets result;
    result.nalLength = (reader.u8() & 3) + 1;
    readSets(reader, reader.u8() & 0x1F, result.sets);
    readSets(reader, reader.u8(), result.sets);
    return result;
  } catch (const UnreadableBytes&) {
    return std::nullopt;
  }
}

std::optional<ParameterSets> hvcCParameterSets(std::span<const std::uint8_t> record) {
  try {
    ByteReader reader(record);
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
  } catch (const UnreadableBytes&) {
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
    ByteReader reader(chunks.bytes(), static_cast<std::size_t>(offset - chunks.start()));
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
    } catch (const UnreadableBytes&) {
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

BoxesProblem boxProblem(std::istream& file, std::uint64_t size) {
  return walkTopLevelBoxes(file, size, [](const TopLevelBox&) {});
}

}  // namespace vnp::av
