#include "sim/replay_handset.h"

#include <algorithm>
#include <cstdio>

#include "platform/serial_device.h"

namespace velmora::sim {

namespace {

using wire::EventKind;

// What a port is set to before anyone configures it, as the simulator's ports start.
constexpr LineFormat kPowerOnFormat{9600, 8, kParityNone, kOneStopBit};

std::string Seconds(int64_t us) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%06lld", static_cast<long long>(us / 1'000'000),
                static_cast<long long>(us % 1'000'000));
  return text;
}

// Everything that differs between two lines is a lowered DTR or RTS: a port letting go of its
// modem lines as it closes.
bool OnlyLinesDropped(const LineState& from, const LineState& to) {
  return from.format == to.format && (to.dtr == from.dtr || !to.dtr) && (to.rts == from.rts || !to.rts);
}

// Every field of `line` is the one it had or the one the step sets: a change on its way (an RFC
// 2217 client sends a record's fields one by one).
bool OnTheWay(const LineState& from, const LineState& to, const LineState& line) {
  const LineFormat &a = from.format, &b = to.format, &f = line.format;
  return (f.baudRate == a.baudRate || f.baudRate == b.baudRate) &&
         (f.byteSize == a.byteSize || f.byteSize == b.byteSize) &&
         (f.parity == a.parity || f.parity == b.parity) &&
         (f.stopBits == a.stopBits || f.stopBits == b.stopBits) &&
         (line.dtr == from.dtr || line.dtr == to.dtr) && (line.rts == from.rts || line.rts == to.rts);
}

}  // namespace

ReplayHandset::ReplayHandset(const std::vector<wire::Event>& events) { Build(events); }

void ReplayHandset::Build(const std::vector<wire::Event>& events) {
  LineState recorded;
  for (size_t i = 0; i < events.size(); ++i) {
    const wire::Event& e = events[i];
    Step step{StepKind::Open, e.us, i + 1, e.line, {}, {}};
    switch (e.kind) {
      case EventKind::Open:
        recorded = LineState{kPowerOnFormat, false, false};
        break;
      case EventKind::Close: step.kind = StepKind::Close; break;
      case EventKind::Tx:
      case EventKind::Rx:
        // A transfer that failed is the device gone: a pulled cable, a server that went away.
        step.kind = e.failed ? StepKind::Drop : e.kind == EventKind::Tx ? StepKind::Bytes : StepKind::Answer;
        step.bytes = e.bytes;
        break;
      case EventKind::Config:
      case EventKind::Dtr:
      case EventKind::Rts: {
        if (e.failed) continue;  // refused: the line stayed as it was
        if (e.kind == EventKind::Config) {
          const SerialConfig& c = e.config;
          recorded.format = {c.baudRate, c.byteSize, c.parity, c.stopBits};
          if (c.dtrControl != kDtrControlHandshake) recorded.dtr = c.dtrControl == kDtrControlEnable;
          if (c.rtsControl != kRtsControlHandshake) recorded.rts = c.rtsControl != kRtsControlDisable;
        } else {
          (e.kind == EventKind::Dtr ? recorded.dtr : recorded.rts) = e.high;
        }
        step.kind = StepKind::Line;
        step.target = recorded;
        break;
      }
      case EventKind::Timeouts:
      case EventKind::Purge: continue;  // the host's own side of the line
    }
    steps_.push_back(std::move(step));
  }
}

bool ReplayHandset::Waiting() const {
  if (next_ >= steps_.size()) return false;
  const StepKind k = steps_[next_].kind;
  return k == StepKind::Open || k == StepKind::Close || k == StepKind::Line || k == StepKind::Bytes;
}

void ReplayHandset::PlayOn() {
  while (next_ < steps_.size()) {
    const Step& s = steps_[next_];
    if (s.kind == StepKind::Answer) {
      // The answer's last byte is complete when the host had it in the recording; the bytes
      // before it one byte time apart, never before what went out already.
      const int64_t wire = WireTimeUs(line_.format);
      const int64_t n = static_cast<int64_t>(s.bytes.size());
      const int64_t due = anchorUs_ + (s.us - anchorRecordedUs_);
      int64_t at = std::max({due - (n - 1) * wire, anchorUs_ + wire, LastOutputUs() + wire});
      for (uint8_t b : s.bytes) {
        out_.push_back({at, b, line_.format});
        at += wire;
      }
    } else if (s.kind == StepKind::Drop) {
      dropped_ = true;
    } else if (!(s.kind == StepKind::Line && lineKnown_ && s.target == line_)) {
      return;  // the host's turn
    }
    ++next_;
  }
}

void ReplayHandset::StepDone(int64_t tUs) {
  anchorUs_ = tUs;
  anchorRecordedUs_ = steps_[next_].us;
  anchored_ = true;
  ++next_;
  bytesMatched_ = 0;
  received_.clear();
  PlayOn();
}

std::string ReplayHandset::LineText(const LineState& l) {
  static const char* const kParity[] = {"N", "O", "E", "M", "S"};
  static const char* const kStop[] = {"1", "1.5", "2"};
  const LineFormat& f = l.format;
  return std::to_string(f.baudRate) + " " + std::to_string(f.byteSize) + " " +
         (f.parity < 5 ? kParity[f.parity] : "?") + " " + (f.stopBits < 3 ? kStop[f.stopBits] : "?") +
         " dtr " + (l.dtr ? "on" : "off") + " rts " + (l.rts ? "on" : "off");
}

std::string ReplayHandset::Expected() const {
  if (next_ >= steps_.size()) return "nothing more (the recording has ended)";
  const Step& s = steps_[next_];
  switch (s.kind) {
    case StepKind::Open: return "the port to open";
    case StepKind::Close: return "the port to close";
    case StepKind::Line: return "the line set to " + LineText(s.target);
    case StepKind::Bytes: return "tx " + wire::ByteText(s.bytes);
    default: return "nothing from the host";
  }
}

void ReplayHandset::Depart(int64_t tUs, const std::string& received) {
  std::string where = "its end (";
  if (next_ < steps_.size()) {
    const Step& s = steps_[next_];
    where = "event " + std::to_string(s.event) + " (line " + std::to_string(s.line) + ", " +
            Seconds(s.us) + " s into the recording, ";
  }
  departure_ = "the host departs from the recording at " + where +
               Seconds(started_ ? std::max<int64_t>(tUs - startUs_, 0) : 0) + " s into the replay): expected " +
               Expected() + ", received " + received;
  out_.clear();  // no more answers
}

void ReplayHandset::SetLine(const LineState& line, int64_t tUs) {
  nowUs_ = tUs;
  if (Departed() || !portOpen_ || dropped_) return;  // a line gone carries nothing any more
  if (droppedLines_) return Depart(droppedUs_, "the line set to " + LineText(line_));
  if (!lineKnown_) {
    // The port as it opens, before the host has set anything: the Open step is done now.
    line_ = line;
    lineKnown_ = true;
    if (!started_) startUs_ = tUs;
    started_ = true;
    StepDone(tUs);
    return;
  }
  if (line == line_) return;
  const Step* s = next_ < steps_.size() ? &steps_[next_] : nullptr;
  if (s && s->kind == StepKind::Line && OnTheWay(line_, s->target, line)) {
    line_ = line;
    if (line == s->target) StepDone(tUs);
    return;
  }
  if (OnlyLinesDropped(line_, line)) {
    // A port that closes lets its modem lines go first: before the close the recording wants
    // that is no departure, and before another step the close that follows is the one to tell.
    line_ = line;
    if (!(s && s->kind == StepKind::Close)) {
      droppedLines_ = true;
      droppedUs_ = tUs;
    }
    return;
  }
  Depart(tUs, "the line set to " + LineText(line));
}

void ReplayHandset::Receive(uint8_t byte, const LineState&, int64_t tUs) {
  nowUs_ = tUs;
  if (Departed() || !portOpen_ || dropped_) return;
  if (droppedLines_) return Depart(droppedUs_, "the line set to " + LineText(line_));
  received_.push_back(byte);
  const Step* s = next_ < steps_.size() ? &steps_[next_] : nullptr;
  if (!s || s->kind != StepKind::Bytes || s->bytes[bytesMatched_] != byte)
    return Depart(tUs, "tx " + wire::ByteText(received_));
  if (++bytesMatched_ == s->bytes.size()) StepDone(tUs);
}

void ReplayHandset::AdvanceTo(int64_t tUs) {
  if (!started_ && !anchored_) {
    // Nothing has happened yet: the wait for the first open counts from here.
    anchorUs_ = tUs;
    anchorRecordedUs_ = next_ < steps_.size() ? steps_[next_].us : 0;
    anchored_ = true;
  }
  nowUs_ = std::max(nowUs_, tUs);
  if (Departed() || !Waiting()) return;
  const int64_t patience = started_ ? kPatienceUs : kFirstOpenPatienceUs;
  const int64_t silentUs = tUs - (anchorUs_ + (steps_[next_].us - anchorRecordedUs_));
  if (silentUs > patience)
    Depart(tUs, "nothing for " + Seconds(silentUs) + " s past the step's recorded time");
}

bool ReplayHandset::AcquirePort() {
  if (Departed() || portOpen_) return false;
  if (next_ >= steps_.size() || steps_[next_].kind != StepKind::Open) {
    Depart(nowUs_, "the port opened");
    return false;
  }
  portOpen_ = true;
  lineKnown_ = false;
  dropped_ = false;
  return true;
}

void ReplayHandset::ReleasePort() {
  if (!portOpen_) return;
  portOpen_ = false;
  lineKnown_ = false;
  droppedLines_ = false;
  if (Departed()) return;
  if (next_ < steps_.size() && steps_[next_].kind == StepKind::Close) return StepDone(nowUs_);
  // A recording that ends with its line gone (the host died with it) ends with any close.
  if (dropped_ && next_ == steps_.size()) return;
  Depart(nowUs_, "the port closed");
}

}  // namespace velmora::sim
