// Windows has no pseudo-terminal a serial port's program can open as a COM port.
#include "platform/pseudo_terminal.h"

namespace velmora {

std::unique_ptr<PseudoTerminal> CreatePseudoTerminal(const std::string& linkPath, std::string* why) {
  if (why) *why = linkPath + ": pseudo-terminals exist only on Linux";
  return nullptr;
}

}  // namespace velmora
