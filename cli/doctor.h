// velmora-cli doctor: a look at the link to a handset that will not connect, step by step,
// through the same calls an update makes (the link library, HandsetSession, the block store),
// ending in one verdict and the next thing to try.
//
// What it does to the handset: exactly what an update's connect does (a handset found running
// normally is switched off, because its boot ROM listens only then, and started in service
// mode through the boot mode), then read-only requests: pings, the product number, the IMEI
// and the highest block number. It never writes, creates or deletes a block, never touches the
// map-version record, and leaves the handset in service mode at the end (no switch-off: the
// next update finds it there and connects at once).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/usb_latency.h"

namespace velmora {

struct DoctorRequest {
  std::string port;          // --port: the device for the configured port ("" the settings')
  uint32_t baudRate = 0;     // --baud: 0 the settings', else 57600
  std::string settingsPath;  // --settings
  std::string sysfsRoot = kDefaultSysfsRoot;
  std::string commandLine;   // the program's own, for the start-up
};

// Exit statuses of the doctor.
inline constexpr int kDoctorLinkWorks = 0;
inline constexpr int kDoctorLinkFails = 1;

struct DoctorReport {
  // One line per check: what was looked at, then what came of it.
  struct Line {
    std::string what;
    std::string result;
  };
  std::vector<Line> lines;
  std::string verdict;
  std::string next;  // the next thing to try
  int status = kDoctorLinkFails;
};

// Runs every check on the port and the handset behind it. Every wait is bounded by the
// connect's own bounds and a handful of requests; clock is the link's (a virtual one in tests).
DoctorReport RunDoctor(const DoctorRequest& request, Clock& clock);

// The report as the console shows it: one line per check, then the verdict and the next step.
std::string FormatDoctorReport(const DoctorReport& report);

}  // namespace velmora
