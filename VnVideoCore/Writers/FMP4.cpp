#include "VnVideoCore/Writers/FMP4.h"

#include <map>
#include <vector>

#include "VnVideoCore/Writers/HEVCSequenceParameterSet.h"

namespace vn::FMP4 {
namespace {

constexpr std::uint32_t kUnityMatrix[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};

void unityMatrix(BoxWriter& box) {
  for (auto value : kUnityMatrix) box.u32(value);
}

std::optional<Bytes> recordFromAtoms(const vnp::cm::FormatDescription& description, VideoStreamCodec codec) {
  const auto* atoms = description.extension(vnp::cm::kFormatDescriptionExtension_SampleDescriptionExtensionAtoms);
  if (atoms == nullptr) return std::nullopt;
  const auto* dict = atoms->get<vnp::cf::Dict>();
  if (dict == nullptr) return std::nullopt;
  auto it = dict->find(codec == VideoStreamCodec::h264 ? "avcC" : "hvcC");
  if (it == dict->end()) return std::nullopt;
  const auto* data = it->second.get<vnp::cf::Data>();
  if (data == nullptr) return std::nullopt;
  return *data;
}

std::optional<Bytes> avcRecordFromParameterSets(const vnp::cm::FormatDescription& description) {
  const std::uint8_t* sps = nullptr;
  std::size_t spsSize = 0;
  std::size_t count = 0;
  if (description.getH264ParameterSetAtIndex(0, &sps, &spsSize, &count, nullptr) != vnp::cm::kNoErr || sps == nullptr ||
      spsSize < 4 || spsSize > 0xFFFF) {
    return std::nullopt;
  }
  BoxWriter record;
  record.u8(1);
  record.u8(sps[1]);  // profile
  record.u8(sps[2]);  // profile compatibility
  record.u8(sps[3]);  // level
  record.u8(0xFF);    // 4-byte NAL unit lengths
  record.u8(0xE1);    // one SPS
  record.u16(static_cast<std::uint16_t>(spsSize));
  record.append(ByteView(sps, spsSize));
  const std::uint8_t* pps = nullptr;
  std::size_t ppsSize = 0;
  const bool hasPPS = count >= 2 &&
                      description.getH264ParameterSetAtIndex(1, &pps, &ppsSize, nullptr, nullptr) == vnp::cm::kNoErr &&
                      pps != nullptr && ppsSize > 0 && ppsSize <= 0xFFFF;
  record.u8(hasPPS ? 1 : 0);
  if (hasPPS) {
    record.u16(static_cast<std::uint16_t>(ppsSize));
    record.append(ByteView(pps, ppsSize));
  }
  return record.take();
}

std::optional<Bytes> hevcRecordFromParameterSets(const vnp::cm::FormatDescription& description) {
  std::size_t count = 0;
  if (description.getHEVCParameterSetAtIndex(0, nullptr, nullptr, &count, nullptr) != vnp::cm::kNoErr) {
    return std::nullopt;
  }
  // Groups by NAL unit type, in the order each type is first met.
  std::vector<std::pair<std::uint8_t, std::vector<ByteView>>> groups;
  std::optional<HEVCSequenceParameterSet> sps;
  for (std::size_t index = 0; index < count; ++index) {
    const std::uint8_t* pointer = nullptr;
    std::size_t size = 0;
    if (description.getHEVCParameterSetAtIndex(index, &pointer, &size, nullptr, nullptr) != vnp::cm::kNoErr ||
        pointer == nullptr || size == 0 || size > 0xFFFF) {
      continue;
    }
    ByteView set(pointer, size);
    const auto type = static_cast<std::uint8_t>((set[0] >> 1) & 0x3F);
    if (type == 33 && !sps) sps = HEVCSequenceParameterSet::parse(set);
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == type; });
    if (group == groups.end()) {
      groups.push_back({type, {}});
      group = groups.end() - 1;
    }
    group->second.push_back(set);
  }
  if (groups.size() > 255) return std::nullopt;
  BoxWriter record;
  record.u8(0x01);  // configuration version
  if (sps) {
    for (auto byte : sps->profileTierLevel) record.u8(byte);
  } else {
    record.zeros(12);
  }
  record.u8(0xF0);  // min spatial segmentation 0
  record.u8(0x00);
  record.u8(0xFC);  // parallelism type 0
  record.u8(static_cast<std::uint8_t>(0xFC | (sps ? sps->chromaFormat : 0)));
  record.u8(static_cast<std::uint8_t>(0xF8 | (sps ? sps->bitDepthLumaMinus8 : 0)));
  record.u8(static_cast<std::uint8_t>(0xF8 | (sps ? sps->bitDepthChromaMinus8 : 0)));
  record.u16(0);    // average frame rate
  record.u8(0x0F);  // 4-byte NAL unit lengths
  record.u8(static_cast<std::uint8_t>(groups.size()));
  for (const auto& [type, sets] : groups) {
    record.u8(type);
    record.u16(static_cast<std::uint16_t>(sets.size()));
    for (auto set : sets) {
      record.u16(static_cast<std::uint16_t>(set.size()));
      record.append(set);
    }
  }
  return record.take();
}

}  // namespace

std::size_t BoxWriter::begin(const char (&type)[5]) {
  const std::size_t start = bytes_.size();
  u32(0);
  fourCC(type);
  return start;
}

std::size_t BoxWriter::beginFull(const char (&type)[5], std::uint8_t version, std::uint32_t flags) {
  const std::size_t start = begin(type);
  u32((std::uint32_t{version} << 24) | (flags & 0xFFFFFF));
  return start;
}

void BoxWriter::end(std::size_t start) { write32(static_cast<std::uint32_t>(bytes_.size() - start), start); }

void BoxWriter::u16(std::uint16_t value) {
  bytes_.push_back(static_cast<std::uint8_t>(value >> 8));
  bytes_.push_back(static_cast<std::uint8_t>(value));
}

void BoxWriter::u32(std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
}

void BoxWriter::u64(std::uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) bytes_.push_back(static_cast<std::uint8_t>(value >> shift));
}

void BoxWriter::fourCC(const char (&code)[5]) { bytes_.insert(bytes_.end(), code, code + 4); }

void BoxWriter::write32(std::uint32_t value, std::size_t offset) {
  for (int i = 0; i < 4; ++i) bytes_[offset + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

Bytes ftypBox(VideoStreamCodec codec) {
  BoxWriter box;
  auto ftyp = box.begin("ftyp");
  box.fourCC("isom");
  box.u32(0x00000200);
  box.fourCC("isom");
  box.fourCC("iso6");
  box.fourCC(codec == VideoStreamCodec::hevc ? "hvc1" : "mp41");
  box.end(ftyp);
  return box.take();
}

Bytes moovBox(const vnp::cm::FormatDescription& description, VideoStreamCodec codec, std::uint16_t width,
              std::uint16_t height) {
  BoxWriter box;
  auto moov = box.begin("moov");

  auto mvhd = box.beginFull("mvhd", 0, 0);
  box.u32(0);  // creation time
  box.u32(0);  // modification time
  box.u32(kTimescale);
  box.u32(0);  // duration
  box.u32(0x00010000);
  box.u16(0x0100);
  box.zeros(10);
  unityMatrix(box);
  box.zeros(24);
  box.u32(2);  // next track ID
  box.end(mvhd);

  auto trak = box.begin("trak");
  auto tkhd = box.beginFull("tkhd", 0, 3);
  box.u32(0);  // creation time
  box.u32(0);  // modification time
  box.u32(1);  // track ID
  box.u32(0);
  box.u32(0);  // duration
  box.zeros(8);
  box.u16(0);  // layer
  box.u16(0);  // alternate group
  box.u16(0);  // volume
  box.u16(0);
  unityMatrix(box);
  box.u32(std::uint32_t{width} << 16);
  box.u32(std::uint32_t{height} << 16);
  box.end(tkhd);

  auto mdia = box.begin("mdia");
  auto mdhd = box.beginFull("mdhd", 0, 0);
  box.u32(0);
  box.u32(0);
  box.u32(kTimescale);
  box.u32(0);
  box.u16(0x55C4);  // "und"
  box.u16(0);
  box.end(mdhd);

  auto hdlr = box.beginFull("hdlr", 0, 0);
  box.u32(0);
  box.fourCC("vide");
  box.zeros(12);
  static constexpr char kHandlerName[] = "VideoHandler";
  box.append(ByteView(reinterpret_cast<const std::uint8_t*>(kHandlerName), sizeof kHandlerName));  // with its NUL
  box.end(hdlr);

  auto minf = box.begin("minf");
  auto vmhd = box.beginFull("vmhd", 0, 1);
  box.u16(0);
  box.zeros(6);
  box.end(vmhd);
  auto dinf = box.begin("dinf");
  auto dref = box.beginFull("dref", 0, 0);
  box.u32(1);
  auto url = box.beginFull("url ", 0, 1);
  box.end(url);
  box.end(dref);
  box.end(dinf);

  auto stbl = box.begin("stbl");
  auto stsd = box.beginFull("stsd", 0, 0);
  box.u32(1);
  auto entry = box.begin(codec == VideoStreamCodec::hevc ? "hvc1" : "avc1");
  box.zeros(6);
  box.u16(1);  // data reference index
  box.zeros(16);
  box.u16(width);
  box.u16(height);
  box.u32(0x00480000);
  box.u32(0x00480000);
  box.u32(0);
  box.u16(1);  // frame count
  box.zeros(32);
  box.u16(0x0018);
  box.u16(0xFFFF);
  if (auto record = codecConfigurationRecord(description, codec)) {
    auto config = box.begin(codec == VideoStreamCodec::hevc ? "hvcC" : "avcC");
    box.append(*record);
    box.end(config);
  }
  box.end(entry);
  box.end(stsd);
  for (const char* type : {"stts", "stsc", "stco"}) {
    char name[5] = {type[0], type[1], type[2], type[3], 0};
    auto table = box.beginFull(name, 0, 0);
    box.u32(0);
    box.end(table);
  }
  auto stsz = box.beginFull("stsz", 0, 0);
  box.u32(0);
  box.u32(0);
  box.end(stsz);
  box.end(stbl);
  box.end(minf);
  box.end(mdia);
  box.end(trak);

  auto mvex = box.begin("mvex");
  auto trex = box.beginFull("trex", 0, 0);
  box.u32(1);  // track ID
  box.u32(1);  // default sample description index
  box.u32(0);
  box.u32(0);
  box.u32(0);
  box.end(trex);
  box.end(mvex);

  box.end(moov);
  return box.take();
}

std::optional<Bytes> codecConfigurationRecord(const vnp::cm::FormatDescription& description, VideoStreamCodec codec) {
  if (auto record = recordFromAtoms(description, codec)) return record;
  return codec == VideoStreamCodec::h264 ? avcRecordFromParameterSets(description)
                                         : hevcRecordFromParameterSets(description);
}

Bytes fragmentHeader(std::uint32_t sequenceNumber, std::uint64_t baseDecodeTime, std::uint32_t duration,
                     std::uint32_t sampleSize, bool isKeyFrame) {
  BoxWriter box;
  auto moof = box.begin("moof");
  auto mfhd = box.beginFull("mfhd", 0, 0);
  box.u32(sequenceNumber);
  box.end(mfhd);
  auto traf = box.begin("traf");
  auto tfhd = box.beginFull("tfhd", 0, 0x020000);  // default-base-is-moof
  box.u32(1);
  box.end(tfhd);
  auto tfdt = box.beginFull("tfdt", 1, 0);
  box.u64(baseDecodeTime);
  box.end(tfdt);
  auto trun = box.beginFull("trun", 0, 0x000701);
  box.u32(1);  // sample count
  const std::size_t dataOffset = box.bytes().size();
  box.u32(0);
  box.u32(duration);
  box.u32(sampleSize);
  box.u32(isKeyFrame ? 0x02000000 : 0x01010000);
  box.end(trun);
  box.end(traf);
  box.end(moof);
  box.write32(static_cast<std::uint32_t>(box.bytes().size() - moof + 8), dataOffset);
  box.u32(sampleSize + 8);
  box.fourCC("mdat");
  return box.take();
}

Bytes emsgBox(std::uint64_t presentationTime90k, const std::string& text) {
  BoxWriter box;
  auto emsg = box.beginFull("emsg", 1, 0);
  box.u32(kTimescale);
  box.u64(presentationTime90k);
  box.u32(0);  // event duration
  box.u32(0);  // id
  const std::string scheme = kChapterScheme;
  box.append(ByteView(reinterpret_cast<const std::uint8_t*>(scheme.c_str()), scheme.size() + 1));
  box.u8(0);  // empty value
  box.append(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  box.end(emsg);
  return box.take();
}

}  // namespace vn::FMP4
