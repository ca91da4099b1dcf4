#include "platform/linux/vtavcodec/MovieBoxes.h"

#include "vnp/bytes/ByteReader.h"

namespace vnp::av {

namespace {

// Reads `count` length-prefixed sets at `offset`; false when they run past the end.
bool readSets(const std::uint8_t* bytes, std::size_t size, std::size_t& offset, std::size_t count,
              std::vector<std::vector<std::uint8_t>>& sets) {
  for (std::size_t i = 0; i < count; ++i) {
    if (size - offset < 2) return false;
    std::size_t length = (std::size_t{bytes[offset]} << 8) | bytes[offset + 1];
    offset += 2;
    if (size - offset < length) return false;
    sets.emplace_back(bytes + offset, bytes + offset + length);
    offset += length;
  }
  return true;
}

}  // namespace

std::optional<ParameterSets> avcCParameterSets(const std::uint8_t* bytes, std::size_t size) {
  if (size < 7 || bytes[0] != 1) return std::nullopt;
  ParameterSets result;
  result.nalLength = (bytes[4] & 3) + 1;
  std::size_t offset = 6;
  if (!readSets(bytes, size, offset, bytes[5] & 0x1F, result.sets) || offset >= size) return std::nullopt;
  std::size_t ppsCount = bytes[offset++];
  if (!readSets(bytes, size, offset, ppsCount, result.sets)) return std::nullopt;
  return result;
}

std::optional<ParameterSets> hvcCParameterSets(const std::uint8_t* bytes, std::size_t size) {
  if (size < 23 || bytes[0] != 1) return std::nullopt;
  ParameterSets result;
  result.nalLength = (bytes[21] & 3) + 1;
  std::size_t arrays = bytes[22];
  std::size_t offset = 23;
  for (std::size_t i = 0; i < arrays; ++i) {
    if (size - offset < 3) return std::nullopt;
    std::size_t count = (std::size_t{bytes[offset + 1]} << 8) | bytes[offset + 2];
    offset += 3;
    if (!readSets(bytes, size, offset, count, result.sets)) return std::nullopt;
  }
  return result;
}

std::string walkTopLevelBoxes(std::istream& file, std::uint64_t size,
                              const std::function<void(const TopLevelBox&)>& visit) {
  std::uint64_t offset = 0;
  while (offset < size) {
    std::uint8_t header[16] = {};
    file.seekg(static_cast<std::streamoff>(offset));
    file.read(reinterpret_cast<char*>(header), sizeof header);
    file.clear();
    if (size - offset < 8) return "The movie is cut short inside a box header.";
    ByteReader reader(header);
    std::uint64_t length = reader.bigEndian32();
    const std::string type(header + 4, header + 8);
    if (length == 1) {
      if (size - offset < 16) return "The movie is cut short inside its " + type + " box.";
      reader.seek(8);
      length = reader.bigEndian64();
    } else if (length == 0) {
      length = size - offset;  // to the end of the file
    }
    if (length < 8) return "The movie's " + type + " box is malformed.";
    if (length > size - offset) return "The movie is cut short inside its " + type + " box.";
    visit(TopLevelBox{offset, length, type});
    offset += length;
  }
  return {};
}

std::string boxProblem(std::istream& file, std::uint64_t size) {
  return walkTopLevelBoxes(file, size, [](const TopLevelBox&) {});
}

}  // namespace vnp::av
