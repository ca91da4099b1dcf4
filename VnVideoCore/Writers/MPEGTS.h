// Packet builders of the MPEG-2 transport stream: 188-byte packets, PAT and PMT sections with
// their CRC, PES timestamps, and ID3 chapter tags on their own PID.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "VnControlCore/IO/DataConsumer.h"

namespace vn::MPEGTS {

inline constexpr std::size_t kPacketSize = 188;
inline constexpr std::uint8_t kSyncByte = 0x47;
inline constexpr std::uint16_t kPATPID = 0x0000;
inline constexpr std::uint16_t kPMTPID = 0x0100;
inline constexpr std::uint16_t kVideoPID = 0x0101;  // also carries the PCR
inline constexpr std::uint16_t kMetadataPID = 0x0102;
inline constexpr std::uint8_t kH264StreamType = 0x1B;
inline constexpr std::uint8_t kHEVCStreamType = 0x24;
inline constexpr std::uint8_t kMetadataStreamType = 0x15;
inline constexpr std::uint8_t kVideoStreamID = 0xE0;
inline constexpr std::uint8_t kMetadataStreamID = 0xBD;

// PTS/DTS indicators of the 5-byte timestamp.
inline constexpr std::uint8_t kPTSBeforeDTS = 0x3;
inline constexpr std::uint8_t kDTS = 0x1;
inline constexpr std::uint8_t kPTSOnly = 0x2;

// CRC-32/MPEG-2: polynomial 0x04C11DB7, initial 0xFFFFFFFF, most significant bit first, no final XOR.
std::uint32_t crc32(ByteView bytes);

// A 33-bit 90 kHz time (taken modulo 2^33) in the 5-byte PES form.
std::array<std::uint8_t, 5> timestamp(std::uint64_t ticks, std::uint8_t indicator);

Bytes patPacket(std::uint8_t& continuityCounter);
Bytes pmtPacket(std::uint8_t& continuityCounter, std::uint8_t videoStreamType, bool includeTimedMetadata);

// One packet carrying payload bytes from payloadOffset on, which it advances. With a PCR the
// packet has an adaptation field holding it; the last packet of a PES is filled by stuffing.
Bytes pesPayloadPacket(std::uint16_t pid, bool payloadUnitStart, std::uint8_t& continuityCounter, ByteView payload,
                       std::size_t& payloadOffset, std::optional<std::uint64_t> pcr90k);
// A whole PES in packets; only the first carries the PCR, when one is given.
Bytes pesPackets(std::uint16_t pid, std::uint8_t& continuityCounter, ByteView pes, std::optional<std::uint64_t> pcr90k);

// The video PES: PTS and DTS both `pts90k`.
Bytes videoPES(ByteView payload, std::uint64_t pts90k);
// The metadata PES holding an ID3v2.4 tag with one TXXX frame, split into packets.
Bytes timedMetadataPackets(const std::string& text, std::uint64_t pts90k, std::uint8_t& continuityCounter);

}  // namespace vn::MPEGTS
