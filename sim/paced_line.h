// The line between a host's port and the simulated handset, paced at the line's baud rate and
// framing in both directions, for a host that is not itself paced (an RFC 2217 client, a
// pseudo-terminal): a byte from the host reaches the handset one byte time after the line is
// free, a line change after the bytes already on their way (as in a UART's FIFO), and a byte of
// the handset reaches the host at the time it is complete, if the host's framing then is the one
// it was sent in. No waiting here: the owner calls Pump whenever NextDueUs has come.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "sim/sim_handset.h"

namespace velmora::sim {

class PacedLine {
 public:
  // The host's side starts as `initial`; whatever the handset was still sending belonged to
  // the host before.
  PacedLine(SimHandset& handset, const LineState& initial, int64_t nowUs);
  // The host is gone: its modem lines drop and nobody listens to the handset any more.
  ~PacedLine();
  PacedLine(const PacedLine&) = delete;
  PacedLine& operator=(const PacedLine&) = delete;

  // A byte the host sent at now: it reaches the handset one byte time after the line is free.
  void HostByte(uint8_t b, int64_t nowUs);
  // A byte whose time on the line has already passed when it is taken, at now (a pseudo-
  // terminal hands the host's bytes on at once and does not hold its writes back for them).
  void HostByteArrived(uint8_t b, int64_t nowUs);
  // The host changed its line at now.
  void ChangeLine(const LineState& next, int64_t nowUs);
  // What has reached the host's port is thrown away; bytes still being sent come.
  void PurgeReceive(int64_t nowUs);
  // The host's bytes not yet on the line are thrown away; its line changes still happen.
  void PurgeTransmit(int64_t nowUs);

  // The earliest time Pump has work, or INT64_MAX.
  int64_t NextDueUs() const;
  // Moves everything due by now, both directions in time order; the handset's bytes that the
  // host's port makes out are appended to *toHost.
  void Pump(int64_t nowUs, std::string* toHost);

  // The line as the handset has it now, and as it will be once the host's queue has gone out.
  const LineState& line() const { return line_; }
  const LineState& queuedLine() const { return queuedLine_; }
  // Bytes of the handset the host's port could not make out.
  uint64_t noiseBytes() const { return noiseBytes_; }

 private:
  struct HostEvent {
    int64_t dueUs;
    bool isByte;
    uint8_t byte;
    LineState line;
  };

  SimHandset& handset_;
  std::deque<HostEvent> pending_;  // host bytes and line changes on their way to the handset
  LineState line_;
  LineState queuedLine_;
  int64_t hostLineFreeUs_ = 0;
  uint64_t noiseBytes_ = 0;
};

}  // namespace velmora::sim
