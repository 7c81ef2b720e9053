// The line the link and handset targets are fuzzed through: the link library with COM1 open on
// a scripted device at the default rate, all under a virtual clock.
#pragma once

#include "fuzz_support.h"
#include "link/link.h"
#include "support/scripted_device.h"

namespace velmora::fuzz {

struct FuzzLine {
  FuzzLine() {
    opener.Add("COM1", &device);
    handle = link.Open(0, kDefaultBaudRate);
    if (handle == kNoLink) __builtin_trap();
  }

  VirtualClock clock;
  testing::ScriptedDevice device{clock};
  testing::FakeOpener opener;
  SilentUser ui;
  Link link{clock, opener, ui};
  LinkHandle handle = kNoLink;
};

}  // namespace velmora::fuzz
