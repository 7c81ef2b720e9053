// velmora-cli doctor against the in-process simulated handset under the virtual clock: each
// fault of the handset or its line gives its own verdict, the step it shows at, and the exit
// status; a link that works gives 0.
#include "cli/doctor.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/temp_folder.h"

namespace velmora {
namespace {

class DoctorTest : public ::testing::Test {
 protected:
  // The doctor on sim: with this profile text, the settings saying COM1 at 57600 baud.
  DoctorReport Run(const std::string& profile, uint32_t baud = 0) {
    const std::string profilePath = folder_.File("handset.txt");
    std::ofstream(profilePath, std::ios::binary) << profile;
    RunOptions options;
    options.ports = {"sim:" + profilePath};
    options.baudRate = baud;
    options.settingsPath = Settings();
    return RunDoctor(options, "velmora-cli doctor", clock_);
  }
  std::string Settings() {
    const std::string path = folder_.File("settings.reg");
    std::ofstream(path, std::ios::binary)
        << "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_CONFIG\\QSB_Library]\r\n"
        << "\"ComPort\"=hex:01\r\n\"Baudrate\"=dword:0000e100\r\n";
    return path;
  }

  testing::TempFolder folder_{"velmora-doctor"};
  VirtualClock clock_;
};

// What a line of the report says, "" when the report has none with this label.
std::string LineOf(const DoctorReport& report, const std::string& what) {
  for (const DoctorReport::Line& line : report.lines)
    if (line.what == what) return line.result;
  return "";
}

TEST_F(DoctorTest, EachFaultGetsItsOwnVerdictAndTheStepItShowsAt) {
  const struct {
    const char* what;
    const char* profile;
    uint32_t baud;
    int status;
    const char* verdict;  // the verdict starts so
    const char* step;     // this line of the report ...
    const char* shows;    // ... holds this
  } cases[] = {
      {"a working link", "", 0, 0, "The link works.", "errors", "0 of 13 requests failed"},
      {"already in service mode", "state = service\n", 0, 0, "The link works.", "mode",
       "7: already in service mode"},
      {"a handset without an IMEI", "imei_text = \\r\\nERROR\\r\\n\n", 0, 0, "The link works.", "handset",
       "IMEI none"},
      {"no answer to the boot probe", "fault = boot_silent\n", 0, 1,
       "The handset's boot ROM does not answer the probe.", "boot",
       "no answer to the probe (0x55 with DTR high) (4 attempts)"},
      {"the handset at another rate", "baud = 38400\n", 0, 1,
       "The handset speaks 38400 baud; the link is set to 57600.", "AT switch", "\"OK\" at 38400 baud"},
      {"the link at another rate", "", 115200, 1, "The handset speaks 57600 baud; the link is set to 115200.",
       "other rates", "a ping answered at 57600 baud"},
      {"a 16 ms adapter", "adapter_latency_ms = 16\n", 0, 0, "The link works, but every answer comes 1",
       "round trip", "19."},
      {"AT answered, service mode never", "fault = at_only\n", 0, 1,
       "The handset answers AT commands, but not the service protocol.", "mode", "no answer"},
      {"garbled answers", "fault = garble 5\n", 0, 1, "The handset connects, but 2 of 13 requests failed",
       "errors", "2 of 13 requests failed"},
      {"the port held by another program", "fault = port_busy\n", 0, 1, "Another program holds the port.",
       "open", "not opened: sim:"},
      {"no switch-off", "fault = no_switch_off\n", 0, 1,
       "The handset runs normally and does not switch off when asked.", "ping",
       "the switch-off was not acknowledged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const DoctorReport report = Run(c.profile, c.baud);
    const std::string text = FormatDoctorReport(report);
    EXPECT_EQ(report.status, c.status) << text;
    EXPECT_EQ(report.verdict.rfind(c.verdict, 0), 0u) << text;
    EXPECT_NE(LineOf(report, c.step).find(c.shows), std::string::npos) << text;
    EXPECT_FALSE(report.next.empty());
  }
}

TEST_F(DoctorTest, AMissingDeviceIsNamedBeforeAnythingIsOpened) {
  RunOptions options;
  options.settingsPath = Settings();
#ifdef _WIN32
  // A device path is a POSIX thing; on Windows a port nobody has is a COM name the system lacks,
  // and the open names it with the system's reason.
  options.ports = {"COM199"};
  const DoctorReport report = RunDoctor(options, "", clock_);
  EXPECT_EQ(report.status, 1);
  EXPECT_EQ(report.verdict.rfind("The port cannot be opened: ", 0), 0u) << FormatDoctorReport(report);
  EXPECT_NE(report.verdict.find("COM199"), std::string::npos) << FormatDoctorReport(report);
#else
  options.ports = {folder_.File("ttyUSB9")};
  const DoctorReport report = RunDoctor(options, "", clock_);
  EXPECT_EQ(report.status, 1);
  EXPECT_EQ(report.verdict, "The port's device does not exist.") << FormatDoctorReport(report);
  EXPECT_EQ(LineOf(report, "device"), options.ports[0] + " does not exist");
  EXPECT_EQ(LineOf(report, "open"), "");
#endif
}

// The report as printed: one line per check, the verdict and the next step last.
TEST(DoctorReportText, EndsInTheVerdictAndTheNextStep) {
  DoctorReport report;
  report.lines = {{"port", "sim: at 57600 baud"}, {"block store", "answered"}};
  report.verdict = "The link works.";
  report.next = "Run the update.";
  EXPECT_EQ(FormatDoctorReport(report),
            "port        sim: at 57600 baud\n"
            "block store answered\n"
            "verdict     The link works.\n"
            "next        Run the update.\n");
}

}  // namespace
}  // namespace velmora
