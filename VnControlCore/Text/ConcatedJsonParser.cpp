#include "VnControlCore/Text/ConcatedJsonParser.h"

#include <optional>
#include <string>

#include "VnControlCore/Text/UnicodeText.h"
#include "vnp/fnd/JSONSerialization.h"

namespace vn::ConcatedJsonParser {

namespace {

struct Scan {
  const JSONMembers* kept = nullptr;
  long depth = 0;
  bool inString = false;
  bool escaped = false;
  std::string chunk;
  vnp::cf::Dict merged;
  vnp::fnd::ErrorRef error;

  // Reads the chunk; answers whether the walk goes on.
  bool parseChunk() {
    vnp::fnd::ErrorRef readerError;
    std::optional<vnp::cf::Value> value;
    if (kept) {
      value = readJSONKeeping(chunk, *kept, &readerError);
    } else {
      value = vnp::fnd::JSONSerialization::JSONObjectWithData(chunk, 0, &readerError);
    }
    chunk.clear();
    if (!value) {
      error = readerError;
      return false;
    }
    const auto* object = value->get<vnp::cf::Dict>();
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

vnp::cf::Dict parse(std::string_view text, const JSONMembers* kept) {
  Scan scan;
  scan.kept = kept;
  bool finished = true;
  forEachGraphemeCluster(text, [&](std::string_view character) { return finished = scan.take(character); });
  // What is left is an object that never closed: the reader tells what is wrong with it.
  if (finished && !scan.chunk.empty()) scan.parseChunk();
  if (scan.error) {
    vnp::fnd::Error error = *scan.error;
    throw error;
  }
  return std::move(scan.merged);
}

}  // namespace

vnp::cf::Dict parseConcatenatedJSON(std::string_view text) { return parse(text, nullptr); }

vnp::cf::Dict parseConcatenatedJSON(std::string_view text, const JSONMembers& kept) { return parse(text, &kept); }

}  // namespace vn::ConcatedJsonParser
