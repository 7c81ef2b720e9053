// What the station's live page shows: one row per port, the newest run records and the totals.
// The station's threads write it, the page's server only reads it. Writers never wait on a
// reader: every call holds the one lock only to copy plain data in or out, and the snapshot's
// JSON text is written after the lock is released.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "portstate/port_status.h"

namespace velmora {

// A port's row: its name and log, which only the station knows, and its state as the port's
// program tells it.
struct PortRow {
  std::string port;   // as named on the command line or in the station file
  std::string log;    // the port's log file
  PortStatus status;
};

class StationBoard {
 public:
  // Records kept for the page, the newest first.
  static constexpr size_t kRecordsKept = 50;

  StationBoard(std::string title, std::vector<PortRow> rows);

  // Replaces row `index` (an index past the rows is ignored) and bumps the version.
  void SetRow(size_t index, const PortRow& row);
  // A copy of row `index`; an empty row for an index past the rows.
  PortRow Row(size_t index) const;
  // One run record, the text of a JSON object (docs/run-record.md). Its `blocks` list is left
  // out: a map's blocks would make every snapshot large, and the page shows none of them. A text
  // that is not a JSON object is dropped, so that it can never break a snapshot.
  void AddRecord(const std::string& recordJson);
  // The station has ended; the page says so.
  void SetFinished(bool finished);

  // {"title","version","now_ms","finished",
  //  "ports":[{"port", the keys of WritePortStatus, "log"}...],"records":[... newest first],
  //  "totals":{"succeeded","failed","interrupted","skipped","handsets","seconds_per_handset"}}.
  // Handsets are counted as a line's summary counts them: the turned-away ones are not.
  // *version (when given) is the version the snapshot shows.
  std::string SnapshotJson(uint64_t* version = nullptr) const;
  uint64_t version() const;
  // Blocks until the version is above `seen` or the timeout passes; returns the version then.
  uint64_t WaitForChange(uint64_t seen, std::chrono::milliseconds timeout) const;

 private:
  void Bump();  // with mutex_ held

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  const std::string title_;
  std::vector<PortRow> rows_;
  std::deque<std::string> records_;  // compact JSON objects, the newest first
  bool finished_ = false;
  uint64_t version_ = 0;
};

}  // namespace velmora
