// The far end of a serial line as the simulator's ports see it: what takes the host's bytes and
// line changes, stamped with the time they arrive, and puts its own bytes on the line, stamped
// with the time each is complete. The simulated handset is one; a recorded session played back
// (sim/replay_handset.h) is another. The in-process device and the RFC 2217 session drive either.
//
// Not thread-safe: one caller drives it.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

namespace velmora::sim {

// How a byte is framed on the line.
struct LineFormat {
  uint32_t baudRate = 0;
  uint8_t byteSize = 8;
  uint8_t parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space (the platform's codes)
  uint8_t stopBits = 0;  // 0 one, 1 one and a half, 2 two

  friend bool operator==(const LineFormat&, const LineFormat&) = default;
};

// The host's side of the line: its framing and its modem-control outputs.
struct LineState {
  LineFormat format;
  bool dtr = false;
  bool rts = false;
  // The host's port has no modem lines at all (a pseudo-terminal): no boot adapter can raise
  // DTR on it, so the boot ROM listens for its probe whenever the handset waits in it.
  bool noModemLines = false;

  friend bool operator==(const LineState&, const LineState&) = default;
};

// A receiver understands a byte when baud rate, byte size and parity agree; a receiver only
// looks at the first stop bit, so the stop bits do not matter.
bool SameCharacterFormat(const LineFormat& sender, const LineFormat& receiver);
// Time one byte of this framing takes on the line, in microseconds.
int64_t WireTimeUs(const LineFormat& f);

// One byte the far end put on the line: complete at timeUs, framed as format.
struct SimByte {
  int64_t timeUs = 0;
  uint8_t value = 0;
  LineFormat format;
};

class LineEnd {
 public:
  virtual ~LineEnd() = default;

  // The host changed its line state at time t (DTR and RTS edges, baud rate, parity).
  virtual void SetLine(const LineState& line, int64_t tUs) = 0;
  // A byte from the host whose last bit arrived at time t, sent with the given line state.
  virtual void Receive(uint8_t byte, const LineState& line, int64_t tUs) = 0;
  // Lets the far end's own time run to t.
  virtual void AdvanceTo(int64_t tUs) = 0;

  // The port is exclusive: one open at a time.
  virtual bool AcquirePort() = 0;
  virtual void ReleasePort() = 0;
  // The line went away: the port fails from then on.
  virtual bool LineDropped() const = 0;

  // The far end's transmitter: bytes in the order they go out, with non-decreasing times.
  bool HasOutput() const { return !out_.empty(); }
  const SimByte& PeekOutput() const { return out_.front(); }
  void PopOutput() { out_.pop_front(); }
  // When the last byte queued so far is complete on the line (the end of the current answer).
  int64_t LastOutputUs() const { return out_.empty() ? INT64_MIN : out_.back().timeUs; }
  // Takes every byte complete at or before t.
  std::vector<SimByte> TakeOutput(int64_t uptoUs);
  // Forgets everything not yet delivered (the line went away).
  void DiscardOutput() { out_.clear(); }

 protected:
  std::deque<SimByte> out_;
};

}  // namespace velmora::sim
