// The simulated handset behind a pseudo-terminal: the host opens the terminal as its serial
// port, and each byte it writes reaches the handset, as it is taken from the terminal, with the
// rate, data bits and parity the host has set on the terminal then; the handset's answers go to
// the host at the pace of the line in force and reach it only if the host's settings then match
// them. (A pseudo-terminal does not hold the host's writes back for their time on the line, so
// the host's bytes are not paced a second time here.)
// A pseudo-terminal has no modem lines: the handset sees neither DTR nor RTS, and its boot ROM
// answers the probe whenever it waits for one (LineState::noModemLines).
#pragma once

#include <cstdint>
#include <string>

#include "platform/pseudo_terminal.h"
#include "sim/paced_line.h"
#include "sim/sim_handset.h"

namespace velmora::sim {

class PtyLine {
 public:
  // The handset's port must have been acquired by the caller.
  PtyLine(SimHandset& handset, PseudoTerminal& terminal, int64_t nowUs);

  // Takes what the host wrote, with its settings now, and moves everything due by now.
  void Exchange(int64_t nowUs);
  // Hands the host the handset's bytes that have reached it (its settings matching theirs).
  void Deliver();
  // The earliest time Exchange has work of its own, or INT64_MAX (bytes from the host wake
  // the terminal's wait).
  int64_t NextDueUs() const { return paced_.NextDueUs(); }

 private:
  LineState HostLine(const LineState& before);

  PseudoTerminal& terminal_;
  PacedLine paced_;
  std::string toHost_;
};

}  // namespace velmora::sim
