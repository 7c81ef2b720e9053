#include "cli/doctor.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "app/startup.h"
#include "handset/block_store.h"
#include "handset/session.h"
#include "link/link.h"
#include "platform/output_file.h"
#include "platform/serial_device.h"
#include "protocol/handset_protocol.h"

namespace velmora {
namespace {

// Harmless requests timed once the handset is in service mode: pings, then the product number
// and the IMEI, which an update reads too.
constexpr int kTimedPings = 10;
// A ping is 4 bytes out and 5 back (header of 3, then its data).
constexpr int kPingLineBytes = 9;
// Beyond the bytes' time on the line a handset answers within a few milliseconds; an answer
// later than this has been held on its way, as a USB adapter's latency timer holds it.
constexpr int64_t kLateAnswerUs = 8000;
// The rates a handset that does not connect is pinged at, to find the one it speaks.
constexpr uint32_t kScanRates[] = {9600, 19200, 38400, 57600, 115200};

// The dialog's face, shown to nobody: the doctor prints its own report.
class SilentView final : public DialogView {
 public:
  void Refresh(const DialogModel&) override {}
  int ShowMessageBox(const std::string&, MessageIcon) override { return 1; }
  void ControlChanged(const DialogModel&, int) override {}
  void EndDialog(int) override {}
};

// What the checks found, for the verdict.
struct Findings {
  std::string port;  // as the user names it
  uint32_t baudRate = 0;
  std::string startupError;
  bool opened = false;
  OpenError openError;
  bool missing = false;
  bool dtr = false;
  bool noModemLines = false;  // the port has no DTR or RTS at all
  ConnectTrace trace;
  bool connected = false;
  uint32_t answeringRate = 0;  // a handset that did not connect answered pings at this rate
  int requests = 0;
  int failed = 0;
  int64_t quickestUs = 0;
  int64_t slowestUs = 0;
  int64_t lineUs = 0;  // a ping's bytes on the line at the link's rate
};

std::string Ms(int64_t us) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f ms", static_cast<double>(us) / 1000.0);
  return text;
}

// A handset's text for one line of the report: what cannot be printed as a dot.
std::string Printable(std::string text) {
  for (char& c : text)
    if (c < ' ' || c > '~') c = '.';
  return text;
}

bool IsLocalPath(const std::string& target) { return !target.empty() && target[0] == '/'; }

// The port on its own: there, ours to open, its modem lines, the adapter's latency.
void CheckPort(Program& program, const std::string& target, DoctorReport* report, Findings* f) {
  Link& link = program.link();
  const LinkSettings& settings = program.linkSettings();
  report->lines.push_back({"port", f->port + (target != f->port ? " (" + target + ")" : "") + " at " +
                                       std::to_string(settings.baudRate) + " baud"});
  if (IsLocalPath(target) && LookAtPath(target, true, nullptr) == PathKind::Missing) {
    f->missing = true;
    report->lines.push_back({"device", target + " does not exist"});
    return;
  }
  std::vector<std::string> notes;
  SetSerialNoteSink([&notes](const std::string& line) { notes.push_back(line); });
  const LinkHandle h = link.Open(settings.portIndex, settings.baudRate);
  SetSerialNoteSink(nullptr);
  if (h == kNoLink) {
    f->openError = link.LastOpenError();
    report->lines.push_back({"open", "not opened: " + f->openError.text});
    return;
  }
  f->opened = true;
  f->noModemLines = link.HasNoModemLines(h);
  report->lines.push_back({"open", f->noModemLines ? "opened, line settings taken" : "opened, line settings and RTS taken"});
  const bool dtrSet = link.SetDtr(h) == 1 && link.ClearDtr(h) == 1;
  f->noModemLines = link.HasNoModemLines(h);
  f->dtr = dtrSet && !f->noModemLines;
  report->lines.push_back({"DTR", f->noModemLines ? "none: the port has no modem lines (DTR, RTS)"
                                  : f->dtr         ? "raised and dropped without an error"
                                                   : "cannot be set"});
  // The link's own line about the missing modem lines is the DTR line above.
  std::erase(notes, Link::NoModemLinesNote(settings.portIndex));
  for (const std::string& note : notes) report->lines.push_back({"latency", note});
  if (notes.empty() && IsLocalPath(target))
    report->lines.push_back({"latency", "nothing to set (no USB adapter's latency timer)"});
  link.Close(h);
}

std::string BootText(const ConnectTrace& t) {
  const std::string attempts = " (" + std::to_string(t.bootAttempts) + " attempt" +
                               (t.bootAttempts == 1 ? "" : "s") + ")";
  switch (t.bootStep) {
    case BootStep::Done: return "probe answered, boot program taken" + attempts;
    case BootStep::Configure: return "the port refused 19200 baud with even parity";
    case BootStep::Probe: return "no answer to the probe (0x55 with DTR high)" + attempts;
    case BootStep::BootString: return "probe answered, boot program not acknowledged" + attempts;
    case BootStep::Leave: return "the port could not be set back after the boot mode";
  }
  return "";
}

// The connect of an update, step by step.
void WalkConnect(Program& program, DoctorReport* report, Findings* f) {
  HandsetSession& session = program.session();
  session.SetTrace(&f->trace);
  f->connected = session.Connect(true);
  session.SetTrace(nullptr);
  const ConnectTrace& t = f->trace;
  if (!t.opened) {
    report->lines.push_back({"connect", "the port did not open again: " + session.openFailure()});
    return;
  }
  report->lines.push_back({"AT switch", t.atRate ? "\"OK\" at " + std::to_string(t.atRate) + " baud"
                                        : t.atBootSwitch ? "\"OK\" to the two-part switch at 19200 baud"
                                                         : "no \"OK\" at any rate"});
  report->lines.push_back({"mode", t.mode < 0 ? "no answer"
                                   : t.mode == protocol::kServiceModeNumber
                                       ? "7: already in service mode"
                                       : std::to_string(t.mode) + ": running normally"});
  if (t.mode == protocol::kServiceModeNumber) return;
  report->lines.push_back({"ping", !t.pingedRunning   ? "no answer: off, or not speaking frames"
                                   : !t.switchOffAcked ? "answered; the switch-off was not acknowledged"
                                   : !t.wentQuiet      ? "answered; switched off, yet still answering"
                                                       : "answered; switched off for the boot mode"});
  if (t.bootAttempts > 0) report->lines.push_back({"boot", BootText(t)});
  if (t.bootAttempts > 0 && t.bootStep == BootStep::Done)
    report->lines.push_back({"service", t.serviceAnswered ? "ping answered" : "no ping answered"});
}

// Harmless requests on the connected link: the first service frame, then timed pings, the
// product number and the IMEI.
void MeasureLink(Program& program, DoctorReport* report, Findings* f) {
  HandsetSession& session = program.session();
  Link& link = program.link();
  Clock& clock = link.clock();
  const LinkHandle h = session.handle();
  uint16_t highest = 0;
  const bool store = program.blockStore().GetMaxLogicalBlock(h, &highest) == 1;
  report->lines.push_back({"block store", store ? "answered: highest block number " + std::to_string(highest)
                                                : std::string("no answer: ") +
                                                      StatusText(static_cast<int32_t>(
                                                          program.blockStore().LastBlockStoreStatus()))});
  f->requests = 1;
  f->failed = store ? 0 : 1;
  std::vector<int64_t> trips;
  for (int i = 0; i < kTimedPings; ++i) {
    const int64_t start = clock.NowUs();
    ++f->requests;
    if (session.Ping(h)) trips.push_back(clock.NowUs() - start);
    else ++f->failed;
  }
  uint16_t product = 0;
  char imei[16] = {};
  const bool productRead = session.ReadProductId(h, &product) == 1;
  // An answer that is no IMEI is the handset's own (some have none), not a fault of the link.
  const bool imeiRead = session.ReadImei(h, imei) == 1;
  f->requests += 2;
  f->failed += (productRead ? 0 : 1) + (imeiRead ? 0 : 1);
  report->lines.push_back({"handset", "product " + (productRead ? std::to_string(product) : "not read") +
                                          ", IMEI " + (!imeiRead ? "not read"
                                                       : IsImei(imei) ? std::string(imei)
                                                                      : "none (\"" + Printable(imei) + "\")")});
  SerialConfig config;
  config.baudRate = program.linkSettings().baudRate;
  f->lineUs = kPingLineBytes * ByteWireTimeUs(config);
  if (!trips.empty()) {
    f->quickestUs = *std::min_element(trips.begin(), trips.end());
    f->slowestUs = *std::max_element(trips.begin(), trips.end());
    report->lines.push_back({"round trip", Ms(f->quickestUs) + " to " + Ms(f->slowestUs) + " for a ping (" +
                                               Ms(f->lineUs) + " of it on the line)"});
  }
  report->lines.push_back({"errors", std::to_string(f->failed) + " of " + std::to_string(f->requests) +
                                         " requests failed"});
  // Left in service mode: the next update finds it there.
  session.LetGo(h);
}

// A handset that did not connect may be speaking another rate: a ping at each.
void ScanRates(Program& program, DoctorReport* report, Findings* f) {
  Link& link = program.link();
  const LinkSettings& settings = program.linkSettings();
  const LinkHandle h = link.Open(settings.portIndex, settings.baudRate);
  if (h == kNoLink) return;
  for (uint32_t rate : kScanRates) {
    if (rate == settings.baudRate || !link.Configure(h, rate)) continue;
    if (program.session().Ping(h)) {
      f->answeringRate = rate;
      break;
    }
  }
  link.Close(h);
  report->lines.push_back({"other rates", f->answeringRate ? "a ping answered at " + std::to_string(f->answeringRate) + " baud"
                                                           : "no ping answered at any"});
}

void Say(DoctorReport* report, int status, std::string verdict, std::string next) {
  report->status = status;
  report->verdict = std::move(verdict);
  report->next = std::move(next);
}

// The port itself cannot be used.
void JudgePort(const Findings& f, DoctorReport* report) {
  if (!f.startupError.empty())
    return Say(report, kDoctorLinkFails, "The settings or the port cannot be used: " + f.startupError,
               "Fix them, or name the device with --port (velmora-cli list-ports shows the devices).");
  if (f.missing)
    return Say(report, kDoctorLinkFails, "The port's device does not exist.",
               "Plug the cable or adapter in, or name the right device (velmora-cli list-ports).");
  // The link opens a device and then sets it up; a port that refuses the set-up is worded so.
  if (f.openError.text.find("RTS cannot be raised") != std::string::npos)
    return Say(report, kDoctorLinkFails, "The port opens, but its RTS line cannot be raised.",
               "Use a serial port or USB adapter with modem lines (RTS and DTR).");
  if (f.openError.text.find("refused its") != std::string::npos)
    return Say(report, kDoctorLinkFails, "The port opens, but refuses the link's settings: " + f.openError.text,
               "Use another serial port or USB adapter, or another --baud.");
  if (f.openError.kind == OpenFailure::Busy)
    return Say(report, kDoctorLinkFails, "Another program holds the port.",
               "Close the program that has it open (a terminal, a modem manager, another run).");
  if (f.openError.text.find("ermission") != std::string::npos)
    return Say(report, kDoctorLinkFails, "This user may not open the port.",
               "Join the group that owns the device (ls -l on it; often dialout), then log in again.");
  Say(report, kDoctorLinkFails, "The port cannot be opened: " + f.openError.text,
      "Name a serial device with --port (velmora-cli list-ports shows them).");
}

// Connected: how well the link carries requests.
void JudgeWorkingLink(const Findings& f, DoctorReport* report) {
  if (f.failed > 0)
    return Say(report, kDoctorLinkFails,
               "The handset connects, but " + std::to_string(f.failed) + " of " +
                   std::to_string(f.requests) + " requests failed: answers come damaged or not at all.",
               "Check the cable and its plugs, keep it short and away from power leads, or try a lower --baud.");
  if (f.quickestUs - f.lineUs > kLateAnswerUs)
    return Say(report, kDoctorLinkWorks,
               "The link works, but every answer comes " + Ms(f.quickestUs - f.lineUs) +
                   " late: an adapter holds it (a USB adapter's latency timer).",
               "Let the adapter's latency_timer be set to 1 ms (write access to it, e.g. a udev rule), "
               "or use a plain serial port.");
  Say(report, kDoctorLinkWorks, "The link works.",
      "Run the update: velmora-cli --port " + f.port + " --map FILE");
}

// Not connected: which step went unanswered.
void JudgeHandshake(const Findings& f, DoctorReport* report) {
  const ConnectTrace& t = f.trace;
  const std::string rate = std::to_string(f.baudRate);
  const uint32_t otherRate = f.answeringRate ? f.answeringRate : t.atRate != f.baudRate ? t.atRate : 0;
  if (otherRate != 0)
    return Say(report, kDoctorLinkFails,
               "The handset speaks " + std::to_string(otherRate) + " baud; the link is set to " + rate + ".",
               "Give --baud " + std::to_string(otherRate) + " (or that \"Baudrate\" in the settings).");
  if (t.pingedRunning && (!t.switchOffAcked || !t.wentQuiet))
    return Say(report, kDoctorLinkFails, "The handset runs normally and does not switch off when asked.",
               "Switch it off by hand (or take its battery out and back), then run doctor again.");
  if ((t.atRate != 0 || t.atBootSwitch) && t.mode < 0 && !t.pingedRunning)
    return Say(report, kDoctorLinkFails, "The handset answers AT commands, but not the service protocol.",
               "Switch it off and connect it through the boot adapter, so that its boot ROM is reached.");
  if (t.bootAttempts > 0 && t.bootStep == BootStep::Probe)
    return Say(report, kDoctorLinkFails, "The handset's boot ROM does not answer the probe.",
               f.dtr ? "Check the boot adapter (DTR must reach the handset's boot line) and the battery."
                     : "Use a port with modem lines: the boot adapter needs DTR.");
  if (t.bootAttempts > 0 && t.bootStep == BootStep::BootString)
    return Say(report, kDoctorLinkFails, "The boot ROM answers, but does not take the boot program.",
               "Check the cable for noise and run doctor again.");
  if (t.bootAttempts > 0 && t.bootStep == BootStep::Done)
    return Say(report, kDoctorLinkFails, "The boot program was taken, but the service program never answered.",
               "Check the battery, then run doctor again.");
  if (t.bootAttempts > 0)
    return Say(report, kDoctorLinkFails, "The port does not take the boot mode's line settings (19200 baud, even parity).",
               "Use a serial port or USB adapter that takes even parity.");
  Say(report, kDoctorLinkFails, "Nothing answers on the port.",
      "Check that the handset is connected and has power, the cable, and that this is its port.");
}

}  // namespace

DoctorReport RunDoctor(const RunOptions& options, const std::string& commandLine, Clock& clock) {
  SilentView view;
  Program program(view, clock);
  std::string warning;
  program.Initialise(options, {commandLine, {}}, &warning);
  DoctorReport report;
  if (!warning.empty()) report.lines.push_back({"settings", warning});
  Findings f;
  f.startupError = program.startupError();
  f.baudRate = program.linkSettings().baudRate;
  const std::string target = program.PortTarget();
  f.port = options.Port().empty() ? target : options.Port();
  if (f.startupError.empty()) CheckPort(program, target, &report, &f);
  if (!f.opened) {
    JudgePort(f, &report);
    return report;
  }
  WalkConnect(program, &report, &f);
  if (f.connected) {
    MeasureLink(program, &report, &f);
    JudgeWorkingLink(f, &report);
  } else {
    ScanRates(program, &report, &f);
    JudgeHandshake(f, &report);
  }
  return report;
}

std::string FormatDoctorReport(const DoctorReport& report) {
  std::string text;
  const auto line = [&text](const std::string& what, const std::string& result) {
    std::string label = what;
    label.resize(std::max<size_t>(label.size() + 1, 12), ' ');
    text += label + result + "\n";
  };
  for (const DoctorReport::Line& l : report.lines) line(l.what, l.result);
  line("verdict", report.verdict);
  line("next", report.next);
  return text;
}

}  // namespace velmora
