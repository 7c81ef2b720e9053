// A pseudo-terminal pair whose terminal side a link names: what velmora-sim puts a simulated
// handset behind, so that a host opens a real kernel tty with its rates, parity and flushing.
// This side holds the controller and keeps the terminal open too (to read the settings the
// host makes on it, and so that a host closing it is no hang-up here). Linux only; elsewhere
// creating one fails with a reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/serial_device.h"
#include "platform/tcp_socket.h"

namespace velmora {

class PseudoTerminal {
 public:
  virtual ~PseudoTerminal() = default;

  // The terminal the link names, e.g. /dev/pts/3.
  virtual const std::string& terminal() const = 0;
  // The rate, data bits, parity and stop bits the host has set on the terminal, read now.
  virtual bool LineSettings(SerialConfig* settings) = 0;
  // What the host wrote, up to n bytes, without waiting: the count, 0 when nothing is there.
  virtual long Receive(uint8_t* buffer, size_t n) = 0;
  // Bytes for the host, as many as the terminal takes now: the count.
  virtual long Send(const uint8_t* data, size_t n) = 0;
  // Waits at most us for bytes from the host or for wake (kNoSocket: none) to become readable.
  virtual void Wait(int64_t us, SocketId wake) = 0;
  // A host killed while it held the terminal exclusively leaves that mark behind (this side
  // keeps the terminal open, so no last close clears it) and no other program could open the
  // terminal again: clears the mark once no program holds the terminal's lock any more.
  virtual void FreeAbandonedHold() = 0;
  // Holds the terminal's lock as a program that has the port open would: no host opens it.
  virtual void HoldLikeAnotherProgram() = 0;
};

// Creates a pair and the link at linkPath to its terminal. Refuses a path that another one
// serves, and to replace anything at linkPath except a stale link of its own kind (a link into
// the pseudo-terminals that nobody serves any more: its maker was killed).
// The link goes when the object does, if it still names this terminal. Null with the reason
// (naming linkPath) in *why.
std::unique_ptr<PseudoTerminal> CreatePseudoTerminal(const std::string& linkPath, std::string* why);

}  // namespace velmora
