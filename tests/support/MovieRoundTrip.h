// Writes video samples into a movie with the platform's writer and reads them back with its
// reader, so that a test or a fuzz target can hold each to the other: every movie the writer makes
// (QuickTime or MPEG-4, fragmented, with a chapter track) reads back as written.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/VnVideoCore/ParameterSetFixtures.h"
#include "vnbase/bytes/ByteWriter.h"
#include "vnp/av/AssetReader.h"
#include "vnp/av/AssetWriter.h"

namespace vn::testing {

// Times in kMovieTicks a second, the writer's own timescale, so that they are written exactly.
inline constexpr std::int32_t kMovieTicks = 90000;

// A sample as the writer takes it and the reader gives it back: length-prefixed NAL units.
struct MovieSampleRecord {
  std::vector<std::uint8_t> bytes;
  std::int64_t time = 0;      // presentation, from the session's start
  std::int64_t duration = 0;  // 0 when the reader gives none
  bool sync = true;
  bool operator==(const MovieSampleRecord&) const = default;
};

struct MovieRecipe {
  const char* name;
  vnp::av::FileType fileType;
  bool hevc = false;
  bool fragmented = false;
  bool chapters = false;
};

// The recipes of every kind of movie the writer makes.
inline const MovieRecipe kEveryMovie[] = {
    {"mov", vnp::av::FileType::quickTimeMovie},
    {"mp4, HEVC", vnp::av::FileType::mpeg4, true},
    {"fragmented mp4", vnp::av::FileType::mpeg4, false, true},
    {"fragmented mp4, HEVC", vnp::av::FileType::mpeg4, true, true},
    {"mov with chapters", vnp::av::FileType::quickTimeMovie, false, false, true},
    {"mp4 with chapters, HEVC", vnp::av::FileType::mpeg4, true, false, true},
};

// A NAL unit of `size` bytes (2 at least) that a start code framing carries unchanged: no two
// zero bytes in a row, none at its end; an IDR or a trailing picture's slice by its header.
inline std::vector<std::uint8_t> movieNALUnit(bool hevc, bool sync, std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> unit = hevc ? std::vector<std::uint8_t>{std::uint8_t(sync ? 0x26 : 0x02), 0x01}
                                        : std::vector<std::uint8_t>{std::uint8_t(sync ? 0x65 : 0x41)};
  while (unit.size() < std::max<std::size_t>(size, 2)) {
    seed = seed * 1103515245u + 12345u;
    unit.push_back(static_cast<std::uint8_t>((seed >> 16) % 255 + 1));
  }
  return unit;
}

// The units behind their 4-byte lengths.
inline std::vector<std::uint8_t> lengthPrefixed(const std::vector<std::vector<std::uint8_t>>& units) {
  vnbase::ByteWriter out;
  for (const auto& unit : units) {
    out.bigEndian32(static_cast<std::uint32_t>(unit.size()));
    out.append(unit);
  }
  return out.take();
}

inline std::shared_ptr<vnp::cm::FormatDescription> movieFormat(bool hevc) {
  std::shared_ptr<vnp::cm::FormatDescription> format;
  if (hevc) {
    vnp::cm::FormatDescription::createFromHEVCParameterSets({kHEVCVPS, kHEVCSPS, kHEVCPPS}, 4, nullptr, &format);
  } else {
    vnp::cm::FormatDescription::createFromH264ParameterSets({kH264SPS, kH264PPS}, 4, &format);
  }
  return format;
}

// Writes the samples (and, for chapters, two of them) into `path`; empty on success, else the
// writer's error.
inline std::string writeMovie(const std::string& path, const MovieRecipe& recipe,
                              const std::vector<MovieSampleRecord>& samples) {
  namespace cm = vnp::cm;
  vnp::fnd::ErrorRef error;
  auto writer = vnp::av::AssetWriter::create(path, recipe.fileType, &error);
  if (writer == nullptr) return error != nullptr ? error->localizedDescription() : "no writer";
  const auto format = movieFormat(recipe.hevc);
  auto video = std::make_shared<vnp::av::AssetWriterInput>(cm::kMediaType_Video, format);
  writer->add(video);
  std::shared_ptr<vnp::av::AssetWriterInput> text;
  std::shared_ptr<cm::FormatDescription> textFormat;
  if (recipe.chapters) {
    vnbase::ByteWriter description;
    description.bigEndian32(59);
    description.text("text");
    description.fill(6);
    description.bigEndian16(1);  // data reference index
    description.fill(35);
    description.u8(12);  // default style: size
    description.fill(7);
    cm::FormatDescription::createTextFromBigEndianDescriptionData(description.take(), &textFormat);
    text = std::make_shared<vnp::av::AssetWriterInput>(cm::kMediaType_Text, textFormat);
    text->setMediaTimeScale(600);
    writer->add(text);
    video->addTrackAssociation(text, vnp::av::kTrackAssociationTypeChapterList);
  }
  // A fragment a tenth of a second long, so that a few seconds make many.
  if (recipe.fragmented) writer->setMovieFragmentInterval(cm::Time::make(1, 10));
  if (!writer->startWriting()) return writer->error() != nullptr ? writer->error()->localizedDescription() : "failed";
  writer->startSession(cm::Time::make(0, kMovieTicks));
  const auto append = [&](vnp::av::AssetWriterInput& input, const std::shared_ptr<cm::FormatDescription>& described,
                          const std::vector<std::uint8_t>& bytes, cm::SampleTimingInfo timing, bool sync) {
    auto block = cm::BlockBuffer::createEmpty();
    block->appendMemoryBlock(bytes);
    std::shared_ptr<cm::SampleBuffer> sample;
    cm::SampleBuffer::createReady(block, described, 1, {timing}, {bytes.size()}, &sample);
    if (!sync)
      (*sample->sampleAttachmentsArray(true))[0] =
          vnp::cf::Dict{{cm::kSampleAttachmentKey_NotSync, vnp::cf::Value(true)}};
    while (!input.isReadyForMoreMediaData() && writer->status() == vnp::av::AssetWriterStatus::writing) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return input.append(*sample);
  };
  bool appended = true;
  for (const auto& sample : samples) {
    appended =
        appended && append(*video, format, sample.bytes,
                           {sample.duration > 0 ? cm::Time::make(sample.duration, kMovieTicks) : cm::Time::invalid(),
                            cm::Time::make(sample.time, kMovieTicks), cm::Time::invalid()},
                           sample.sync);
  }
  video->markAsFinished();
  if (text != nullptr) {
    // Two chapters, the second from halfway.
    const std::int64_t end = samples.empty() ? 0 : (samples.back().time + samples.back().duration) * 600 / kMovieTicks;
    const std::int64_t half = std::max<std::int64_t>(end / 2, 1);
    for (const auto& [start, duration, title] : {std::tuple<std::int64_t, std::int64_t, char>{0, half, 'A'},
                                                 {half, std::max<std::int64_t>(end - half, 1), 'B'}}) {
      appended =
          appended && append(*text, textFormat, {0, 1, std::uint8_t(title)},
                             {cm::Time::make(duration, 600), cm::Time::make(start, 600), cm::Time::invalid()}, true);
    }
    text->markAsFinished();
  }
  std::promise<void> finished;
  writer->finishWriting([&] { finished.set_value(); });
  finished.get_future().wait();
  if (writer->status() == vnp::av::AssetWriterStatus::completed && appended) return {};
  return writer->error() != nullptr ? writer->error()->localizedDescription() : "a sample was not appended";
}

struct MovieReadBack {
  std::string error;  // empty when every sample was read
  std::int32_t timescale = 0;
  std::vector<MovieSampleRecord> samples;
};

// Every sample of the movie's video track, as the reader gives it, its times in its timescale.
inline MovieReadBack readMovieBack(const std::string& path) {
  MovieReadBack result;
  vnp::fnd::ErrorRef error;
  auto reader = vnp::av::AssetReader::create(path, &error);
  if (reader == nullptr) {
    result.error = error != nullptr ? error->localizedDescription() : "no reader";
    return result;
  }
  if (!reader->startReading()) {
    result.error = reader->error() != nullptr ? reader->error()->localizedDescription() : "not started";
    return result;
  }
  while (auto sample = reader->copyNextSampleBuffer()) {
    MovieSampleRecord read;
    const auto& data = sample->dataBuffer();
    read.bytes.resize(data->dataLength());
    data->copyDataBytes(0, read.bytes.size(), read.bytes.data());
    const vnp::cm::Time time = sample->presentationTimeStamp();
    result.timescale = time.timescale;
    read.time = time.value;
    read.duration = sample->duration().isNumeric() ? sample->duration().value : 0;
    const vnp::cf::Array* attachments = sample->sampleAttachmentsArray(false);
    read.sync = attachments == nullptr || attachments->empty() || !attachments->front().is<vnp::cf::Dict>() ||
                !attachments->front().get<vnp::cf::Dict>()->contains(vnp::cm::kSampleAttachmentKey_NotSync);
    result.samples.push_back(std::move(read));
  }
  if (reader->status() != vnp::av::AssetReaderStatus::completed) {
    result.error = reader->error() != nullptr ? reader->error()->localizedDescription() : "not completed";
  }
  return result;
}

}  // namespace vn::testing
