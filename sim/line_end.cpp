#include "sim/line_end.h"

#include "platform/serial_device.h"

namespace velmora::sim {

bool SameCharacterFormat(const LineFormat& a, const LineFormat& b) {
  return a.baudRate == b.baudRate && a.byteSize == b.byteSize && a.parity == b.parity;
}

int64_t WireTimeUs(const LineFormat& f) {
  SerialConfig c;
  c.baudRate = f.baudRate;
  c.byteSize = f.byteSize;
  c.parity = f.parity;
  c.stopBits = f.stopBits;
  return ByteWireTimeUs(c);
}

std::vector<SimByte> LineEnd::TakeOutput(int64_t uptoUs) {
  std::vector<SimByte> taken;
  while (!out_.empty() && out_.front().timeUs <= uptoUs) {
    taken.push_back(out_.front());
    out_.pop_front();
  }
  return taken;
}

}  // namespace velmora::sim
