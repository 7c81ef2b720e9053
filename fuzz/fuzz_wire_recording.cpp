// The wire recording's reader on any text, and the replay built from what it accepts. Whatever
// the reader accepts must write back as lines it reads again as the very same events, and the
// replay made of them must take a host's steps without a crash, departing or not.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/replay_handset.h"
#include "wire/recording.h"

namespace {

std::string Written(const std::vector<velmora::wire::Event>& events) {
  std::string text = velmora::wire::HeaderLine();
  for (const velmora::wire::Event& e : events) text += velmora::wire::FormatEvent(e);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<velmora::wire::Event> events;
  std::string why;
  if (!velmora::wire::ParseRecording(text, "fuzz", &events, &why)) {
    if (why.rfind("fuzz: ", 0) != 0) __builtin_trap();
    return 0;
  }
  const std::string written = Written(events);
  std::vector<velmora::wire::Event> again;
  if (!velmora::wire::ParseRecording(written, "fuzz", &again, &why) || Written(again) != written)
    __builtin_trap();

  // A host that opens the port, sends what the first bytes of the input say and closes it.
  velmora::sim::ReplayHandset replay(events);
  replay.AdvanceTo(0);
  if (replay.AcquirePort()) {
    velmora::sim::LineState line;
    line.format = {9600, 8, 0, 0};
    replay.SetLine(line, 1);
    int64_t t = 1;
    for (size_t i = 0; i < size && i < 64 && !replay.Departed(); ++i) {
      t += 1000;
      replay.Receive(data[i], line, t);
      replay.AdvanceTo(t);
      while (replay.HasOutput()) replay.PopOutput();
    }
    replay.ReleasePort();
  }
  return 0;
}
