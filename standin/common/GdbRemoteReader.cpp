/*
 * Splits a byte stream into protocol events with a state machine that takes one byte at a time.
 * The position and the partial packet live in members between calls of feed(), so a packet may be
 * split at any byte, and one reader must see the bytes of one stream in order. checksum() serves
 * both directions: frame() appends it and feed() compares against it.
 */
#include "standin/common/GdbRemoteReader.h"

#include <cstdio>

namespace vnsim {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::uint8_t GdbRemoteReader::checksum(std::string_view payload) {
  std::uint8_t sum = 0;
  for (char c : payload) sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
  return sum;
}

std::string GdbRemoteReader::frame(std::string_view payload) {
  char digits[3];
  // For "OK" the sum is 0x4f + 0x4b = 0x9a, which gives "$OK#9a". The third char of the buffer
  // holds the terminator.
  std::snprintf(digits, sizeof digits, "%02x", checksum(payload));
  return "$" + std::string(payload) + "#" + digits;
}

std::vector<GdbRemoteReader::Event> GdbRemoteReader::feed(std::string_view bytes) {
  std::vector<Event> events;
  for (char c : bytes) {
    switch (state_) {
      case State::outside:
        if (c == '$') {
          state_ = State::payload;
          payload_.clear();
          overflowed_ = false;
        } else if (c == '+') {
          events.push_back({Event::Kind::ack, {}});
        } else if (c == '-') {
          events.push_back({Event::Kind::nack, {}});
        } else if (c == '\x03') {
          events.push_back({Event::Kind::interrupt, {}});
        }
        break;
      case State::payload:
        if (c == '#') {
          state_ = State::checksumHigh;
        } else if (payload_.size() < kLargestPacket) {
          payload_ += c;
        } else {
          // The excess is dropped but the state stays, so the rest of the packet is not mistaken
          // for acknowledgements or a new packet.
          overflowed_ = true;
        }
        break;
      case State::checksumHigh:
        // A bad digit is kept as -1 and judged after the second one, so that both are consumed.
        high_ = hexValue(c);
        state_ = State::checksumLow;
        break;
      case State::checksumLow: {
        const int low = hexValue(c);
        state_ = State::outside;
        // Tested first, because the checksum of a payload cut short says nothing about the packet.
        if (overflowed_) {
          events.push_back({Event::Kind::tooLarge, {}});
        } else if (high_ < 0 || low < 0 || high_ * 16 + low != checksum(payload_)) {
          events.push_back({Event::Kind::badChecksum, {}});
        } else {
          events.push_back({Event::Kind::packet, payload_});
        }
        payload_.clear();
        break;
      }
    }
  }
  return events;
}

}  // namespace vnsim
