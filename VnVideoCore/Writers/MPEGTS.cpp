#include "VnVideoCore/Writers/MPEGTS.h"

#include <cstring>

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

void putHeader(Bytes& packet, std::uint16_t pid, bool payloadUnitStart, std::uint8_t flags,
               std::uint8_t& continuityCounter) {
  packet[0] = kSyncByte;
  packet[1] = static_cast<std::uint8_t>((payloadUnitStart ? 0x40 : 0x00) | ((pid >> 8) & 0x1F));
  packet[2] = static_cast<std::uint8_t>(pid & 0xFF);
  packet[3] = static_cast<std::uint8_t>(flags | (continuityCounter & 0x0F));
  ++continuityCounter;
}

void putSyncsafe28(Bytes& out, std::uint32_t value) {
  for (int shift = 21; shift >= 0; shift -= 7) out.push_back(static_cast<std::uint8_t>((value >> shift) & 0x7F));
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

SectionPacketWriter::SectionPacketWriter(std::uint16_t pid, std::uint8_t& continuityCounter)
    : pid_(pid), counter_(continuityCounter) {
  ++continuityCounter;
}

void SectionPacketWriter::write16(std::uint16_t value) {
  section_.push_back(static_cast<std::uint8_t>(value >> 8));
  section_.push_back(static_cast<std::uint8_t>(value));
}

void SectionPacketWriter::writePID(std::uint16_t pid) { write16(static_cast<std::uint16_t>(0xE000 | (pid & 0x1FFF))); }

void SectionPacketWriter::writeLength12(std::uint16_t length) {
  write16(static_cast<std::uint16_t>(0xF000 | (length & 0x0FFF)));
}

Bytes SectionPacketWriter::finishSection() {
  // The length counts everything after its own two bytes, CRC included.
  const auto length = static_cast<std::uint16_t>(section_.size() - 3 + 4);
  section_[1] = static_cast<std::uint8_t>(0xB0 | ((length >> 8) & 0x0F));
  section_[2] = static_cast<std::uint8_t>(length & 0xFF);
  const std::uint32_t crc = crc32(section_);
  for (int shift = 24; shift >= 0; shift -= 8) section_.push_back(static_cast<std::uint8_t>(crc >> shift));

  Bytes packet(kPacketSize, 0xFF);
  std::uint8_t counter = counter_;
  putHeader(packet, pid_, true, 0x10, counter);
  packet[4] = 0;  // pointer field
  std::copy(section_.begin(), section_.end(), packet.begin() + 5);
  return packet;
}

Bytes patPacket(std::uint8_t& continuityCounter) {
  SectionPacketWriter writer(kPATPID, continuityCounter);
  writer.write8(0x00);  // table id
  writer.write16(0);    // section length, filled in
  writer.write16(0x0001);
  writer.write8(0xC1);  // version 0, current
  writer.write8(0);     // section number
  writer.write8(0);     // last section number
  writer.write16(0x0001);
  writer.writePID(kPMTPID);
  return writer.finishSection();
}

Bytes pmtPacket(std::uint8_t& continuityCounter, std::uint8_t videoStreamType, bool includeTimedMetadata) {
  SectionPacketWriter writer(kPMTPID, continuityCounter);
  writer.write8(0x02);  // table id
  writer.write16(0);    // section length, filled in
  writer.write16(0x0001);
  writer.write8(0xC1);
  writer.write8(0);
  writer.write8(0);
  writer.writePID(kVideoPID);  // PCR PID
  writer.writeLength12(0);     // program info
  writer.write8(videoStreamType);
  writer.writePID(kVideoPID);
  writer.writeLength12(0);
  if (includeTimedMetadata) {
    writer.write8(kMetadataStreamType);
    writer.writePID(kMetadataPID);
    writer.writeLength12(0);
  }
  return writer.finishSection();
}

namespace {

// Appends one packet to `out`, carrying payload bytes from payloadOffset on.
void appendPayloadPacket(Bytes& out, std::uint16_t pid, bool payloadUnitStart, std::uint8_t& continuityCounter,
                         ByteView payload, std::size_t& payloadOffset, std::optional<std::uint64_t> pcr90k) {
  const std::size_t start = out.size();
  out.resize(start + kPacketSize, 0xFF);
  std::uint8_t* packet = out.data() + start;
  const std::size_t remaining = payload.size() - payloadOffset;
  const std::uint8_t counter = continuityCounter++;
  auto header = [&](std::uint8_t flags) {
    packet[0] = kSyncByte;
    packet[1] = static_cast<std::uint8_t>((payloadUnitStart ? 0x40 : 0x00) | ((pid >> 8) & 0x1F));
    packet[2] = static_cast<std::uint8_t>(pid & 0xFF);
    packet[3] = static_cast<std::uint8_t>(flags | (counter & 0x0F));
  };
  std::size_t count = 0;
  if (pcr90k) {
    header(0x30);
    count = std::min<std::size_t>(remaining, 176);
    packet[4] = static_cast<std::uint8_t>(remaining >= 176 ? 7 : 183 - remaining);
    packet[5] = 0x10;  // PCR present
    const std::uint64_t base = *pcr90k & ((std::uint64_t{1} << 33) - 1);
    packet[6] = static_cast<std::uint8_t>(base >> 25);
    packet[7] = static_cast<std::uint8_t>(base >> 17);
    packet[8] = static_cast<std::uint8_t>(base >> 9);
    packet[9] = static_cast<std::uint8_t>(base >> 1);
    packet[10] = static_cast<std::uint8_t>(((base << 7) | 0x7E) & 0xFF);
    packet[11] = 0x00;
  } else if (remaining >= 184) {
    header(0x10);
    count = 184;
  } else {
    header(0x30);
    count = remaining;
    packet[4] = static_cast<std::uint8_t>(183 - remaining);
    if (remaining < 183) packet[5] = 0x00;  // no flags, stuffing follows
  }
  std::memcpy(packet + kPacketSize - count, payload.data() + payloadOffset, count);
  payloadOffset += count;
}

}  // namespace

Bytes pesPayloadPacket(std::uint16_t pid, bool payloadUnitStart, std::uint8_t& continuityCounter, ByteView payload,
                       std::size_t& payloadOffset, std::optional<std::uint64_t> pcr90k) {
  Bytes packet;
  appendPayloadPacket(packet, pid, payloadUnitStart, continuityCounter, payload, payloadOffset, pcr90k);
  return packet;
}

Bytes pesPackets(std::uint16_t pid, std::uint8_t& continuityCounter, ByteView pes,
                 std::optional<std::uint64_t> pcr90k) {
  Bytes out;
  out.reserve((pes.size() / 176 + 1) * kPacketSize);
  std::size_t offset = 0;
  bool first = true;
  do {
    appendPayloadPacket(out, pid, first, continuityCounter, pes, offset, first ? pcr90k : std::nullopt);
    first = false;
  } while (offset < pes.size());
  return out;
}

Bytes videoPES(ByteView payload, std::uint64_t pts90k) {
  Bytes pes = {0x00, 0x00, 0x01, kVideoStreamID};
  const std::size_t length = payload.size() + 13;
  const std::uint16_t field = length < 65536 ? static_cast<std::uint16_t>(length) : 0;
  pes.push_back(static_cast<std::uint8_t>(field >> 8));
  pes.push_back(static_cast<std::uint8_t>(field));
  pes.push_back(0x80);
  pes.push_back(0xC0);  // PTS and DTS
  pes.push_back(10);
  for (auto byte : timestamp(pts90k, kPTSBeforeDTS)) pes.push_back(byte);
  for (auto byte : timestamp(pts90k, kDTS)) pes.push_back(byte);
  pes.insert(pes.end(), payload.begin(), payload.end());
  return pes;
}

Bytes timedMetadataPackets(const std::string& text, std::uint64_t pts90k, std::uint8_t& continuityCounter) {
  Bytes tag = {'I', 'D', '3', 0x04, 0x00, 0x00};
  putSyncsafe28(tag, static_cast<std::uint32_t>(text.size() + 12));
  tag.insert(tag.end(), {'T', 'X', 'X', 'X'});
  putSyncsafe28(tag, static_cast<std::uint32_t>(text.size() + 2));
  tag.insert(tag.end(), {0x00, 0x00, 0x03, 0x00});  // frame flags, UTF-8, empty description
  tag.insert(tag.end(), text.begin(), text.end());

  Bytes pes = {0x00, 0x00, 0x01, kMetadataStreamID};
  const std::size_t length = tag.size() + 8;
  const std::uint16_t field = length < 65536 ? static_cast<std::uint16_t>(length) : 0;
  pes.push_back(static_cast<std::uint8_t>(field >> 8));
  pes.push_back(static_cast<std::uint8_t>(field));
  pes.push_back(0x80);
  pes.push_back(0x80);  // PTS only
  pes.push_back(5);
  for (auto byte : timestamp(pts90k, kPTSOnly)) pes.push_back(byte);
  pes.insert(pes.end(), tag.begin(), tag.end());
  return pesPackets(kMetadataPID, continuityCounter, pes, std::nullopt);
}

}  // namespace vn::MPEGTS
