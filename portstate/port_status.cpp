#include "portstate/port_status.h"

namespace velmora {
namespace {

constexpr PortState kStates[] = {
    PortState::Waiting, PortState::NotAvailable, PortState::Connecting, PortState::Writing,
    PortState::CollectingGarbage, PortState::Verifying, PortState::Done, PortState::Failed,
    PortState::Skipped, PortState::Stopped};

}  // namespace

const char* PortStateName(PortState state) {
  switch (state) {
    case PortState::Waiting: return "waiting";
    case PortState::NotAvailable: return "not available";
    case PortState::Connecting: return "connecting";
    case PortState::Writing: return "writing";
    case PortState::CollectingGarbage: return "collecting garbage";
    case PortState::Verifying: return "verifying";
    case PortState::Done: return "done";
    case PortState::Failed: return "failed";
    case PortState::Skipped: return "skipped";
    case PortState::Stopped: return "stopped";
  }
  return "waiting";
}

bool PortStateOfName(const std::string& name, PortState* state) {
  for (PortState s : kStates) {
    if (name == PortStateName(s)) {
      *state = s;
      return true;
    }
  }
  return false;
}

// The state is written by its name and read back only from one.
void to_json(nlohmann::ordered_json& j, PortState state) { j = PortStateName(state); }

void from_json(const nlohmann::ordered_json& j, PortState& state) {
  if (!PortStateOfName(j.get<std::string>(), &state))
    throw nlohmann::ordered_json::other_error::create(501, "no port state", &j);
}

void WritePortStatus(const PortStatus& status, nlohmann::ordered_json* object) {
  ForEachPortStatusField(status, [object](const char* key, const auto& value) {
    (*object)[key] = value;
  });
}

bool ReadPortStatus(const nlohmann::ordered_json& object, PortStatus* status) {
  if (!object.is_object()) return false;
  PortStatus s;
  try {
    ForEachPortStatusField(s, [&object](const char* key, auto& value) {
      if (const auto found = object.find(key); found != object.end())
        found->get_to(value);
    });
  } catch (const nlohmann::ordered_json::exception&) {
    return false;  // a key of the wrong type, a state of no name
  }
  *status = std::move(s);
  return true;
}

}  // namespace velmora
