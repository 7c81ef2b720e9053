// The simulated handset behind a pseudo-terminal, through a scripted terminal: the settings the
// host has on the tty when its bytes are taken decide whether the handset understands them,
// and the answers reach the host at the pace of the line and only in the host's framing.
#include "sim/pty_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/serial_device.h"
#include "protocol/handset_protocol.h"

namespace velmora::sim {
namespace {

using Bytes = std::vector<uint8_t>;

// The terminal as the host leaves it: the settings it made and the bytes it wrote; what the
// handset sends is collected.
class ScriptedTerminal final : public PseudoTerminal {
 public:
  const std::string& terminal() const override { return name_; }
  bool LineSettings(SerialConfig* settings) override {
    *settings = host;
    return true;
  }
  long Receive(uint8_t* buffer, size_t n) override {
    size_t got = 0;
    for (; got < n && !written.empty(); ++got) {
      buffer[got] = written.front();
      written.pop_front();
    }
    return static_cast<long>(got);
  }
  long Send(const uint8_t* data, size_t n) override {
    received.insert(received.end(), data, data + n);
    return static_cast<long>(n);
  }
  void Wait(int64_t, SocketId) override {}
  void FreeAbandonedHold() override {}
  void HoldLikeAnotherProgram() override {}

  void Write(const Bytes& bytes) { written.insert(written.end(), bytes.begin(), bytes.end()); }
  SerialConfig host;
  std::deque<uint8_t> written;
  Bytes received;

 private:
  std::string name_ = "/dev/pts/0";
};

const Bytes kPing = {0x02, 0x01, 0x03, 0x14};
const Bytes kPingAnswer = {0x02, 0x02, 0x00, 0x14, 0xAA};

SimProfile InService() {
  SimProfile p = SimProfile::Default();
  p.startState = SimState::ServiceMode;
  p.baudRate = 57600;
  return p;
}

SerialConfig Host(uint32_t baud, uint8_t parity) {
  SerialConfig c;
  c.baudRate = baud;
  c.parity = parity;
  return c;
}

TEST(PtyLine, TheHostsSettingsWhenItsBytesAreTakenDecideWhetherTheyAreUnderstood) {
  const struct {
    const char* what;
    SerialConfig host;
    bool answered;
  } cases[] = {
      {"the handset's rate, no parity", Host(57600, kParityNone), true},
      {"another rate", Host(115200, kParityNone), false},
      {"the rate with even parity", Host(57600, kParityEven), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SimHandset handset(InService());
    ScriptedTerminal tty;
    PtyLine line(handset, tty, 0);
    tty.host = c.host;
    tty.Write(kPing);
    line.Exchange(1'000);
    line.Exchange(100'000);
    line.Deliver();
    EXPECT_EQ(tty.received, c.answered ? kPingAnswer : Bytes{});
  }
}

TEST(PtyLine, TheAnswerIsPacedAtTheRateInForceAndHeardOnlyInTheHostsFraming) {
  SimHandset handset(InService());
  ScriptedTerminal tty;
  PtyLine line(handset, tty, 0);
  tty.host = Host(57600, kParityNone);
  tty.Write(kPing);
  line.Exchange(1'000);
  // The first byte after the handset's reply delay, each next one ten bits at 57600 baud later.
  const int64_t first = line.NextDueUs();
  const int64_t last = handset.LastOutputUs();
  EXPECT_EQ(first, 1'000 + InService().replyDelayUs + 174);
  EXPECT_EQ(last - first, 4 * 174);
  line.Exchange(last - 1);
  line.Deliver();
  EXPECT_EQ(tty.received, Bytes(kPingAnswer.begin(), kPingAnswer.end() - 1));
  line.Exchange(last);
  line.Deliver();
  EXPECT_EQ(tty.received, kPingAnswer);

  // The host turns to even parity while the next answer is on its way: it hears noise.
  tty.received.clear();
  tty.Write(kPing);
  line.Exchange(10'000);
  tty.host = Host(57600, kParityEven);
  line.Exchange(10'100);
  line.Exchange(20'000);
  line.Deliver();
  EXPECT_EQ(tty.received, Bytes{});
}

TEST(PtyLine, TheBootRomAnswersItsProbeWithoutDtr) {
  // A pseudo-terminal has no modem lines: no boot adapter raises DTR, and the switched-off
  // handset's ROM answers the probe at its own rate and parity.
  SimProfile p = SimProfile::Default();
  p.startState = SimState::SwitchedOff;
  SimHandset handset(p);
  ScriptedTerminal tty;
  PtyLine line(handset, tty, 0);
  tty.host = Host(57600, kParityNone);
  tty.Write({protocol::kBootProbe});
  line.Exchange(1'000);
  line.Exchange(50'000);
  line.Deliver();
  EXPECT_EQ(tty.received, Bytes{});
  tty.host = Host(protocol::kBootBaudRate, kParityEven);
  tty.Write({protocol::kBootProbe});
  line.Exchange(60'000);
  line.Exchange(100'000);
  line.Deliver();
  EXPECT_EQ(tty.received, Bytes{protocol::kBootAnswer});
}

}  // namespace
}  // namespace velmora::sim
