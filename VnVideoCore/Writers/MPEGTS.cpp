#include "VnVideoCore/Writers/MPEGTS.h"

#include <algorithm>

#include "vnbase/bytes/ByteWriter.h"

namespace vn::MPEGTS {
namespace {

const std::array<std::uint32_t, 256>& crcTable() {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i << 24;
      for (int bit = 0; bit < 8; ++bit) c = (c & 0x80000000u) != 0 ? (c << 1) ^ 0x04C11DB7u : c << 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

// The 4-byte packet header; takes the PID's counter and advances it.
void packetHeader(vnbase::ByteWriter& out, std::uint16_t pid, bool payloadUnitStart, std::uint8_t flags,
                  std::uint8_t& continuityCounter) {
  out.u8(kSyncByte);
  out.bigEndian16(static_cast<std::uint16_t>((payloadUnitStart ? 0x4000 : 0) | (pid & 0x1FFF)));
  out.u8(static_cast<std::uint8_t>(flags | (continuityCounter & 0x0F)));
  ++continuityCounter;
}

void syncsafe28(vnbase::ByteWriter& out, std::uint32_t value) {
  for (int shift = 21; shift >= 0; shift -= 7) out.u8(static_cast<std::uint8_t>((value >> shift) & 0x7F));
}

// A 13-bit PID behind 3 reserved bits set.
void pid13(vnbase::ByteWriter& out, std::uint16_t pid) {
  out.bigEndian16(static_cast<std::uint16_t>(0xE000 | (pid & 0x1FFF)));
}

// A 12-bit length behind 4 reserved bits set.
void length12(vnbase::ByteWriter& out, std::uint16_t length) {
  out.bigEndian16(static_cast<std::uint16_t>(0xF000 | (length & 0x0FFF)));
}

// A section from its table id on, with two bytes reserved for its length after the id.
vnbase::ByteWriter beginSection(std::uint8_t tableID) {
  vnbase::ByteWriter section;
  section.u8(tableID);
  section.reserve(2);
  return section;
}

// Fills in the section's length, appends its CRC and packs it: header with payload-unit-start,
// pointer field 0, the section, and 0xFF to the packet's end.
Bytes sectionPacket(std::uint16_t pid, std::uint8_t& continuityCounter, vnbase::ByteWriter section) {
  // The length counts everything after its own two bytes, CRC included.
  const std::size_t length = section.size() - 3 + 4;
  section.patchBigEndian(1, 0xB000 | (length & 0x0FFF), 2);
  section.bigEndian32(crc32(section.bytes()));
  vnbase::ByteWriter packet(kPacketSize);
  packetHeader(packet, pid, true, 0x10, continuityCounter);
  packet.u8(0);  // pointer field
  packet.append(section.bytes());
  packet.fill(kPacketSize - packet.size(), 0xFF);
  return packet.take();
}

}  // namespace

std::uint32_t crc32(ByteView bytes) {
  const auto& table = crcTable();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t byte : bytes) crc = (crc << 8) ^ table[((crc >> 24) ^ byte) & 0xFF];
  return crc;
}

std::array<std::uint8_t, 5> timestamp(std::uint64_t ticks, std::uint8_t indicator) {
  const std::uint64_t t = ticks & ((std::uint64_t{1} << 33) - 1);
  return {static_cast<std::uint8_t>((indicator << 4) | ((t >> 29) & 0x0E) | 1),
          static_cast<std::uint8_t>((t >> 22) & 0xFF), static_cast<std::uint8_t>(((t >> 14) & 0xFE) | 1),
          static_cast<std::uint8_t>((t >> 7) & 0xFF), static_cast<std::uint8_t>(((t << 1) & 0xFE) | 1)};
}

Bytes patPacket(std::uint8_t& continuityCounter) {
  vnbase::ByteWriter section = beginSection(0x00);
  section.bigEndian16(0x0001);
  section.u8(0xC1);  // version 0, current
  section.u8(0);     // section number
  section.u8(0);     // last section number
  section.bigEndian16(0x0001);
  pid13(section, kPMTPID);
  return sectionPacket(kPATPID, continuityCounter, std::move(section));
}

Bytes pmtPacket(std::uint8_t& continuityCounter, std::uint8_t videoStreamType, bool includeTimedMetadata) {
  vnbase::ByteWriter section = beginSection(0x02);
  section.bigEndian16(0x0001);
  section.u8(0xC1);
  section.u8(0);
  section.u8(0);
  pid13(section, kVideoPID);  // PCR PID
  length12(section, 0);       // program info
  section.u8(videoStreamType);
  pid13(section, kVideoPID);
  length12(section, 0);
  if (includeTimedMetadata) {
    section.u8(kMetadataStreamType);
    pid13(section, kMetadataPID);
    length12(section, 0);
  }
  return sectionPacket(kPMTPID, continuityCounter, std::move(section));
}

namespace {

// Appends one packet to `out`, carrying payload bytes from payloadOffset on; the payload ends
// the packet, behind whatever stuffing the adaptation field needs.
void appendPayloadPacket(vnbase::ByteWriter& out, std::uint16_t pid, bool payloadUnitStart,
                         std::uint8_t& continuityCounter, ByteView payload, std::size_t& payloadOffset,
                         std::optional<std::uint64_t> pcr90k) {
  const std::size_t start = out.size();
  const std::size_t remaining = payload.size() - payloadOffset;
  std::size_t count = 0;
  if (pcr90k) {
    packetHeader(out, pid, payloadUnitStart, 0x30, continuityCounter);
    count = std::min<std::size_t>(remaining, 176);
    out.u8(static_cast<std::uint8_t>(remaining >= 176 ? 7 : 183 - remaining));
    out.u8(0x10);  // PCR present
    // 33-bit base, 6 reserved bits set, 9-bit extension 0.
    const std::uint64_t base = *pcr90k & ((std::uint64_t{1} << 33) - 1);
    out.bigEndian((base << 15) | 0x7E00, 6);
  } else if (remaining >= 184) {
    packetHeader(out, pid, payloadUnitStart, 0x10, continuityCounter);
    count = 184;
  } else {
    packetHeader(out, pid, payloadUnitStart, 0x30, continuityCounter);
    count = remaining;
    out.u8(static_cast<std::uint8_t>(183 - remaining));
    if (remaining < 183) out.u8(0x00);  // no flags, stuffing follows
  }
  out.fill(kPacketSize - count - (out.size() - start), 0xFF);
  out.append(payload.subspan(payloadOffset, count));
  payloadOffset += count;
}

}  // namespace

Bytes pesPayloadPacket(std::uint16_t pid, bool payloadUnitStart, std::uint8_t& continuityCounter, ByteView payload,
                       std::size_t& payloadOffset, std::optional<std::uint64_t> pcr90k) {
  vnbase::ByteWriter packet(kPacketSize);
  appendPayloadPacket(packet, pid, payloadUnitStart, continuityCounter, payload, payloadOffset, pcr90k);
  return packet.take();
}

Bytes pesPackets(std::uint16_t pid, std::uint8_t& continuityCounter, ByteView pes,
                 std::optional<std::uint64_t> pcr90k) {
  vnbase::ByteWriter out((pes.size() / 176 + 1) * kPacketSize);
  std::size_t offset = 0;
  bool first = true;
  do {
    appendPayloadPacket(out, pid, first, continuityCounter, pes, offset, first ? pcr90k : std::nullopt);
    first = false;
  } while (offset < pes.size());
  return out.take();
}

namespace {

// A PES header up to its optional fields: start code, stream id and packet length (0 when the
// packet is too long to say).
void pesHeader(vnbase::ByteWriter& out, std::uint8_t streamID, std::size_t packetLength) {
  out.bigEndian(0x000001, 3);
  out.u8(streamID);
  out.bigEndian16(packetLength < 65536 ? static_cast<std::uint16_t>(packetLength) : 0);
}

}  // namespace

Bytes videoPES(ByteView payload, std::uint64_t pts90k) {
  vnbase::ByteWriter pes(payload.size() + 19);
  pesHeader(pes, kVideoStreamID, payload.size() + 13);
  pes.u8(0x80);
  pes.u8(0xC0);  // PTS and DTS
  pes.u8(10);
  pes.append(timestamp(pts90k, kPTSBeforeDTS));
  pes.append(timestamp(pts90k, kDTS));
  pes.append(payload);
  return pes.take();
}

Bytes timedMetadataPackets(const std::string& text, std::uint64_t pts90k, std::uint8_t& continuityCounter) {
  vnbase::ByteWriter tag;
  tag.text("ID3");
  tag.u8(0x04);  // version 2.4
  tag.u8(0x00);
  tag.u8(0x00);  // flags
  syncsafe28(tag, static_cast<std::uint32_t>(text.size() + 12));
  tag.text("TXXX");
  syncsafe28(tag, static_cast<std::uint32_t>(text.size() + 2));
  tag.bigEndian16(0);  // frame flags
  tag.u8(0x03);        // UTF-8
  tag.u8(0x00);        // empty description
  tag.text(text);

  vnbase::ByteWriter pes;
  pesHeader(pes, kMetadataStreamID, tag.size() + 8);
  pes.u8(0x80);
  pes.u8(0x80);  // PTS only
  pes.u8(5);
  pes.append(timestamp(pts90k, kPTSOnly));
  pes.append(tag.bytes());
  return pesPackets(kMetadataPID, continuityCounter, pes.bytes(), std::nullopt);
}

}  // namespace vn::MPEGTS
