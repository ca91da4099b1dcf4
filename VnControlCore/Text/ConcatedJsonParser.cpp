#include "VnControlCore/Text/ConcatedJsonParser.h"

#include <optional>
#include <string>

#include "VnControlCore/Text/JSONReader.h"
#include "VnControlCore/Text/UnicodeText.h"

namespace vn::ConcatedJsonParser {

namespace {

struct Scan {
  explicit Scan(const JSONMembers& members) : kept(members) {}

  const JSONMembers& kept;
  long depth = 0;
  bool inString = false;
  bool escaped = false;
  std::string chunk;
  vnp::cf::Dict merged;

  // Reads the chunk; answers whether the walk goes on. The reader's error ends the walk.
  bool parseChunk() {
    const vnp::cf::Value value = readJSONKeeping(chunk, kept);
    chunk.clear();
    const auto* object = value.get<vnp::cf::Dict>();
    if (!object) return false;
    for (const auto& [key, entry] : *object) merged.insert_or_assign(key, entry);
    return true;
  }

  bool take(std::string_view character) {
    if (escaped) {
      escaped = false;
      chunk += character;
      return true;
    }
    if (!inString) {
      if (character == "\n") return true;
      if (character == "{") ++depth;
      if (character == "}") --depth;
    }
    if (character == "\\") escaped = true;
    if (character == "\"") inString = !inString;
    chunk += character;
    return depth != 0 || parseChunk();
  }
};

}  // namespace

vnp::cf::Dict parseConcatenatedJSON(std::string_view text, const JSONMembers& kept) {
  Scan scan(kept);
  bool finished = true;
  forEachGraphemeCluster(text, [&](std::string_view character) { return finished = scan.take(character); });
  // What is left is an object that never closed: the reader tells what is wrong with it.
  if (finished && !scan.chunk.empty()) scan.parseChunk();
  return std::move(scan.merged);
}

}  // namespace vn::ConcatedJsonParser
