// The WebM reader of recordings: many clusters of tiny blocks, and many empty elements.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "VnVideoCore/Writers/EBML.h"
#include "VnVideoCore/Writers/WebM.h"
#include "VnVideoCore/Writers/WebMFileReader.h"
#include "bench/outside_bytes/OutsideBytes.h"
#include "tests/VnVideoCore/ParameterSetFixtures.h"

namespace vn::bench::outside {

namespace {

void readWebM(const std::string& file) {
  try {
    benchmark::DoNotOptimize(
        vn::WebMFileReader::read(vn::ByteView(reinterpret_cast<const std::uint8_t*>(file.data()), file.size())));
  } catch (const std::exception&) {
    // A refusal is a read too.
  }
}

// A recording of n clusters whose blocks hold `blockSize` bytes, the first a key frame, after
// `voids` empty elements of two bytes each in its segment.
std::string recording(std::size_t n, std::size_t blockSize, std::size_t voids = 0) {
  vnbase::ByteWriter out;
  out.append(vn::WebM::ebmlHeader());
  const auto segment = vn::EBML::beginMaster(out, vn::WebM::kSegmentID);
  const auto tracks = vn::EBML::beginMaster(out, vn::WebM::kTracksID);
  const auto entry = vn::EBML::beginMaster(out, vn::WebM::kTrackEntryID);
  vn::EBML::unsignedInteger(out, vn::WebM::kTrackNumberID, 1);
  vn::EBML::string(out, vn::WebM::kCodecIDID, vn::WebM::kH264CodecID);
  vn::EBML::endMaster(out, entry);
  vn::EBML::endMaster(out, tracks);
  for (std::size_t i = 0; i < voids; ++i) out.append(vn::Bytes{0xEC, 0x80});
  for (std::size_t i = 0; i < n; ++i) {
    const auto cluster = vn::EBML::beginMaster(out, vn::WebM::kClusterID);
    vn::EBML::unsignedInteger(out, vn::WebM::kTimecodeID, i);
    vn::Bytes block = {0x81, 0, 0, static_cast<std::uint8_t>(i == 0 ? 0x80 : 0)};
    for (const vn::Bytes& unit : {vn::testing::kH264SPS, vn::testing::kH264PPS, vn::Bytes(blockSize, 0x65)}) {
      for (int shift = 24; shift >= 0; shift -= 8) block.push_back(static_cast<std::uint8_t>(unit.size() >> shift));
      block.insert(block.end(), unit.begin(), unit.end());
    }
    vn::EBML::binary(out, vn::WebM::kSimpleBlockID, block);
    vn::EBML::endMaster(out, cluster);
  }
  vn::EBML::endMaster(out, segment);
  const vn::Bytes bytes = out.take();
  return {bytes.begin(), bytes.end()};
}

}  // namespace

std::vector<Shape> webMShapes() {
  return {
      {"WebM", kPlain, 2'000, [](std::size_t n) { return recording(n, 200); }, readWebM},
      {"WebM", "n clusters of one tiny block", 2'000, [](std::size_t n) { return recording(n, 1); }, readWebM},
      {"WebM", "n*200 bytes of 2-byte elements", 2'000, [](std::size_t n) { return recording(1, 200, n * 100); },
       readWebM},
  };
}

}  // namespace vn::bench::outside
