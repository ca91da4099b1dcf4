// Reads back a movie file: the video track's format descriptions and its samples as stored, with
// their times and sync flags.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vnp/cm/FormatDescription.h"
#include "vnp/cm/SampleBuffer.h"
#include "vnp/fnd/Error.h"

namespace vnp::av {

enum class AssetReaderStatus { unknown, reading, completed, failed, cancelled };

class AssetReader {
 public:
  virtual ~AssetReader();

  // Opens the movie at `path`; a missing, truncated or foreign file fails with an error.
  static std::shared_ptr<AssetReader> create(const std::string& path, fnd::ErrorRef* error);

  // The first video track's format descriptions; empty when the movie has no video track.
  virtual std::vector<std::shared_ptr<cm::FormatDescription>> videoFormatDescriptions() const = 0;
  virtual bool startReading() = 0;
  // The next sample of the first video track; null at the end or on failure (see status).
  virtual std::shared_ptr<cm::SampleBuffer> copyNextSampleBuffer() = 0;
  virtual void cancelReading() = 0;
  virtual AssetReaderStatus status() const = 0;
  virtual fnd::ErrorRef error() const = 0;
};

}  // namespace vnp::av
