// Reads of an encoded sample that every writer shares: key-frame flag, codec parameter sets,
// and getting its bytes out (copied onto a buffer, or handed to a sink where they lie).
#pragma once

#include <vector>

#include "VnControlCore/IO/DataConsumer.h"
#include "VnVideoCore/Commands/VideoStreamCodec.h"
#include "vnp/cm/SampleBuffer.h"
#include "vnp/cm/Time.h"

namespace vn {

// A sample is a key frame unless its first attachment dictionary holds NotSync (whatever its value).
// A sample without attachments is one; an empty attachment list, or one holding anything but
// dictionaries, is not.
bool isKeyFrame(vnp::cm::SampleBuffer& sample);

// The codec's parameter sets in index order; a set the description cannot point at is empty.
std::vector<Bytes> parameterSets(const vnp::cm::FormatDescription& description, VideoStreamCodec codec);

// Appends every byte of the block buffer to `bytes`.
void appendBytes(const vnp::cm::BlockBuffer& buffer, Bytes& bytes);

// The block buffer's bytes where they lie, one view per contiguous range, in order; they stay
// valid while the buffer lives unchanged. Fails before anything is handed on.
std::vector<ByteView> contiguousRanges(vnp::cm::BlockBuffer& buffer);

// Hands the block buffer to the consumer as one gathered write of its ranges, straight from the
// buffer's own memory; a buffer of 0 bytes writes nothing.
void writeBlockBuffer(vnp::cm::BlockBuffer& buffer, DataConsumer& consumer);

// A time in 90 kHz ticks, truncated; times before zero, invalid or not finite count as 0 and times
// past the 64-bit range as its largest value.
std::uint64_t ticks90k(vnp::cm::Time time);

}  // namespace vn
