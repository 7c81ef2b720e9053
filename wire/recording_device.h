// --record-wire: a decorator on the serial device seam that writes every call that reaches the
// line into a wire recording (wire/recording.h), whatever device is behind it (a tty, RFC 2217,
// the simulated handset). Each event goes to the file as one whole line the moment its call
// returns, so that a run that dies, or a cable pulled, leaves every event before it readable.
//
// A recording that cannot be written stops, and the run goes on: the handset matters more than
// its recording. failure() then says why.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/record_file.h"
#include "platform/serial_device.h"
#include "wire/recording.h"

namespace velmora::wire {

class WireRecorder {
 public:
  // Times are taken from clock (the one the link waits on), counted from Open.
  explicit WireRecorder(Clock& clock) : clock_(clock) {}

  // Creates the file (or empties the regular file there) and writes the header. The path
  // must have been checked as an output; it is checked again. False with the reason in *why.
  bool Open(const std::string& path, std::string* why);
  // The devices this opener opens are recorded.
  std::unique_ptr<DeviceOpener> WrapOpener(DeviceOpener& inner);

  // Stamps the event with the time now and writes its line.
  void Note(Event event);
  // "" while every event was written; else why the recording stopped, and where.
  std::string failure() const;

 private:
  friend class RecordingOpener;
  Clock& clock_;
  mutable std::mutex mutex_;
  GrowingFile file_;
  std::string path_;
  int64_t startUs_ = 0;
  int events_ = 0;
  std::string failure_;
  bool portOpen_ = false;  // one port at a time: the format has no port names on its events
};

}  // namespace velmora::wire
