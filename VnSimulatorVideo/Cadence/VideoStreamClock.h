// The clocks of a video stream: system uptime for presentation times, the wall clock for frame 0.
#pragma once

namespace vn {

// Seconds of the host's monotonic uptime; only grows.
double systemUptimeSeconds();
// Seconds since 1 January 1970.
double wallClockSeconds();

class VideoStreamClock {
 public:
  virtual ~VideoStreamClock();
  virtual double uptime() const = 0;
  virtual double wallClock() const = 0;
};

class SystemVideoStreamClock final : public VideoStreamClock {
 public:
  double uptime() const override { return systemUptimeSeconds(); }
  double wallClock() const override { return wallClockSeconds(); }
};

}  // namespace vn
