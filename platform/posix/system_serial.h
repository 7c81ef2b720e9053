// A real serial port on a POSIX system (termios), e.g. /dev/ttyUSB0. The only place that knows
// termios; everything above sees a SerialDevice.
#pragma once

#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/serial_device.h"
#include "platform/usb_latency.h"

namespace velmora {

// Unix98 pseudo-terminal slaves (/dev/pts/N).
bool IsPseudoTerminal(int fd);
// The frame format a terminal's record holds now: rate, data bits, parity, stop bits, flow
// control. A pseudo-terminal's kernel drops PARENB and forces eight data bits; there the
// parity is read from the input check and PARODD/CMSPAR, which it keeps, and the data bits
// already in *config stay.
bool ReadTerminalFormat(int fd, bool pseudoTerminal, SerialConfig* config);

// Sets the terminal raw (eight bits, no echo, no line editing, no flow control) at a standard
// rate; false with errno when it cannot.
bool MakeRawTerminal(int fd, uint32_t rate);

class PosixSerialDevice final : public SerialDevice {
 public:
  // Opens the device for exclusive use in raw 8-bit mode. Null with a reason in *error when it
  // does not exist, is not a terminal, or is held by another program; *kind then tells a port
  // held by another program (Busy) from one that will never open (Permanent).
  static std::unique_ptr<PosixSerialDevice> Open(const std::string& path, Clock& clock,
                                                 std::string* error, OpenFailure* kind = nullptr);
  ~PosixSerialDevice() override;
  PosixSerialDevice(const PosixSerialDevice&) = delete;
  PosixSerialDevice& operator=(const PosixSerialDevice&) = delete;

  bool SetConfig(const SerialConfig& config) override;
  bool GetConfig(SerialConfig* config) override;
  bool SetTimeouts(const SerialTimeouts& timeouts) override;
  int Read(uint8_t* buffer, size_t n) override;
  int Write(const uint8_t* data, size_t n) override;
  LineResult SetDtr(bool high) override;
  LineResult SetRts(bool high) override;
  bool Purge() override;
  bool ClearErrors() override;

 private:
  PosixSerialDevice(int fd, Clock& clock) : fd_(fd), clock_(clock) {}
  LineResult SetModemLine(int line, bool high);
  // Waits until the output queue is empty or the deadline passes; false on a failure.
  bool Drain(const Deadline& deadline);

  int fd_;
  Clock& clock_;
  SerialConfig config_;  // the last record applied, for the fields termios cannot express
  bool configured_ = false;
  bool pseudoTerminal_ = false;
  SerialTimeouts timeouts_;
  LatencyTuning latency_;  // put back when the port closes
};

}  // namespace velmora
