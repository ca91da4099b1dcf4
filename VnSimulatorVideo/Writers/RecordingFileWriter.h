// A recording file in place of the stream's byte sink: it takes every encoded sample and chapter
// text. Samples arrive on the encoder's output thread, texts on the stream's executor.
#pragma once

#include <optional>

#include "VnControlCore/Async/Task.h"
#include "VnSimulatorVideo/Encoding/EncodedSampleConsumer.h"
#include "VnSimulatorVideo/Encoding/TimedMetadataConsumer.h"
#include "vnp/cm/Time.h"

namespace vn {

class RecordingFileWriter : public EncodedSampleConsumer, public TimedMetadataConsumer {
 public:
  // Whether the file can take frames whose size changes mid-recording.
  virtual bool carriesFrameSizeChanges() const = 0;
  // The time of the first written frame; absent until then.
  virtual std::optional<vnp::cm::Time> startPresentationTime() const = 0;
  // Completes the file; called once, by its owner, after the stream has stopped.
  virtual Task<void> finish() = 0;
};

}  // namespace vn
