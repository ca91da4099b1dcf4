/*
 * Composes the boxes of a fragmented MP4 stream as byte strings, without keeping state between
 * calls. A stream opens with ftyp and moov, which describe a single track and hold no samples;
 * each sample then follows a fragmentHeader, and emsg boxes carry texts between them. moovBox
 * takes the codec configuration from codecConfigurationRecord, which falls back to a record
 * assembled from raw parameter sets. Boxes are nested by paired begin and end calls on one writer,
 * and an inner box must be ended before the one around it.
 */
#include "VnVideoCore/Writers/FMP4.h"

#include <map>
#include <vector>

#include "VnVideoCore/Writers/HEVCSequenceParameterSet.h"
#include "vnbase/bytes/ByteWriter.h"
#include "vnbase/bytes/IsoBox.h"

namespace vn::FMP4 {
namespace {

// The parameter type accepts only arrays of five chars, so a literal of any length but four does
// not compile; the closing NUL is left out.
void fourCC(vnbase::ByteWriter& out, const char (&code)[5]) { out.text(std::string_view(code, 4)); }

using vnbase::beginBox;
using vnbase::beginFullBox;
using vnbase::endBox;
using vnbase::unityMatrix;

// Looks for a ready-made record in the description's extension atoms and returns a copy of it. A
// missing extension, an unexpected value type or an absent key all give none, which sends the
// caller to the parameter sets.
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

// Builds an avcC record from the set at index 0 as SPS and the set at index 1 as PPS; further sets
// are not read. Without a usable SPS there is no record, while a missing PPS only makes its count
// 0.
std::optional<Bytes> avcRecordFromParameterSets(const vnp::cm::FormatDescription& description) {
  const std::uint8_t* sps = nullptr;
  std::size_t spsSize = 0;
  std::size_t count = 0;
  // At least 4 bytes, because bytes 1 to 3 are copied below; at most 0xFFFF, because the length
  // goes into a 16-bit field.
  if (description.getH264ParameterSetAtIndex(0, &sps, &spsSize, &count, nullptr) != vnp::cm::kNoErr || sps == nullptr ||
      spsSize < 4 || spsSize > 0xFFFF) {
    return std::nullopt;
  }
  vnbase::ByteWriter record;
  record.u8(1);
  record.u8(sps[1]);  // profile
  record.u8(sps[2]);  // profile compatibility
  record.u8(sps[3]);  // level
  // Six reserved bits set, then the length size minus one: 3 in the low two bits.
  record.u8(0xFF);    // 4-byte NAL unit lengths
  // Three reserved bits set, then the count 1 in the low five bits.
  record.u8(0xE1);    // one SPS
  record.bigEndian16(static_cast<std::uint16_t>(spsSize));
  record.append(ByteView(sps, spsSize));
  const std::uint8_t* pps = nullptr;
  std::size_t ppsSize = 0;
  const bool hasPPS = count >= 2 &&
                      description.getH264ParameterSetAtIndex(1, &pps, &ppsSize, nullptr, nullptr) == vnp::cm::kNoErr &&
                      pps != nullptr && ppsSize > 0 && ppsSize <= 0xFFFF;
  record.u8(hasPPS ? 1 : 0);
  if (hasPPS) {
    record.bigEndian16(static_cast<std::uint16_t>(ppsSize));
    record.append(ByteView(pps, ppsSize));
  }
  return record.take();
}

// Builds an hvcC record by collecting the parameter sets into one array per NAL unit type. Profile
// and format fields come from the SPS; if none can be parsed they are written as zeros and the
// sets are still included.
std::optional<Bytes> hevcRecordFromParameterSets(const vnp::cm::FormatDescription& description) {
  std::size_t count = 0;
  // Null pointers ask for the count alone.
  if (description.getHEVCParameterSetAtIndex(0, nullptr, nullptr, &count, nullptr) != vnp::cm::kNoErr) {
    return std::nullopt;
  }
  // Groups by NAL unit type, in the order each type is first met.
  std::vector<std::pair<std::uint8_t, std::vector<ByteView>>> groups;
  std::optional<HEVCSequenceParameterSet> sps;
  for (std::size_t index = 0; index < count; ++index) {
    const std::uint8_t* pointer = nullptr;
    std::size_t size = 0;
    // One unreadable, empty or oversized set is passed over instead of failing the whole record.
    if (description.getHEVCParameterSetAtIndex(index, &pointer, &size, nullptr, nullptr) != vnp::cm::kNoErr ||
        pointer == nullptr || size == 0 || size > 0xFFFF) {
      continue;
    }
    ByteView set(pointer, size);
    // The type is the six bits below the top bit of the first byte: 0x42 >> 1 is 0x21, type 33, an
    // SPS.
    const auto type = static_cast<std::uint8_t>((set[0] >> 1) & 0x3F);
    // The first SPS that parses wins; one that fails leaves `sps` empty, so a later one is tried.
    if (type == 33 && !sps) sps = HEVCSequenceParameterSet::parse(set);
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == type; });
    if (group == groups.end()) {
      groups.push_back({type, {}});
      // push_back may move the elements and invalidates the end iterator, so the new group is
      // located afresh.
      group = groups.end() - 1;
    }
    group->second.push_back(set);
  }
  if (groups.size() > 255) return std::nullopt;
  vnbase::ByteWriter record;
  record.u8(0x01);  // configuration version
  if (sps) {
    for (auto byte : sps->profileTierLevel) record.u8(byte);
  } else {
    // As many zero bytes as the profile, tier and level take, so the fields after them keep their
    // positions.
    record.fill(12);
  }
  record.u8(0xF0);  // min spatial segmentation 0
  record.u8(0x00);
  record.u8(0xFC);  // parallelism type 0
  // Six reserved bits set above a two-bit chroma format: 4:2:0 is format 1 and gives 0xFD. parse
  // rejects values above 3, so the OR stays within its bits.
  record.u8(static_cast<std::uint8_t>(0xFC | (sps ? sps->chromaFormat : 0)));
  // Five reserved bits set above a three-bit depth: 10-bit luma is stored as 2 and gives 0xFA.
  record.u8(static_cast<std::uint8_t>(0xF8 | (sps ? sps->bitDepthLumaMinus8 : 0)));
  record.u8(static_cast<std::uint8_t>(0xF8 | (sps ? sps->bitDepthChromaMinus8 : 0)));
  record.bigEndian16(0);  // average frame rate
  // Binary 00 001 1 11: frame rate constancy unspecified, one temporal layer, temporal nesting,
  // length size minus one of 3.
  record.u8(0x0F);        // 4-byte NAL unit lengths
  record.u8(static_cast<std::uint8_t>(groups.size()));
  for (const auto& [type, sets] : groups) {
    record.u8(type);
    record.bigEndian16(static_cast<std::uint16_t>(sets.size()));
    for (auto set : sets) {
      record.bigEndian16(static_cast<std::uint16_t>(set.size()));
      record.append(set);
    }
  }
  return record.take();
}

}  // namespace

Bytes ftypBox(VideoStreamCodec codec) {
  vnbase::ByteWriter box;
  auto ftyp = beginBox(box, "ftyp");
  fourCC(box, "isom");
  box.bigEndian32(0x00000200);
  fourCC(box, "isom");
  fourCC(box, "iso6");
  fourCC(box, codec == VideoStreamCodec::hevc ? "hvc1" : "mp41");
  endBox(box, ftyp);
  return box.take();
}

// Composes the movie box for one video track. Durations are 0 and the sample tables are empty,
// since the samples' timing and sizes come with the fragments.
Bytes moovBox(const vnp::cm::FormatDescription& description, VideoStreamCodec codec, std::uint16_t width,
              std::uint16_t height) {
  vnbase::ByteWriter box;
  auto moov = beginBox(box, "moov");

  auto mvhd = beginFullBox(box, "mvhd", 0, 0);
  box.bigEndian32(0);  // creation time
  box.bigEndian32(0);  // modification time
  box.bigEndian32(kTimescale);
  box.bigEndian32(0);  // duration
  // Playback rate 1.0 in 16.16 fixed point; the volume after it is 1.0 in 8.8.
  box.bigEndian32(0x00010000);
  box.bigEndian16(0x0100);
  box.fill(10);
  unityMatrix(box);
  box.fill(24);
  box.bigEndian32(2);  // next track ID
  endBox(box, mvhd);

  auto trak = beginBox(box, "trak");
  trackHeader(box, 3, 1, 0, width, height);  // enabled, in the movie; track 1, duration in the fragments

  auto mdia = beginBox(box, "mdia");
  auto mdhd = beginFullBox(box, "mdhd", 0, 0);
  box.bigEndian32(0);
  box.bigEndian32(0);
  box.bigEndian32(kTimescale);
  box.bigEndian32(0);
  // Three letters of five bits each, counted from a = 1: u 21, n 14, d 4 give 0x5400 + 0x1C0 + 4 =
  // 0x55C4.
  box.bigEndian16(0x55C4);  // "und"
  box.bigEndian16(0);
  endBox(box, mdhd);

  auto hdlr = beginFullBox(box, "hdlr", 0, 0);
  box.bigEndian32(0);
  fourCC(box, "vide");
  box.fill(12);
  box.text("VideoHandler");
  box.u8(0);  // the name ends with its NUL
  endBox(box, hdlr);

  auto minf = beginBox(box, "minf");
  auto vmhd = beginFullBox(box, "vmhd", 0, 1);
  box.bigEndian16(0);
  box.fill(6);
  endBox(box, vmhd);
  auto dinf = beginBox(box, "dinf");
  auto dref = beginFullBox(box, "dref", 0, 0);
  box.bigEndian32(1);
  // Flag 1 says the media is in the same file as this box, so no location string follows.
  auto url = beginFullBox(box, "url ", 0, 1);
  endBox(box, url);
  endBox(box, dref);
  endBox(box, dinf);

  auto stbl = beginBox(box, "stbl");
  auto stsd = beginFullBox(box, "stsd", 0, 0);
  box.bigEndian32(1);
  auto entry = beginBox(box, codec == VideoStreamCodec::hevc ? "hvc1" : "avc1");
  box.fill(6);
  box.bigEndian16(1);  // data reference index
  box.fill(16);
  box.bigEndian16(width);
  box.bigEndian16(height);
  // 72 pixels per inch in 16.16 fixed point, horizontal and then vertical.
  box.bigEndian32(0x00480000);
  box.bigEndian32(0x00480000);
  box.bigEndian32(0);
  box.bigEndian16(1);  // frame count
  box.fill(32);
  // Depth 24, colour without alpha; the 0xFFFF after it is the format's predefined -1.
  box.bigEndian16(0x0018);
  box.bigEndian16(0xFFFF);
  if (auto record = codecConfigurationRecord(description, codec)) {
    auto config = beginBox(box, codec == VideoStreamCodec::hevc ? "hvcC" : "avcC");
    box.append(*record);
    endBox(box, config);
  }
  endBox(box, entry);
  endBox(box, stsd);
  // Each of these tables is just an entry count, here 0. stsz has a uniform sample size in front
  // of its count, so it is written separately.
  for (const char* type : {"stts", "stsc", "stco"}) {
    char name[5] = {type[0], type[1], type[2], type[3], 0};
    auto table = beginFullBox(box, name, 0, 0);
    box.bigEndian32(0);
    endBox(box, table);
  }
  auto stsz = beginFullBox(box, "stsz", 0, 0);
  box.bigEndian32(0);
  box.bigEndian32(0);
  endBox(box, stsz);
  endBox(box, stbl);
  endBox(box, minf);
  endBox(box, mdia);
  endBox(box, trak);

  // Announces that fragments follow. The default duration, size and flags stay 0 because every
  // fragment's trun states its own.
  auto mvex = beginBox(box, "mvex");
  auto trex = beginFullBox(box, "trex", 0, 0);
  box.bigEndian32(1);  // track ID
  box.bigEndian32(1);  // default sample description index
  box.bigEndian32(0);
  box.bigEndian32(0);
  box.bigEndian32(0);
  endBox(box, trex);
  endBox(box, mvex);

  endBox(box, moov);
  return box.take();
}

std::optional<Bytes> codecConfigurationRecord(const vnp::cm::FormatDescription& description, VideoStreamCodec codec) {
  // The ready-made atom comes first, as it may hold more than the rebuilt record, which for H.264
  // takes one SPS and one PPS.
  if (auto record = recordFromAtoms(description, codec)) return record;
  return codec == VideoStreamCodec::h264 ? avcRecordFromParameterSets(description)
                                         : hevcRecordFromParameterSets(description);
}

// The caller must append exactly `sampleSize` bytes right after the result, because the mdat
// header at its end already counts them.
Bytes fragmentHeader(std::uint32_t sequenceNumber, std::uint64_t baseDecodeTime, std::uint32_t duration,
                     std::uint32_t sampleSize, bool isKeyFrame) {
  vnbase::ByteWriter box;
  auto moof = beginBox(box, "moof");
  auto mfhd = beginFullBox(box, "mfhd", 0, 0);
  box.bigEndian32(sequenceNumber);
  endBox(box, mfhd);
  auto traf = beginBox(box, "traf");
  auto tfhd = beginFullBox(box, "tfhd", 0, 0x020000);  // default-base-is-moof
  box.bigEndian32(1);
  endBox(box, tfhd);
  // Version 1 makes the decode time 64 bits wide; at 90 kHz, 32 bits would wrap after about 13
  // hours.
  auto tfdt = beginFullBox(box, "tfdt", 1, 0);
  box.bigEndian64(baseDecodeTime);
  endBox(box, tfdt);
  // Flags: 0x001 data offset, 0x100 duration, 0x200 size, 0x400 sample flags. They fix which
  // fields follow and in what order.
  auto trun = beginFullBox(box, "trun", 0, 0x000701);
  box.bigEndian32(1);  // sample count
  const std::size_t dataOffset = box.reserve(4);
  box.bigEndian32(duration);
  box.bigEndian32(sampleSize);
  // A key frame depends on no other sample; any other frame depends on some and is marked as a
  // non-sync sample.
  box.bigEndian32(isKeyFrame ? 0x02000000 : 0x01010000);
  endBox(box, trun);
  endBox(box, traf);
  endBox(box, moof);
  // The offset runs from the start of moof to the first sample byte, so it is known only once moof
  // is closed. With these fields moof takes 100 bytes, and the 8-byte mdat header makes it 108.
  box.patchBigEndian(dataOffset, box.size() - moof + 8, 4);
  // The size includes the 8 header bytes, so `sampleSize` must not exceed UINT32_MAX - 8 or the
  // sum wraps.
  box.bigEndian32(sampleSize + 8);
  fourCC(box, "mdat");
  return box.take();
}

// Version 1 of the box carries an absolute 64-bit presentation time ahead of the strings.
Bytes emsgBox(std::uint64_t presentationTime90k, const std::string& text) {
  vnbase::ByteWriter box;
  auto emsg = beginFullBox(box, "emsg", 1, 0);
  box.bigEndian32(kTimescale);
  box.bigEndian64(presentationTime90k);
  box.bigEndian32(0);  // event duration
  box.bigEndian32(0);  // id
  box.text(kChapterScheme);
  box.u8(0);  // the scheme's NUL
  box.u8(0);  // empty value
  // The text needs no terminator: as the last field it ends where the box ends.
  box.text(text);
  endBox(box, emsg);
  return box.take();
}

}  // namespace vn::FMP4
