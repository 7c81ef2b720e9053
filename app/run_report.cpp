#include "app/run_report.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "container/digest.h"
#include "update/store_codes.h"

namespace velmora {
namespace {

// Objects keep their keys in the order they were set.
using Json = nlohmann::ordered_json;

// Length of the valid UTF-8 sequence at text[i], 0 when none starts there (overlong forms,
// surrogates and code points above U+10FFFF are not valid).
size_t Utf8Length(const std::string& text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t b = byte(i);
  size_t n = 0;
  uint32_t min = 0;
  uint32_t cp = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2, min = 0x80, cp = b & 0x1Fu;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3, min = 0x800, cp = b & 0x0Fu;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4, min = 0x10000, cp = b & 0x07u;
  } else {
    return 0;
  }
  if (i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3Fu);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// The record's strings as the JSON writer takes them: valid UTF-8 as it is, and a byte that is
// not part of valid UTF-8 as the character with the byte's value (U+0080..U+00FF, as Latin-1
// reads it), so that a name in a legacy code page still gives valid JSON and keeps its bytes'
// values.
std::string RecordText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else if (const size_t n = Utf8Length(text, i); n > 0) {
      out.append(text, i, n);
      i += n;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
      ++i;
    }
  }
  return out;
}

// A string, or null for an empty one.
Json TextOrNull(const std::string& text) {
  return text.empty() ? Json(nullptr) : Json(RecordText(text));
}

Json MapHeader(const char* mapText) {
  MapInfo info;
  if (mapText == nullptr || !ReadMapInfo(mapText, &info)) return nullptr;
  Json header = Json::object();
  header["product"] = info.product;
  header["provider"] = info.provider;
  header["map_version"] = info.mapVersion;
  header["sw_version"] = info.swVersion;
  header["time"] = info.time;
  header["date"] = info.date;
  header["checksum"] = info.checkSum;
  header["blocks"] = info.blockCount;
  header["delta"] = info.provider != 0;
  return header;
}

Json BlockList(const std::vector<BlockRecord>& blocks) {
  Json list = Json::array();
  for (const BlockRecord& b : blocks) {
    Json block = Json::object();
    block["number"] = b.number;
    block["area"] = AreaName(b.area);
    block["operation"] = OperationName(b.operation);
    block["outcome"] = BlockOutcomeName(b.outcome);
    block["status"] = b.status;
    if (b.outcome == BlockOutcome::VerifyFailed) block["verify_byte"] = b.verifyByte;
    list.push_back(std::move(block));
  }
  return list;
}

Json SavedFileList(const std::vector<SavedFile>& files) {
  Json list = Json::array();
  for (const SavedFile& f : files) {
    Json file = Json::object();
    file["kind"] = RecordText(f.kind);
    file["path"] = RecordText(f.path);
    list.push_back(std::move(file));
  }
  return list;
}

}  // namespace


std::string UtcTimeText(int64_t ms) {
  // Civil date from days since 1970-01-01 (proleptic Gregorian), so that no system's time
  // functions or time zone come into it.
  int64_t days = ms / 86400000;
  int64_t rest = ms % 86400000;
  if (rest < 0) {
    rest += 86400000;
    --days;
  }
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  const int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  char text[160];
  std::snprintf(text, sizeof text, "%04" PRId64 "-%02" PRId64 "-%02" PRId64 "T%02" PRId64
                ":%02" PRId64 ":%02" PRId64 ".%03" PRId64 "Z",
                year, month, day, rest / 3600000, rest / 60000 % 60, rest / 1000 % 60, rest % 1000);
  return text;
}


namespace {

// The record's fields in the order they are written, each with where its value comes from. A
// column of the records database reads its field from here by its key (records/schema.h).
struct RecordField {
  const char* key;
  Json (*value)(const RunReport& r);
};
const RecordField kRecordFields[] = {
    {"record", [](const RunReport&) { return Json("velmora-run"); }},
    {"record_version", [](const RunReport&) { return Json(2); }},
    {"run_id", [](const RunReport& r) { return TextOrNull(r.runId); }},
    {"program", [](const RunReport& r) { return Json(RecordText(r.program)); }},
    {"version", [](const RunReport& r) { return Json(RecordText(r.version)); }},
    {"mode", [](const RunReport& r) { return Json(RecordText(r.mode)); }},
    {"map_file", [](const RunReport& r) { return Json(RecordText(r.mapFile)); }},
    {"map_sha1", [](const RunReport& r) { return r.mapText == nullptr ? Json(nullptr) : Json(Sha1Hex(r.mapText)); }},
    {"map", [](const RunReport& r) { return MapHeader(r.mapText); }},
    {"port", [](const RunReport& r) { return Json(RecordText(r.port)); }},
    {"baud", [](const RunReport& r) { return Json(r.baudRate); }},
    {"verify", [](const RunReport& r) { return Json(r.verify); }},
    {"imei", [](const RunReport& r) { return TextOrNull(r.record.imei); }},
    {"hardware_product",
     [](const RunReport& r) { return r.hardwareProduct == 0 ? Json(nullptr) : Json(r.hardwareProduct); }},
    {"start", [](const RunReport& r) { return Json(UtcTimeText(r.startMs)); }},
    {"end", [](const RunReport& r) { return Json(UtcTimeText(r.endMs)); }},
    {"duration_ms", [](const RunReport& r) { return Json(r.endMs - r.startMs); }},
    {"blocks", [](const RunReport& r) { return BlockList(r.record.blocks); }},
    {"garbage_collections", [](const RunReport& r) { return Json(r.record.garbageCollections); }},
    {"saved_files", [](const RunReport& r) { return SavedFileList(r.record.savedFiles); }},
    {"outcome", [](const RunReport& r) { return Json(RecordText(r.outcome)); }},
    {"error", [](const RunReport& r) { return TextOrNull(r.error); }},
    {"exit_status", [](const RunReport& r) { return Json(r.exitStatus); }},
};

}  // namespace

std::string FormatRunReport(const RunReport& r) {
  // Keys in the order of the table: readers of the audit trail compare lines as they stand.
  Json record = Json::object();
  for (const RecordField& field : kRecordFields) record[field.key] = field.value(r);
  // Not ASCII-only: UTF-8 names stay readable. RecordText leaves nothing the writer refuses.
  return record.dump(-1, ' ', false, Json::error_handler_t::strict);
}

}  // namespace velmora
