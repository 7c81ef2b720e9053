// The wire recording: its lines (the same bytes on every system), the reader's answer to every
// kind of damage, and the recording decorator on a scripted device: each event in the file the
// moment its call returns, never written over what is not a regular file of its own.
#include "wire/recording.h"
#include "wire/recording_device.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/regular_file.h"
#include "support/scripted_device.h"
#include "support/temp_folder.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace velmora::wire {
namespace {

using testing::ScriptedDevice;
using testing::TempFolder;

Event Make(int64_t us, EventKind kind, bool failed = false) {
  Event e;
  e.us = us;
  e.kind = kind;
  e.failed = failed;
  return e;
}

// One event of every kind, failures among them, and the line each is written as.
struct Row {
  Event event;
  const char* line;
};
std::vector<Row> EveryKind() {
  std::vector<Row> rows;
  Event open = Make(0, EventKind::Open);
  open.port = "COM1";
  rows.push_back({open, "0 open COM1\n"});
  Event config = Make(515, EventKind::Config);
  config.config.baudRate = 57600;
  config.config.rtsControl = kRtsControlEnable;
  rows.push_back({config, "515 config 57600 8 N 1 dtr=off rts=on flow=none\n"});
  Event odd = Make(600, EventKind::Config, true);
  odd.config.baudRate = 19200;
  odd.config.byteSize = 7;
  odd.config.parity = kParityEven;
  odd.config.stopBits = kOne5StopBits;
  odd.config.dtrControl = kDtrControlHandshake;
  odd.config.rtsControl = kRtsControlToggle;
  odd.config.outX = odd.config.inX = true;
  rows.push_back({odd, "600 config-failed 19200 7 E 1.5 dtr=handshake rts=toggle flow=xonxoff\n"});
  Event timeouts = Make(700, EventKind::Timeouts);
  timeouts.timeouts = {1, 2, 250, 4, 4294967295u};
  rows.push_back({timeouts, "700 timeouts 1 2 250 4 4294967295\n"});
  Event dtr = Make(800, EventKind::Dtr);
  dtr.high = true;
  rows.push_back({dtr, "800 dtr on\n"});
  rows.push_back({Make(801, EventKind::Rts, true), "801 rts-failed off\n"});
  rows.push_back({Make(900, EventKind::Purge), "900 purge\n"});
  Event tx = Make(1000, EventKind::Tx);
  tx.bytes = {0x61, 0x74, 0x0d, 0x00, 0xff};
  rows.push_back({tx, "1000 tx 61 74 0d 00 ff\n"});
  Event rx = Make(1500, EventKind::Rx);
  rx.bytes = {0x4f, 0x4b};
  rows.push_back({rx, "1500 rx 4f 4b\n"});
  rows.push_back({Make(1600, EventKind::Rx, true), "1600 rx-failed\n"});
  rows.push_back({Make(1700, EventKind::Close), "1700 close\n"});
  return rows;
}

TEST(WireRecording, EveryEventIsOneLineAndReadsBackAsItWas) {
  std::string text = HeaderLine();
  EXPECT_EQ(text, "velmora-wire 1\n");
  for (const Row& row : EveryKind()) {
    EXPECT_EQ(FormatEvent(row.event), row.line);
    text += FormatEvent(row.event);
  }
  std::vector<Event> events;
  std::string why;
  ASSERT_TRUE(ParseRecording(text, "r.wire", &events, &why)) << why;
  const std::vector<Row> rows = EveryKind();
  ASSERT_EQ(events.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].line);
    // Written again, the event read gives its line byte for byte.
    EXPECT_EQ(FormatEvent(events[i]), rows[i].line);
    EXPECT_EQ(events[i].line, static_cast<int>(i) + 2);
    EXPECT_EQ(events[i].bytes, rows[i].event.bytes);
    EXPECT_EQ(events[i].failed, rows[i].event.failed);
  }
  EXPECT_EQ(events[3].timeouts, rows[3].event.timeouts);
  EXPECT_EQ(events[1].config.baudRate, 57600u);
  EXPECT_EQ(events[0].port, "COM1");
}

TEST(WireRecording, PortNamesKeepTheirSpaces) {
  std::vector<Event> events;
  std::string why;
  ASSERT_TRUE(ParseRecording("velmora-wire 1\n5 open /dev/serial/by-id/usb-My Adapter\n", "r", &events, &why));
  EXPECT_EQ(events[0].port, "/dev/serial/by-id/usb-My Adapter");
}

TEST(WireRecording, DamageIsNamedWithTheFileAndLine) {
  const std::string head = "velmora-wire 1\n0 open COM1\n";
  const struct {
    std::string text;
    const char* message;
  } kBad[] = {
      {"", "r.wire: empty, not a wire recording"},
      {"velmora-wire 1", "r.wire: line 1: cut short (no line end): the file is not whole"},
      {head + "10 tx 41 4", "r.wire: line 3: cut short (no line end)"},
      {"velmora-wire 2\n", "r.wire: line 1: version 2 of the format is not known (this program reads version 1)"},
      {"#!/bin/sh\n", "r.wire: line 1: not a wire recording"},
      {"velmora-wire 1\r\n0 open COM1\r\n", "r.wire: line 1: a carriage return"},
      {head + std::string("5 tx 41\0 42\n", 12), "r.wire: line 3: a carriage return, tab or NUL byte"},
      {head + "x tx 41\n", "r.wire: line 3: bad time 'x' (microseconds)"},
      {head + "-5 tx 41\n", "r.wire: line 3: bad time '-5'"},
      {head + "99999999999999999999 tx 41\n", "r.wire: line 3: bad time"},
      {head + "10 tx 41\n9 rx 42\n", "r.wire: line 4: time 9 goes back (the line before says 10)"},
      {head + "10 sing 41\n", "r.wire: line 3: unknown event 'sing'"},
      {head + "10 close-failed\n", "r.wire: line 3: unknown event 'close-failed'"},
      {head + "10\n", "r.wire: line 3: wants a time and an event"},
      {head + "10 tx 4g\n", "r.wire: line 3: '4g' is not a byte in hex"},
      {head + "10 tx 414\n", "r.wire: line 3: '414' is not a byte in hex"},
      {head + "10 tx\n", "r.wire: line 3: no bytes"},
      {head + "10 rx-failed 41\n", "r.wire: line 3: a failed read with bytes"},
      {head + "10 dtr maybe\n", "r.wire: line 3: dtr wants on or off"},
      {head + "10 purge now\n", "r.wire: line 3: purge takes nothing after it"},
      {head + "10 timeouts 1 2 3\n", "r.wire: line 3: timeouts wants five numbers"},
      {head + "10 timeouts 1 2 3 4 4294967296\n", "r.wire: line 3: timeouts wants five numbers"},
      {head + "10 config 57600 8 N 1 dtr=off rts=on\n", "r.wire: line 3: config wants BAUD BITS"},
      {head + "10 config 0 8 N 1 dtr=off rts=on flow=none\n", "r.wire: line 3: bad baud rate '0'"},
      {head + "10 config 57600 9 N 1 dtr=off rts=on flow=none\n", "r.wire: line 3: bad data bits '9'"},
      {head + "10 config 57600 8 X 1 dtr=off rts=on flow=none\n", "r.wire: line 3: bad parity 'X'"},
      {head + "10 config 57600 8 N 3 dtr=off rts=on flow=none\n", "r.wire: line 3: bad stop bits '3'"},
      {head + "10 config 57600 8 N 1 rts=on dtr=off flow=none\n", "r.wire: line 3: bad 'rts=on' (dtr="},
      {head + "10 config 57600 8 N 1 dtr=off rts=on flow=maybe\n", "r.wire: line 3: bad 'flow=maybe'"},
      {"velmora-wire 1\n10 tx 41\n", "r.wire: line 2: tx while no port is open"},
      {head + "10 open COM2\n", "r.wire: line 3: open while the port is open"},
      {head + "10 open\n", "r.wire: line 3: open names no port"},
      {head + "10 close\n11 rx 41\n", "r.wire: line 4: rx while no port is open"},
  };
  for (const auto& bad : kBad) {
    SCOPED_TRACE(bad.text);
    std::vector<Event> events;
    std::string why;
    EXPECT_FALSE(ParseRecording(bad.text, "r.wire", &events, &why));
    EXPECT_EQ(why.rfind(bad.message, 0), 0u) << why;
  }
}

TEST(WireRecording, ARecordingCutAfterAWholeLineIsGood) {
  // A run that died leaves its port open in the recording: everything up to there is read.
  std::vector<Event> events;
  std::string why;
  ASSERT_TRUE(ParseRecording("velmora-wire 1\n0 open COM1\n10 tx 41\n", "r", &events, &why)) << why;
  EXPECT_EQ(events.size(), 2u);
}

// Hands out one scripted device for COM1.
class OneDevice : public DeviceOpener {
 public:
  explicit OneDevice(VirtualClock& clock) : clock_(clock) {}
  std::unique_ptr<SerialDevice> Open(const std::string& name) override {
    if (name != "COM1") return nullptr;
    auto device = std::make_unique<ScriptedDevice>(clock_);
    last = device.get();
    return device;
  }
  ScriptedDevice* last = nullptr;

 private:
  VirtualClock& clock_;
};

std::string FileText(const std::string& path) {
  std::string text;
  std::string why;
  EXPECT_TRUE(ReadRegularFile(path, &text, &why)) << why;
  return text;
}

std::string LastLine(const std::string& text) {
  const size_t start = text.rfind('\n', text.size() - 2);
  return text.substr(start == std::string::npos ? 0 : start + 1);
}

TEST(WireRecorder, EachEventIsInTheFileAsItsCallReturns) {
  TempFolder folder;
  const std::string path = folder.File("run.wire");
  VirtualClock clock;
  clock.SleepUs(5'000'000);  // times count from the recording's start, not the clock's
  OneDevice devices(clock);
  WireRecorder recorder(clock);
  std::string why;
  ASSERT_TRUE(recorder.Open(path, &why)) << why;
  std::unique_ptr<DeviceOpener> opener = recorder.WrapOpener(devices);
  std::unique_ptr<SerialDevice> port = opener->Open("COM1");
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(FileText(path), "velmora-wire 1\n0 open COM1\n");

  SerialConfig config;
  config.baudRate = 115200;
  clock.SleepUs(10);
  port->SetConfig(config);
  EXPECT_EQ(LastLine(FileText(path)), "10 config 115200 8 N 1 dtr=off rts=off flow=none\n");
  const SerialTimeouts timeouts{0, 0, 100, 0, 100};
  port->SetTimeouts(timeouts);
  const size_t before = FileText(path).size();
  port->SetTimeouts(timeouts);  // the same again: no line
  EXPECT_EQ(FileText(path).size(), before);

  const uint8_t at[] = {'A', 'T', '\r'};
  devices.last->chargeWireTime = false;
  ASSERT_EQ(port->Write(at, 3), 3);
  EXPECT_EQ(LastLine(FileText(path)), "10 tx 41 54 0d\n");
  uint8_t buffer[8];
  EXPECT_EQ(port->Read(buffer, sizeof buffer), 0);  // a time-out carried nothing: no line
  EXPECT_EQ(LastLine(FileText(path)), "10 tx 41 54 0d\n");
  devices.last->Feed({'O', 'K'});
  EXPECT_EQ(port->Read(buffer, 2), 2);
  EXPECT_EQ(LastLine(FileText(path)), "100010 rx 4f 4b\n");
  devices.last->failDtr = true;
  EXPECT_EQ(port->SetDtr(true), LineResult::Failed);
  EXPECT_EQ(LastLine(FileText(path)), "100010 dtr-failed on\n");
  // A port without modem lines refused nothing: its answer goes to the host, the line as asked.
  devices.last->failDtr = false;
  devices.last->noModemLines = true;
  EXPECT_EQ(port->SetRts(false), LineResult::NoModemLines);
  EXPECT_EQ(LastLine(FileText(path)), "100010 rts off\n");
  devices.last->failRead = true;
  EXPECT_EQ(port->Read(buffer, 1), -1);
  EXPECT_EQ(LastLine(FileText(path)), "100010 rx-failed\n");
  port.reset();
  EXPECT_EQ(LastLine(FileText(path)), "100010 close\n");
  EXPECT_EQ(recorder.failure(), "");

  std::vector<Event> events;
  ASSERT_TRUE(ReadRecording(path, &events, &why)) << why;
  EXPECT_EQ(events.size(), 9u);
}

TEST(WireRecorder, ASecondPortAtOnceIsLeftOutAndSaidSo) {
  TempFolder folder;
  VirtualClock clock;
  OneDevice devices(clock);
  WireRecorder recorder(clock);
  std::string why;
  ASSERT_TRUE(recorder.Open(folder.File("run.wire"), &why)) << why;
  std::unique_ptr<DeviceOpener> opener = recorder.WrapOpener(devices);
  std::unique_ptr<SerialDevice> first = opener->Open("COM1");
  std::unique_ptr<SerialDevice> second = opener->Open("COM1");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second.get(), static_cast<SerialDevice*>(devices.last));  // not recorded
  EXPECT_NE(recorder.failure().find("a second port (COM1) opened while one was recorded"), std::string::npos);
}

TEST(WireRecorder, WritesOnlyARegularFileOfItsOwn) {
  TempFolder folder;
  VirtualClock clock;
  std::string why;
  // An old recording there is emptied and written anew.
  const std::string old = folder.File("old.wire");
  { std::ofstream(old) << "velmora-wire 1\n0 open COM9\n1 tx 41 41 41 41 41 41 41 41 41 41 41 41\n"; }
  {
    WireRecorder recorder(clock);
    ASSERT_TRUE(recorder.Open(old, &why)) << why;
  }
  EXPECT_EQ(FileText(old), "velmora-wire 1\n");
  // A folder is refused with its kind.
  WireRecorder recorder(clock);
  EXPECT_FALSE(recorder.Open(folder.str(), &why));
  EXPECT_NE(why.find(folder.str()), std::string::npos) << why;
  EXPECT_NE(why.find("directory"), std::string::npos) << why;
#ifndef _WIN32
  // A FIFO would block the open, or take the recording away from any file.
  const std::string fifo = folder.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(recorder.Open(fifo, &why));
  EXPECT_NE(why.find("FIFO"), std::string::npos) << why;
  // A link would aim the emptying at another file: that file is left as it was.
  const std::string target = folder.File("precious.txt");
  { std::ofstream(target) << "keep me\n"; }
  const std::string link = folder.File("link.wire");
  std::filesystem::create_symlink(target, link);
  EXPECT_FALSE(recorder.Open(link, &why));
  EXPECT_EQ(FileText(target), "keep me\n");
#endif
}

}  // namespace
}  // namespace velmora::wire
