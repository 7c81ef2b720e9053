// A session recorded and played back in one process under the virtual clock: the host's update
// steps (connect, IMEI, blocks, switch-off) over the link against the simulated handset with the
// recording decorator, then the same steps against the replay of that recording. The second
// wire must be the first one; a host that does something else is caught where it does.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "handset/service_commands.h"
#include "handset/session.h"
#include "link/link.h"
#include "platform/clock.h"
#include "sim/replay_handset.h"
#include "sim/sim_handset.h"
#include "support/map_blocks.h"
#include "support/sim_opener.h"
#include "support/temp_folder.h"
#include "update/engine_fakes.h"
#include "update/handset_operations.h"
#include "wire/recording.h"
#include "wire/recording_device.h"

namespace velmora {
namespace {

using sim::ReplayHandset;
using testing::SimOpener;
using testing::TempFolder;

struct QuietBoxes : UserInteraction {
  int ShowMessageBox(const std::string&, MessageIcon) override { return 1; }
};

// The host's side of an update of one block (its first data byte `first`) through the link,
// recorded into path. True when every step succeeded.
bool RecordedHost(sim::LineEnd& farEnd, const std::string& path, uint8_t first) {
  VirtualClock clock;
  SimOpener devices(farEnd, clock);
  wire::WireRecorder recorder(clock);
  std::string why;
  EXPECT_TRUE(recorder.Open(path, &why)) << why;
  std::unique_ptr<DeviceOpener> opener = recorder.WrapOpener(devices);
  QuietBoxes ui;
  LinkSettings settings;
  Link link{clock, *opener, ui};
  HandsetSession session{link, ui, settings};
  ServiceCommands store{link};
  testing::RecordingReporting reporting;
  HandsetUpdateOperations ops{session, store, reporting};
  char imei[100];
  MapInfo info;
  info.product = 66;  // a mapping for the simulated handset's family
  info.mapVersion = 0x21;
  info.swVersion = 11;
  bool ok = ops.Connect() && ops.ReadImei(imei) && ops.CheckProduct(info);
  if (ok) {
    std::vector<uint8_t> data = testing::CountingBytes(40, first, 3);
    std::vector<MapBlock> blocks = {MakeMapBlock(21, kAreaEelite, kOpWrite, 7, data)};
    info.blockCount = 1;
    uint32_t flags[1] = {};
    ops.SelectBlocks(flags, blocks.data(), info);
    BlockFailure failure;
    ok = ops.WriteMapBlocks(blocks.data(), info, flags, &failure);
  }
  ops.CloseSession();
  return ok;
}

std::vector<wire::Event> Events(const std::string& path) {
  std::vector<wire::Event> events;
  std::string why;
  EXPECT_TRUE(wire::ReadRecording(path, &events, &why)) << why;
  return events;
}

// What the far end of the line saw and sent: every event but the time-outs, without its time.
std::vector<std::string> Wire(const std::vector<wire::Event>& events) {
  std::vector<std::string> lines;
  std::vector<uint8_t> rx;
  for (const wire::Event& e : events) {
    if (e.kind == wire::EventKind::Timeouts) continue;
    // Reads cut the answers where the host's waits fell: only the bytes count.
    if (e.kind == wire::EventKind::Rx && !e.failed) {
      rx.insert(rx.end(), e.bytes.begin(), e.bytes.end());
      continue;
    }
    if (!rx.empty()) lines.push_back("rx " + wire::ByteText(rx));
    rx.clear();
    lines.push_back(wire::EventText(e));
  }
  return lines;
}

class ReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::SimHandset handset;
    ASSERT_TRUE(RecordedHost(handset, first, 0x10));
    recorded = Events(first);
    ASSERT_GT(recorded.size(), 20u);
  }
  TempFolder folder;
  const std::string first = folder.File("first.wire");
  const std::string second = folder.File("second.wire");
  std::vector<wire::Event> recorded;
};

TEST_F(ReplayTest, TheHostDoingTheSameAgainMeetsTheSameWire) {
  ReplayHandset replay(recorded);
  EXPECT_TRUE(RecordedHost(replay, second, 0x10));
  EXPECT_FALSE(replay.Departed()) << replay.departure();
  EXPECT_TRUE(replay.Finished());
  EXPECT_EQ(Wire(Events(second)), Wire(recorded));
}

TEST_F(ReplayTest, AnotherBlockIsCaughtAtItsFirstByte) {
  ReplayHandset replay(recorded);
  EXPECT_FALSE(RecordedHost(replay, second, 0x11));
  ASSERT_TRUE(replay.Departed());
  // The event the host left the recording at: its number, its line, the bytes both ways.
  size_t eventNumber = 0;
  const std::vector<wire::Event> again = Events(second);
  for (size_t i = 0; i < recorded.size() && i < again.size() && eventNumber == 0; ++i)
    if (wire::EventText(recorded[i]) != wire::EventText(again[i])) eventNumber = i + 1;
  ASSERT_GT(eventNumber, 0u);
  const wire::Event& expected = recorded[eventNumber - 1];
  ASSERT_EQ(expected.kind, wire::EventKind::Tx);
  const std::string where = "at event " + std::to_string(eventNumber) + " (line " +
                            std::to_string(eventNumber + 1) + ", ";
  EXPECT_NE(replay.departure().find(where), std::string::npos) << replay.departure();
  EXPECT_NE(replay.departure().find("expected tx " + wire::ByteText(expected.bytes) + ", received tx "),
            std::string::npos)
      << replay.departure();
}

TEST_F(ReplayTest, AHostThatStopsEarlyIsCaughtAtTheClose) {
  // The recording goes on past the connect; this host closes the port after it.
  ReplayHandset replay(recorded);
  {
    VirtualClock clock;
    SimOpener devices(replay, clock);
    QuietBoxes ui;
    LinkSettings settings;
    Link link{clock, devices, ui};
    HandsetSession session{link, ui, settings};
    ServiceCommands store{link};
    testing::RecordingReporting reporting;
    HandsetUpdateOperations ops{session, store, reporting};
    ASSERT_TRUE(ops.Connect());
    session.LetGo(session.handle());
  }
  ASSERT_TRUE(replay.Departed());
  EXPECT_NE(replay.departure().find("received the port closed"), std::string::npos) << replay.departure();
}

TEST_F(ReplayTest, AHostGoingOnPastTheRecordingsEndIsCaughtThere) {
  // A recording that a dead program left off in the middle of its session.
  std::vector<wire::Event> cut(recorded.begin(), recorded.begin() + 30);
  ReplayHandset replay(cut);
  EXPECT_FALSE(RecordedHost(replay, second, 0x10));
  ASSERT_TRUE(replay.Departed());
  EXPECT_EQ(replay.departure().rfind("the host departs from the recording at its end (", 0), 0u)
      << replay.departure();
  EXPECT_NE(replay.departure().find(" s into the replay): expected nothing more (the recording has ended), "
                                    "received "),
            std::string::npos)
      << replay.departure();
}

TEST_F(ReplayTest, APulledCableInTheRecordingFailsThePortThere) {
  // The recording ends with the device failing under a read, as a pulled USB adapter does.
  std::vector<wire::Event> cut(recorded.begin(), recorded.begin() + 12);
  wire::Event failed;
  failed.kind = wire::EventKind::Rx;
  failed.failed = true;
  failed.us = cut.back().us;
  cut.push_back(failed);
  ReplayHandset replay(cut);
  EXPECT_FALSE(RecordedHost(replay, second, 0x10));
  EXPECT_FALSE(replay.Departed()) << replay.departure();
  EXPECT_TRUE(replay.LineDropped());
}

}  // namespace
}  // namespace velmora
