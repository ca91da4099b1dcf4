// A movie writer and reader that keep everything in memory and record each call, with switches
// for the failures the platform can report.
#pragma once

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "vnp/av/AssetReader.h"
#include "vnp/av/AssetWriter.h"
#include "vnp/cm/BlockBuffer.h"

namespace vn::testing {

// Stores the text as the localized description, the part that tests expect to find in the messages
// of the errors they provoke.
inline vnp::fnd::ErrorRef fakeError(const std::string& text) {
  return std::make_shared<vnp::fnd::Error>("Fake", 1,
                                           vnp::cf::Dict{{vnp::fnd::kLocalizedDescriptionKey, vnp::cf::Value(text)}});
}

inline std::shared_ptr<vnp::cm::FormatDescription> fakeVideoFormat() {
  return vnp::cm::FormatDescription::makeVideo(vnp::cm::kVideoCodecType_H264, {64, 48}, {{0x67, 1}, {0x68, 2}});
}

// Builds one ready sample that starts at time600, counted in 1/600 s, and lasts 20 ticks, so
// starts 20 apart give a track without gaps.
inline std::shared_ptr<vnp::cm::SampleBuffer> fakeSample(std::int64_t time600,
                                                         std::shared_ptr<vnp::cm::FormatDescription> format,
                                                         std::vector<std::uint8_t> bytes = {0, 0, 0, 1, 0x65}) {
  auto block = vnp::cm::BlockBuffer::createEmpty();
  // Read before the bytes are moved into the block; afterwards the vector's size can no longer be
  // relied on.
  std::size_t size = bytes.size();
  block->appendMemoryBlock(std::move(bytes));
  // The order is duration, presentation time, decode time. The decode time is left invalid,
  // meaning that none is given.
  vnp::cm::SampleTimingInfo timing{vnp::cm::Time::make(20, 600), vnp::cm::Time::make(time600, 600),
                                   vnp::cm::Time::invalid()};
  std::shared_ptr<vnp::cm::SampleBuffer> sample;
  vnp::cm::SampleBuffer::createReady(block, std::move(format), 1, {timing}, {size}, &sample);
  return sample;
}

// Set the switches before handing the writer over and read the records afterwards. Inputs added to
// it get a Sink that reports back here, so the samples and finish marks of all tracks end up in
// this one object.
class FakeAssetWriter : public vnp::av::AssetWriter {
 public:
  // Keeps its own copy of the sample's bytes, so tests can compare them without holding on to the
  // sample.
  struct Appended {
    vnp::cm::FourCharCode mediaType;
    vnp::cm::Time time;
    vnp::cm::Time duration;
    std::vector<std::uint8_t> bytes;
  };

  // Must be set before a successful finishWriting(), which creates its file here.
  std::string path;
  vnp::av::FileType fileType = vnp::av::FileType::quickTimeMovie;
  // Switches.
  bool canAddVideo = true;
  bool canAddText = true;
  bool startResult = true;
  // Shared by all sinks: false makes every input refuse data at once, which is how a stall is
  // simulated.
  bool ready = true;
  bool appendResult = true;
  bool finishFails = false;
  // Returned by error() whatever the status. It is independent of the failure switches, so a
  // failure without an error can be simulated by leaving it null.
  vnp::fnd::ErrorRef failure;
  // What happened.
  vnp::cm::Time fragmentInterval = vnp::cm::Time::invalid();
  std::vector<std::shared_ptr<vnp::av::AssetWriterInput>> inputs;
  std::vector<vnp::cm::Time> sessions;
  // Samples of all tracks in the order they were appended; mediaType tells them apart.
  std::vector<Appended> appended;
  std::vector<std::string> calls;
  vnp::av::AssetWriterStatus currentStatus = vnp::av::AssetWriterStatus::unknown;

  void setMovieFragmentInterval(vnp::cm::Time interval) override { fragmentInterval = interval; }
  bool canAdd(const vnp::av::AssetWriterInput& input) const override {
    return input.mediaType() == vnp::cm::kMediaType_Text ? canAddText : canAddVideo;
  }
  void add(const std::shared_ptr<vnp::av::AssetWriterInput>& input) override {
    inputs.push_back(input);
    // The sink keeps a plain reference to this writer, so the writer must stay alive as long as
    // its inputs are in use.
    input->attach(std::make_shared<Sink>(*this, input->mediaType()));
  }
  bool startWriting() override {
    calls.push_back("startWriting");
    if (!startResult) {
      currentStatus = vnp::av::AssetWriterStatus::failed;
      return false;
    }
    currentStatus = vnp::av::AssetWriterStatus::writing;
    return true;
  }
  void startSession(vnp::cm::Time time) override { sessions.push_back(time); }
  void finishWriting(std::function<void()> completion) override {
    calls.push_back("finishWriting");
    if (finishFails) {
      currentStatus = vnp::av::AssetWriterStatus::failed;
    } else {
      currentStatus = vnp::av::AssetWriterStatus::completed;
      // The temporary stream closes at the end of this statement, so the file is complete before
      // the completion runs. A failed finish creates no file.
      std::ofstream(path) << "rewritten";
    }
    // Called synchronously and last, because the completion may look at the status and the file
    // straight away.
    completion();
  }
  void cancelWriting() override {
    calls.push_back("cancelWriting");
    currentStatus = vnp::av::AssetWriterStatus::cancelled;
  }
  vnp::av::AssetWriterStatus status() const override { return currentStatus; }
  vnp::fnd::ErrorRef error() const override { return failure; }

 private:
  class Sink final : public vnp::av::InputSink {
   public:
    Sink(FakeAssetWriter& writer, vnp::cm::FourCharCode mediaType) : writer_(writer), mediaType_(mediaType) {}
    bool isReadyForMoreMediaData() const override { return writer_.ready; }
    bool append(vnp::cm::SampleBuffer& sample) override {
      // A refused sample leaves no trace in appended, so that list holds only what was accepted.
      if (!writer_.appendResult) return false;
      std::vector<std::uint8_t> bytes(sample.dataBuffer()->dataLength());
      sample.dataBuffer()->copyDataBytes(0, bytes.size(), bytes.data());
      writer_.appended.push_back({mediaType_, sample.presentationTimeStamp(), sample.duration(), std::move(bytes)});
      return true;
    }
    void markAsFinished() override {
      writer_.calls.push_back(mediaType_ == vnp::cm::kMediaType_Text ? "text finished" : "video finished");
    }

   private:
    FakeAssetWriter& writer_;
    vnp::cm::FourCharCode mediaType_;
  };
};

// Hands out its samples once, in order. Starting again does not rewind, so each pass needs a new
// reader.
class FakeAssetReader : public vnp::av::AssetReader {
 public:
  std::vector<std::shared_ptr<vnp::cm::FormatDescription>> formats;
  std::vector<std::shared_ptr<vnp::cm::SampleBuffer>> samples;
  vnp::av::AssetReaderStatus currentStatus = vnp::av::AssetReaderStatus::unknown;
  // The status the reader ends in after its last sample.
  vnp::av::AssetReaderStatus endStatus = vnp::av::AssetReaderStatus::completed;
  vnp::fnd::ErrorRef failure;

  std::vector<std::shared_ptr<vnp::cm::FormatDescription>> videoFormatDescriptions() const override { return formats; }
  bool startReading() override {
    currentStatus = vnp::av::AssetReaderStatus::reading;
    return true;
  }
  std::shared_ptr<vnp::cm::SampleBuffer> copyNextSampleBuffer() override {
    if (next_ < samples.size()) return samples[next_++];
    // The status changes only on the call after the last sample, together with the null result.
    // With endStatus set to failed, the reader therefore delivers everything it has and then
    // reports the failure.
    currentStatus = endStatus;
    return nullptr;
  }
  void cancelReading() override { currentStatus = vnp::av::AssetReaderStatus::cancelled; }
  vnp::av::AssetReaderStatus status() const override { return currentStatus; }
  vnp::fnd::ErrorRef error() const override { return failure; }

 private:
  std::size_t next_ = 0;
};

}  // namespace vn::testing
