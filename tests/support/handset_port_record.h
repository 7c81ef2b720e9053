// The configuration record the handset's link runs on, field by field: what the link library
// must set when it opens a port, and what a real serial device must keep, for the tests of both.
#pragma once

#include <cstdint>

#include "platform/serial_device.h"

namespace velmora::testing {

inline SerialConfig HandsetRecord(uint32_t baud) {
  SerialConfig c;
  c.baudRate = baud;
  c.byteSize = 8;
  c.parity = kParityNone;
  c.stopBits = kOneStopBit;
  c.binary = true;
  c.parityCheck = true;
  c.outxCtsFlow = false;
  c.outxDsrFlow = false;
  c.dtrControl = kDtrControlDisable;
  c.dsrSensitivity = false;
  c.txContinueOnXoff = true;
  c.outX = false;
  c.inX = false;
  c.errorCharReplace = false;
  c.nullStrip = false;
  c.rtsControl = kRtsControlEnable;
  c.abortOnError = false;
  c.xonLimit = 0;
  c.xoffLimit = 0;
  c.xonChar = 'n';
  c.xoffChar = 'f';
  c.errorChar = 'r';
  c.eofChar = 0;
  c.evtChar = 'v';
  return c;
}

}  // namespace velmora::testing
