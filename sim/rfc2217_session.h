// One client of velmora-sim: the telnet and COM-PORT-OPTION side of a connection, with the
// line between it and the handset paced at the line's baud rate and framing. No sockets
// here: the server feeds what it received with the time it came, sends what TakeNetworkOutput
// hands back, and calls Pump whenever NextDueUs has come.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "rfc2217/telnet.h"
#include "sim/paced_line.h"
#include "sim/sim_handset.h"

namespace velmora::sim {

class Rfc2217Session {
 public:
  // The handset's port must have been acquired by the caller.
  Rfc2217Session(SimHandset& handset, int64_t nowUs);
  ~Rfc2217Session();
  Rfc2217Session(const Rfc2217Session&) = delete;
  Rfc2217Session& operator=(const Rfc2217Session&) = delete;

  // Bytes from the client, received at now.
  void OnNetworkBytes(const uint8_t* data, size_t n, int64_t nowUs);
  // Moves everything due by now: host bytes to the handset, handset bytes to the client.
  void Pump(int64_t nowUs);
  // The earliest time Pump has work, or INT64_MAX.
  int64_t NextDueUs() const;
  // Bytes for the client, taken out of the session.
  std::string TakeNetworkOutput();
  size_t PendingNetworkOutput() const { return netOut_.size(); }

  const LineState& line() const { return paced_.line(); }
  uint64_t noiseBytes() const { return paced_.noiseBytes(); }

 private:
  void SendOption(uint8_t command, uint8_t option);
  void OnNegotiation(uint8_t command, uint8_t option);
  void OnSubnegotiation();
  void Reply(uint8_t code, const std::vector<uint8_t>& value);
  void OnPurge(uint8_t what, int64_t now);

  PacedLine paced_;
  std::string netOut_;
  telnet::Decoder telnet_;
  // Telnet option states, for the options we support: ours and theirs, enabled and asked.
  bool we_[256] = {}, they_[256] = {}, weAsked_[256] = {}, theyAsked_[256] = {};

  // Set while one subnegotiation is handled, acted on once it is answered.
  uint8_t purgeRequest_ = 0;
  std::optional<LineState> lineChange_;
};

}  // namespace velmora::sim
