#include "sim/pty_line.h"

namespace velmora::sim {

namespace {

LineState NoModemLines() {
  LineState line;
  line.noModemLines = true;
  return line;
}

}  // namespace

PtyLine::PtyLine(SimHandset& handset, PseudoTerminal& terminal, int64_t now)
    : terminal_(terminal), paced_(handset, HostLine(NoModemLines()), now) {}

LineState PtyLine::HostLine(const LineState& before) {
  SerialConfig c;
  LineState line = before;
  if (!terminal_.LineSettings(&c)) return line;  // the terminal keeps what it had
  line.format = {c.baudRate, c.byteSize, c.parity, c.stopBits};
  return line;
}

void PtyLine::Exchange(int64_t now) {
  // A change the host made is read before the bytes that came after it: the host makes its
  // settings and then writes, and the bytes were taken from the terminal only now.
  const LineState line = HostLine(paced_.queuedLine());
  if (!(line.format == paced_.queuedLine().format)) paced_.ChangeLine(line, now);
  uint8_t buffer[4096];
  for (long got; (got = terminal_.Receive(buffer, sizeof buffer)) > 0;) {
    // The host's write was not held back for these bytes' time on the line: they count as
    // arrived now, and only the handset's answers are paced.
    for (long i = 0; i < got; ++i) paced_.HostByteArrived(buffer[i], now);
  }
  paced_.Pump(now, &toHost_);
  terminal_.FreeAbandonedHold();
}

void PtyLine::Deliver() {
  if (toHost_.empty()) return;
  // What the terminal does not take (the host left its input unread until it was full) is
  // lost, as at a UART whose buffer overflowed.
  terminal_.Send(reinterpret_cast<const uint8_t*>(toHost_.data()), toHost_.size());
  toHost_.clear();
}

}  // namespace velmora::sim
