#include "sim/paced_line.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace velmora::sim {

PacedLine::PacedLine(SimHandset& handset, const LineState& initial, int64_t now)
    : handset_(handset), line_(initial), queuedLine_(initial), hostLineFreeUs_(now) {
  handset_.DiscardOutput();
  handset_.SetLine(line_, now);
}

PacedLine::~PacedLine() {
  LineState off = line_;
  off.dtr = off.rts = false;
  handset_.SetLine(off, std::max(hostLineFreeUs_, int64_t{0}));
  handset_.DiscardOutput();
}

void PacedLine::HostByte(uint8_t b, int64_t now) {
  // The byte is on the line from when the line is free, and arrives one byte time later.
  const int64_t at = std::max(now, hostLineFreeUs_) + WireTimeUs(queuedLine_.format);
  hostLineFreeUs_ = at;
  pending_.push_back({at, true, b, queuedLine_});
}

void PacedLine::HostByteArrived(uint8_t b, int64_t now) {
  hostLineFreeUs_ = std::max(now, hostLineFreeUs_);
  pending_.push_back({hostLineFreeUs_, true, b, queuedLine_});
}

void PacedLine::ChangeLine(const LineState& next, int64_t now) {
  const int64_t at = std::max(now, hostLineFreeUs_);
  queuedLine_ = next;
  pending_.push_back({at, false, 0, next});
}

void PacedLine::PurgeReceive(int64_t now) { handset_.TakeOutput(now); }

void PacedLine::PurgeTransmit(int64_t now) {
  std::erase_if(pending_, [](const HostEvent& e) { return e.isByte; });
  hostLineFreeUs_ = now;
  for (HostEvent& e : pending_) e.dueUs = std::min(e.dueUs, now);
}

int64_t PacedLine::NextDueUs() const {
  int64_t next = INT64_MAX;
  if (!pending_.empty()) next = pending_.front().dueUs;
  if (handset_.HasOutput()) next = std::min(next, handset_.PeekOutput().timeUs);
  return next;
}

void PacedLine::Pump(int64_t now, std::string* toHost) {
  // Both directions in time order, so that each byte from the handset is judged with the
  // framing the port had when it arrived.
  for (;;) {
    const int64_t hostDue = pending_.empty() ? INT64_MAX : pending_.front().dueUs;
    const int64_t handsetDue = handset_.HasOutput() ? handset_.PeekOutput().timeUs : INT64_MAX;
    if (std::min(hostDue, handsetDue) > now) break;
    if (hostDue <= handsetDue) {
      const HostEvent e = pending_.front();
      pending_.pop_front();
      line_ = e.line;
      if (e.isByte) handset_.Receive(e.byte, e.line, e.dueUs);
      else handset_.SetLine(e.line, e.dueUs);
      continue;
    }
    const SimByte b = handset_.PeekOutput();
    handset_.PopOutput();
    if (!SameCharacterFormat(b.format, line_.format)) {
      ++noiseBytes_;
      continue;
    }
    toHost->push_back(static_cast<char>(b.value));
  }
  handset_.AdvanceTo(now);
}

}  // namespace velmora::sim
