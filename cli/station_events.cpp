#include "cli/station_events.h"

#include <fstream>
#include <nlohmann/json.hpp>

namespace velmora {
namespace {

using Json = nlohmann::ordered_json;

// A line longer than this is no event of ours; it is dropped rather than kept growing.
constexpr size_t kMaxEventLine = 1 << 20;

}  // namespace

std::string FormatStatusEvent(const PortStatus& s) {
  Json status = Json::object();
  WritePortStatus(s, &status);
  return Json{{"status", std::move(status)}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string FormatRecordEvent(const std::string& recordJson) {
  return "{\"record\":" + recordJson + "}";
}

bool ParseStationEvent(const std::string& line, PortStatus* status, std::string* record,
                       bool* isRecord) {
  const Json event = Json::parse(line, nullptr, false);
  if (!event.is_object()) return false;
  if (const auto r = event.find("record"); r != event.end() && r->is_object()) {
    *record = r->dump(-1, ' ', false, Json::error_handler_t::replace);
    *isRecord = true;
    return true;
  }
  const auto s = event.find("status");
  if (s == event.end() || !ReadPortStatus(*s, status)) return false;
  *isRecord = false;
  return true;
}

std::vector<std::string> EventTail::ReadNew(size_t maxBytes) {
  std::vector<std::string> lines;
  std::ifstream in(path_, std::ios::binary);
  if (!in) return lines;
  in.seekg(static_cast<std::streamoff>(offset_));
  std::string chunk(maxBytes, '\0');
  in.read(chunk.data(), static_cast<std::streamsize>(maxBytes));
  chunk.resize(static_cast<size_t>(in.gcount()));
  offset_ += chunk.size();
  partial_ += chunk;
  size_t start = 0;
  for (size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(partial_.substr(start, end - start));
  partial_.erase(0, start);
  if (partial_.size() > kMaxEventLine) partial_.clear();
  return lines;
}

}  // namespace velmora
