// The wire recording: every byte a port carried in both directions with its time, and every
// change the host made to the line, one event a line (docs/wire-recording.md). Written while a
// run goes on by RecordingOpener (wire/recording_device.h); read back by velmora-sim --replay.
//
// Errors: the reader returns true, or false with the reason in *why, which names the file, the
// line and what is wrong there. It never trusts the file: any bytes give an answer, never a crash.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/serial_device.h"

namespace velmora::wire {

// The first line of every recording; the number is the format's version.
inline constexpr const char kHeaderWord[] = "velmora-wire";
inline constexpr int kFormatVersion = 1;

enum class EventKind : uint8_t {
  Open,      // a port opened: port holds the name the program asked for
  Close,     // the port closed
  Config,    // the port's configuration record applied: config
  Timeouts,  // the port's time-outs changed: timeouts
  Dtr,       // DTR set: high
  Rts,       // RTS set: high
  Purge,     // both buffers purged
  Tx,        // bytes written by the host: bytes
  Rx,        // bytes a read handed the host: bytes
};

struct Event {
  int64_t us = 0;  // microseconds since the recording began, when the call returned
  EventKind kind = EventKind::Open;
  bool failed = false;  // the device refused the call (nothing of it took effect)
  std::vector<uint8_t> bytes;
  SerialConfig config;
  SerialTimeouts timeouts;
  bool high = false;
  std::string port;
  int line = 0;  // where the reader found it (1 is the header)
};

// "velmora-wire 1\n".
std::string HeaderLine();
// One event as its line, "\n" included.
std::string FormatEvent(const Event& event);

// The events of a recording's text. name is the file's name for the messages. A recording that
// a crash ended after a whole line is good; one cut inside a line is not.
bool ParseRecording(const std::string& text, const std::string& name, std::vector<Event>* events,
                    std::string* why);

// A recording file read whole (a regular file, at most 256 MiB) and parsed.
bool ReadRecording(const std::string& path, std::vector<Event>* events, std::string* why);

// Bytes as the format writes them: "02 05 aa".
std::string ByteText(const std::vector<uint8_t>& bytes);

// The event as the replay names it in a message: "tx 02 05 aa", "config 57600 8 N 1 ...".
std::string EventText(const Event& event);

}  // namespace velmora::wire
