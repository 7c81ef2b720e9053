// A port's state on a line of handsets: what the line keeps, what a station's program tells its
// station and what the station's page shows, one type with one JSON form. A field added here is
// written and read by the two functions below and so reaches the page by itself; the page only
// needs its cell.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace velmora {

enum class PortState {
  Waiting, NotAvailable, Connecting, Writing, CollectingGarbage, Verifying, Done, Failed, Skipped,
  Stopped
};
// "waiting", "not available", "connecting", "writing", "collecting garbage", "verifying",
// "done", "failed", "skipped", "stopped".
const char* PortStateName(PortState state);
// The state a name above stands for; false for any other text.
bool PortStateOfName(const std::string& name, PortState* state);

struct HandsetTally {
  int succeeded = 0;
  int failed = 0;   // not connected included
  // Stopped in the middle by a second interrupt: recorded as "interrupted" with the blocks
  // written so far, counted as handsets and apart from the failed ones.
  int interrupted = 0;
  int skipped = 0;  // turned away as done before; not counted as handsets
  double seconds = 0;     // the updated handsets' runs together
  double cpuSeconds = 0;  // the program's processor time for them
  int handsets() const { return succeeded + failed + interrupted; }
};

struct PortStatus {
  PortState state = PortState::Waiting;
  std::string imei;         // the handset on the line, "" before its IMEI is read
  int progress = -1;        // percent of the map blocks written, while writing; -1 none
  int64_t stateSinceMs = 0;    // wall clock, ms since 1970
  int64_t handsetSinceMs = 0;  // when the current handset's run began, 0 none
  HandsetTally tally;
  std::string lastError;    // the last failure's text, "" none
};

// Every field with its JSON key, in the order the key is written: a new field of the port's
// state is its member above and its line here, nothing else (the events a station's program
// writes and the station's page take it from here). S is PortStatus or const PortStatus.
template <typename S, typename Visit>
void ForEachPortStatusField(S& s, Visit&& visit) {
  visit("state", s.state);
  visit("imei", s.imei);
  visit("progress", s.progress);
  visit("state_since_ms", s.stateSinceMs);
  visit("handset_since_ms", s.handsetSinceMs);
  visit("succeeded", s.tally.succeeded);
  visit("failed", s.tally.failed);
  visit("interrupted", s.tally.interrupted);
  visit("skipped", s.tally.skipped);
  visit("seconds", s.tally.seconds);
  visit("cpu_seconds", s.tally.cpuSeconds);
  visit("last_error", s.lastError);
}

// Adds the status's keys to a JSON object.
void WritePortStatus(const PortStatus& status, nlohmann::ordered_json* object);
// The status of such an object; a key missing keeps its default. False (and *status untouched)
// for a key of the wrong type or a state of no name above.
bool ReadPortStatus(const nlohmann::ordered_json& object, PortStatus* status);

}  // namespace velmora
