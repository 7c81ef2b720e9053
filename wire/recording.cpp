#include "wire/recording.h"

#include <cstdio>
#include <string_view>

#include "platform/hex.h"
#include "platform/regular_file.h"

namespace velmora::wire {
namespace {

// A recording of a day on a production line stays far below this.
constexpr size_t kMaxRecordingBytes = size_t{256} << 20;

struct KindName {
  EventKind kind;
  const char* word;
};
constexpr KindName kKinds[] = {
    {EventKind::Open, "open"},         {EventKind::Close, "close"}, {EventKind::Config, "config"},
    {EventKind::Timeouts, "timeouts"}, {EventKind::Dtr, "dtr"},     {EventKind::Rts, "rts"},
    {EventKind::Purge, "purge"},       {EventKind::Tx, "tx"},       {EventKind::Rx, "rx"},
};
constexpr const char kFailedSuffix[] = "-failed";

// The words of the configuration record's fields, indexed by their codes.
constexpr const char* kParityLetters[] = {"N", "O", "E", "M", "S"};
constexpr const char* kStopWords[] = {"1", "1.5", "2"};
constexpr const char* kDtrModes[] = {"off", "on", "handshake"};
constexpr const char* kRtsModes[] = {"off", "on", "handshake", "toggle"};
constexpr const char* kFlowWords[] = {"none", "rtscts", "xonxoff"};

const char* KindWord(EventKind kind) {
  for (const KindName& k : kKinds)
    if (k.kind == kind) return k.word;
  return "?";
}

template <size_t N>
const char* Word(const char* const (&words)[N], unsigned index) {
  return index < N ? words[index] : "?";
}

// The index of word in words, or -1.
template <size_t N>
int IndexOf(const char* const (&words)[N], std::string_view word) {
  for (size_t i = 0; i < N; ++i)
    if (word == words[i]) return static_cast<int>(i);
  return -1;
}

unsigned FlowIndex(const SerialConfig& c) {
  if (c.outxCtsFlow || c.rtsControl == kRtsControlHandshake) return 1;
  return c.outX || c.inX ? 2 : 0;
}

std::string Arguments(const Event& e) {
  char text[160];
  switch (e.kind) {
    case EventKind::Open: return " " + e.port;
    case EventKind::Close:
    case EventKind::Purge: return "";
    case EventKind::Config: {
      const SerialConfig& c = e.config;
      std::snprintf(text, sizeof text, " %u %u %s %s dtr=%s rts=%s flow=%s",
                    static_cast<unsigned>(c.baudRate), static_cast<unsigned>(c.byteSize),
                    Word(kParityLetters, c.parity), Word(kStopWords, c.stopBits),
                    Word(kDtrModes, c.dtrControl), Word(kRtsModes, c.rtsControl), kFlowWords[FlowIndex(c)]);
      return text;
    }
    case EventKind::Timeouts: {
      const SerialTimeouts& t = e.timeouts;
      std::snprintf(text, sizeof text, " %u %u %u %u %u", static_cast<unsigned>(t.readInterval),
                    static_cast<unsigned>(t.readMultiplier), static_cast<unsigned>(t.readConstant),
                    static_cast<unsigned>(t.writeMultiplier), static_cast<unsigned>(t.writeConstant));
      return text;
    }
    case EventKind::Dtr:
    case EventKind::Rts: return e.high ? " on" : " off";
    case EventKind::Tx:
    case EventKind::Rx: return e.bytes.empty() ? "" : " " + ByteText(e.bytes);
  }
  return "";
}

// The space-separated words of a line.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) words.push_back(line.substr(start, i - start));
  }
  return words;
}

// A decimal number of at most max; false for anything else.
bool Number(std::string_view word, uint64_t max, uint64_t* value) {
  if (word.empty() || word.size() > 19) return false;
  uint64_t v = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v > max) return false;
  *value = v;
  return true;
}

bool ParseConfig(const std::vector<std::string_view>& w, SerialConfig* c, std::string* what) {
  if (w.size() != 9) {
    *what = "config wants BAUD BITS PARITY STOP dtr=MODE rts=MODE flow=MODE";
    return false;
  }
  uint64_t baud = 0;
  uint64_t bits = 0;
  const auto keyed = [&](std::string_view word, std::string_view key) {
    return word.substr(0, key.size()) == key ? word.substr(key.size()) : std::string_view("?");
  };
  const int parity = IndexOf(kParityLetters, w[4]);
  const int stop = IndexOf(kStopWords, w[5]);
  const int dtr = IndexOf(kDtrModes, keyed(w[6], "dtr="));
  const int rts = IndexOf(kRtsModes, keyed(w[7], "rts="));
  const int flow = IndexOf(kFlowWords, keyed(w[8], "flow="));
  if (!Number(w[2], 4000000000u, &baud) || baud == 0) *what = "baud rate '" + std::string(w[2]) + "'";
  else if (!Number(w[3], 8, &bits) || bits < 5) *what = "data bits '" + std::string(w[3]) + "' (5 to 8)";
  else if (parity < 0) *what = "parity '" + std::string(w[4]) + "' (N, O, E, M or S)";
  else if (stop < 0) *what = "stop bits '" + std::string(w[5]) + "' (1, 1.5 or 2)";
  else if (dtr < 0) *what = "'" + std::string(w[6]) + "' (dtr=off, on or handshake)";
  else if (rts < 0) *what = "'" + std::string(w[7]) + "' (rts=off, on, handshake or toggle)";
  else if (flow < 0) *what = "'" + std::string(w[8]) + "' (flow=none, rtscts or xonxoff)";
  else {
    c->baudRate = static_cast<uint32_t>(baud);
    c->byteSize = static_cast<uint8_t>(bits);
    c->parity = static_cast<uint8_t>(parity);
    c->stopBits = static_cast<uint8_t>(stop);
    c->dtrControl = static_cast<uint8_t>(dtr);
    c->rtsControl = static_cast<uint8_t>(rts);
    c->outxCtsFlow = flow == 1;
    c->outX = c->inX = flow == 2;
    return true;
  }
  *what = "bad " + *what;
  return false;
}

bool ParseTimeouts(const std::vector<std::string_view>& w, SerialTimeouts* t, std::string* what) {
  uint64_t v[5] = {};
  for (size_t i = 0; i < 5; ++i) {
    if (w.size() != 7 || !Number(w[i + 2], UINT32_MAX, &v[i])) {
      *what = "timeouts wants five numbers of milliseconds";
      return false;
    }
  }
  *t = {static_cast<uint32_t>(v[0]), static_cast<uint32_t>(v[1]), static_cast<uint32_t>(v[2]),
        static_cast<uint32_t>(v[3]), static_cast<uint32_t>(v[4])};
  return true;
}

bool ParseBytes(const std::vector<std::string_view>& w, Event* e, std::string* what) {
  for (size_t i = 2; i < w.size(); ++i) {
    if (w[i].size() != 2 || !ParseHex(w[i], &e->bytes)) {
      *what = "'" + std::string(w[i].substr(0, 16)) + "' is not a byte in hex";
      return false;
    }
  }
  // A failed read hands over nothing; every other transfer carries its bytes.
  const bool wantsBytes = !(e->kind == EventKind::Rx && e->failed);
  if (wantsBytes == e->bytes.empty()) {
    *what = wantsBytes ? "no bytes" : "a failed read with bytes";
    return false;
  }
  return true;
}

// The arguments of an event whose time and kind are read; false with *what.
bool ParseArguments(std::string_view line, const std::vector<std::string_view>& w, Event* e,
                    std::string* what) {
  switch (e->kind) {
    case EventKind::Open: {
      if (w.size() < 3) {
        *what = "open names no port";
        return false;
      }
      const size_t at = static_cast<size_t>(w[2].data() - line.data());
      e->port = std::string(line.substr(at));
      return true;
    }
    case EventKind::Close:
    case EventKind::Purge:
      if (w.size() == 2) return true;
      *what = std::string(KindWord(e->kind)) + " takes nothing after it";
      return false;
    case EventKind::Config: return ParseConfig(w, &e->config, what);
    case EventKind::Timeouts: return ParseTimeouts(w, &e->timeouts, what);
    case EventKind::Dtr:
    case EventKind::Rts:
      if (w.size() == 3 && (w[2] == "on" || w[2] == "off")) {
        e->high = w[2] == "on";
        return true;
      }
      *what = std::string(KindWord(e->kind)) + " wants on or off";
      return false;
    case EventKind::Tx:
    case EventKind::Rx: return ParseBytes(w, e, what);
  }
  return false;
}

bool ParseEvent(std::string_view line, int64_t previousUs, Event* e, std::string* what) {
  const std::vector<std::string_view> w = Words(line);
  uint64_t us = 0;
  if (w.size() < 2) {
    *what = "wants a time and an event";
    return false;
  }
  if (!Number(w[0], INT64_MAX / 2, &us)) {
    *what = "bad time '" + std::string(w[0].substr(0, 24)) + "' (microseconds)";
    return false;
  }
  e->us = static_cast<int64_t>(us);
  if (e->us < previousUs) {
    *what = "time " + std::string(w[0]) + " goes back (the line before says " + std::to_string(previousUs) + ")";
    return false;
  }
  std::string_view kind = w[1];
  const std::string_view suffix = kFailedSuffix;
  e->failed = kind.size() > suffix.size() && kind.substr(kind.size() - suffix.size()) == suffix;
  if (e->failed) kind.remove_suffix(suffix.size());
  bool known = false;
  for (const KindName& k : kKinds) {
    if (kind == k.word) {
      e->kind = k.kind;
      known = true;
    }
  }
  if (!known) {
    *what = "unknown event '" + std::string(w[1].substr(0, 24)) + "'";
    return false;
  }
  // Only a port that opened is recorded, and closing one cannot fail.
  if (e->failed && (e->kind == EventKind::Open || e->kind == EventKind::Close)) {
    *what = "unknown event '" + std::string(w[1]) + "'";
    return false;
  }
  return ParseArguments(line, w, e, what);
}

// Line 1: "velmora-wire VERSION".
bool ParseHeader(std::string_view line, std::string* what) {
  const std::vector<std::string_view> w = Words(line);
  if (w.size() != 2 || w[0] != kHeaderWord) {
    *what = "not a wire recording (it does not begin with \"" + std::string(kHeaderWord) + " " +
            std::to_string(kFormatVersion) + "\")";
    return false;
  }
  if (w[1] != std::to_string(kFormatVersion)) {
    *what = "version " + std::string(w[1].substr(0, 16)) + " of the format is not known (this program reads version " +
            std::to_string(kFormatVersion) + ")";
    return false;
  }
  return true;
}

}  // namespace

std::string ByteText(const std::vector<uint8_t>& bytes) {
  std::string text;
  text.reserve(bytes.size() * 3);
  for (uint8_t b : bytes) {
    if (!text.empty()) text += ' ';
    AppendHex(&text, &b, 1);
  }
  return text;
}

std::string HeaderLine() { return std::string(kHeaderWord) + " " + std::to_string(kFormatVersion) + "\n"; }

std::string EventText(const Event& e) {
  return std::string(KindWord(e.kind)) + (e.failed ? kFailedSuffix : "") + Arguments(e);
}

std::string FormatEvent(const Event& e) { return std::to_string(e.us) + " " + EventText(e) + "\n"; }

bool ParseRecording(const std::string& text, const std::string& name, std::vector<Event>* events,
                    std::string* why) {
  events->clear();
  if (text.empty()) {
    *why = name + ": empty, not a wire recording";
    return false;
  }
  std::string_view rest = text;
  int lineNumber = 0;
  bool open = false;
  int64_t previousUs = 0;
  while (!rest.empty()) {
    ++lineNumber;
    const size_t end = rest.find('\n');
    std::string what;
    if (end == std::string_view::npos) {
      *why = name + ": line " + std::to_string(lineNumber) + ": cut short (no line end): the file is not whole";
      return false;
    }
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    Event e;
    e.line = lineNumber;
    bool ok = false;
    if (line.find_first_of(std::string_view("\r\t\0", 3)) != std::string_view::npos)
      what = "a carriage return, tab or NUL byte (the format has none; was it copied as text?)";
    else if (lineNumber == 1)
      ok = ParseHeader(line, &what);
    else if (ParseEvent(line, previousUs, &e, &what)) {
      // Everything but an open happens on an open port.
      if (e.kind == EventKind::Open && open) what = "open while the port is open";
      else if (e.kind != EventKind::Open && !open) what = std::string(KindWord(e.kind)) + " while no port is open";
      else ok = true;
    }
    if (!ok) {
      *why = name + ": line " + std::to_string(lineNumber) + ": " + what;
      return false;
    }
    if (lineNumber == 1) continue;
    open = e.kind != EventKind::Close;
    previousUs = e.us;
    events->push_back(std::move(e));
  }
  return true;
}

bool ReadRecording(const std::string& path, std::vector<Event>* events, std::string* why) {
  std::string text;
  std::string reason;
  if (!ReadRegularFile(path, &text, &reason, kMaxRecordingBytes)) {
    *why = path + ": " + reason;
    return false;
  }
  return ParseRecording(text, path, events, why);
}

}  // namespace velmora::wire
