/*
 * Supplies the default gather write, which copies only when there are several pieces to join.
 */
#include "VnControlCore/IO/DataConsumer.h"

namespace vn {

DataConsumer::~DataConsumer() = default;

void DataConsumer::consumeGathered(std::span<const ByteView> pieces) {
  // No pieces means no write at all, while a single empty piece still reaches consumeData.
  if (pieces.empty()) return;
  if (pieces.size() == 1) {
    consumeData(pieces.front());
    return;
  }
  Bytes joined;
  std::size_t total = 0;
  for (const ByteView& piece : pieces) total += piece.size();
  joined.reserve(total);
  for (const ByteView& piece : pieces) joined.insert(joined.end(), piece.begin(), piece.end());
  consumeData(joined);
}

}  // namespace vn
