// The records database's tables (docs/records.md): schema_version, runs and blocks, made and
// upgraded step by step, and a run's record put in once, however often it is sent.
#pragma once

#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "records/sql_connection.h"

namespace velmora::records {

// The runs table, one row per column: its name, its SQL type, the schema version that brought
// it, and where a run record's JSON text (docs/run-record.md) holds its value: a key, or
// "map.product" for a field of the record's map header; null for the columns the store fills
// itself (station, record_json). The tables are made, upgraded, inserted into and read from
// this list: a new column is one row here with the next version, and its field in the record.
struct RunColumnSpec {
  const char* name;
  const char* type;
  int since;
  const char* jsonKey;
};
inline constexpr RunColumnSpec kRunColumnTable[] = {
    {"run_id", "TEXT PRIMARY KEY", 1, "run_id"},
    {"program", "TEXT", 1, "program"},
    {"version", "TEXT", 1, "version"},
    {"mode", "TEXT", 1, "mode"},
    {"map_file", "TEXT", 1, "map_file"},
    {"map_sha1", "TEXT", 1, "map_sha1"},
    {"map_product", "TEXT", 1, "map.product"},
    {"map_version", "TEXT", 1, "map.map_version"},
    {"port", "TEXT", 1, "port"},
    {"baud", "BIGINT", 1, "baud"},
    {"verify", "BIGINT", 1, "verify"},
    {"imei", "TEXT", 1, "imei"},
    {"hardware_product", "BIGINT", 1, "hardware_product"},
    {"start_utc", "TEXT", 1, "start"},
    {"end_utc", "TEXT", 1, "end"},
    {"duration_ms", "BIGINT", 1, "duration_ms"},
    {"garbage_collections", "BIGINT", 1, "garbage_collections"},
    {"outcome", "TEXT", 1, "outcome"},
    {"error", "TEXT", 1, "error"},
    {"exit_status", "BIGINT", 1, "exit_status"},
    {"station", "TEXT", 2, nullptr},
    {"record_json", "TEXT", 2, nullptr},
};
inline constexpr int kRunColumnCount = static_cast<int>(std::size(kRunColumnTable));

// The schema's version: that of its newest column.
inline constexpr int kSchemaVersion = [] {
  int version = 1;
  for (const RunColumnSpec& c : kRunColumnTable) version = c.since > version ? c.since : version;
  return version;
}();

// The columns the program names, by their place in kRunColumnTable.
enum RunColumn {
  kRunId, kProgram, kVersion, kMode, kMapFile, kMapSha1, kMapProduct, kMapVersion, kPort, kBaud,
  kVerify, kImei, kHardwareProduct, kStartUtc, kEndUtc, kDurationMs, kGarbageCollections,
  kOutcome, kError, kExitStatus, kStation, kRecordJson
};
static_assert(std::string_view(kRunColumnTable[kStation].name) == "station" &&
              std::string_view(kRunColumnTable[kRecordJson].name) == "record_json");

// "run_id, program, ...": every column of runs.
const std::string& RunColumns();

// A run's record as rows: the runs row (by RunColumn) and one blocks row per block
// (number, area, operation, outcome, status, verify_byte).
struct RecordRows {
  SqlRow run;
  std::vector<SqlRow> blocks;
};

// Creates the tables in a new database, upgrades an older one to kSchemaVersion, and refuses
// one that a newer program made (*newer, when given, then true). False with the reason.
bool PrepareSchema(SqlConnection& db, std::string* why, bool* newer = nullptr);

// Inserts the record; a run whose run_id is there already is left as it is (*inserted false).
bool InsertRecord(SqlConnection& db, const RecordRows& rows, bool* inserted, std::string* why);

// Inserts a run of one block under runId and rolls it back: a new server session then has the
// tables, their indexes and the key check planned before the record comes (done while the
// handset is updated). Nothing stays; runId should be new (a second one waits for the first).
bool RehearseInsert(SqlConnection& db, const std::string& runId, std::string* why);

}  // namespace velmora::records
