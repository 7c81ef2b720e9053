// Unix98 pseudo-terminals: posix_openpt for the controller, the terminal opened beside it.
#include "platform/pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string_view>

#include "platform/posix/system_serial.h"

namespace velmora {

namespace {

// The rate the terminal has before a host sets one, as an unconfigured port.
constexpr uint32_t kPowerOnRate = 9600;
constexpr std::string_view kPseudoTerminalFolder = "/dev/pts/";

std::string ErrnoText(int err) { return std::strerror(err); }

// Whoever serves a pseudo-terminal at a path holds a claim on the path: an abstract socket
// named after it, which goes with its holder however it ends. -1 when another holds it.
int ClaimPath(const std::string& path) {
  std::string absolute = path;
  if (absolute.empty() || absolute[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) absolute = std::string(cwd) + "/" + path;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path[0] stays 0: a name in the abstract namespace, never a file.
  const int length = std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "velmora-sim-pty-%zx",
                                   std::hash<std::string>{}(absolute));
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<size_t>(length));
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A link a velmora-sim left when it could not remove it (killed): it names a pseudo-terminal,
// and nobody claims its path any more (the caller holds the claim now).
bool StaleLink(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
  char target[256];
  const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
  if (n <= 0) return false;
  const std::string_view named(target, static_cast<size_t>(n));
  return named.substr(0, kPseudoTerminalFolder.size()) == kPseudoTerminalFolder;
}

class PosixPseudoTerminal final : public PseudoTerminal {
 public:
  PosixPseudoTerminal(int controller, int terminalFd, int claim, std::string terminal, std::string link)
      : controller_(controller), terminalFd_(terminalFd), claim_(claim), terminal_(std::move(terminal)),
        link_(std::move(link)) {}
  ~PosixPseudoTerminal() override {
    char target[256];
    const ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == terminal_) unlink(link_.c_str());
    // The host sees a hang-up once both are closed: the cable is pulled.
    ::close(terminalFd_);
    ::close(controller_);
    ::close(claim_);
  }

  const std::string& terminal() const override { return terminal_; }

  bool LineSettings(SerialConfig* settings) override {
    return ReadTerminalFormat(terminalFd_, true, settings);
  }

  long Receive(uint8_t* buffer, size_t n) override {
    for (;;) {
      const ssize_t r = ::read(controller_, buffer, n);
      if (r >= 0) return static_cast<long>(r);
      if (errno == EINTR) continue;
      return 0;  // EAGAIN: nothing there
    }
  }

  long Send(const uint8_t* data, size_t n) override {
    for (;;) {
      const ssize_t r = ::write(controller_, data, n);
      if (r >= 0) return static_cast<long>(r);
      if (errno == EINTR) continue;
      return 0;  // the terminal's input is full: the host is not reading
    }
  }

  void Wait(int64_t us, SocketId wake) override {
    pollfd p[2] = {{controller_, POLLIN, 0}, {static_cast<int>(wake), POLLIN, 0}};
    if (us < 0) us = 0;
    const timespec ts{static_cast<time_t>(us / 1'000'000), static_cast<long>((us % 1'000'000) * 1000)};
    ppoll(p, wake == kNoSocket ? 1 : 2, &ts, nullptr);
  }

  void FreeAbandonedHold() override {
    if (held_) return;  // the lock this side holds is no host's
    int exclusive = 0;
    if (ioctl(terminalFd_, TIOCGEXCL, &exclusive) != 0 || !exclusive) return;
    // A host holding the terminal holds its lock too, so a lock this side can take means that
    // the host that made it exclusive is gone.
    if (flock(terminalFd_, LOCK_SH | LOCK_NB) != 0) return;
    flock(terminalFd_, LOCK_UN);
    ioctl(terminalFd_, TIOCNXCL);
  }

  void HoldLikeAnotherProgram() override { held_ = flock(terminalFd_, LOCK_EX | LOCK_NB) == 0; }

 private:
  int controller_;
  int terminalFd_;
  int claim_;
  bool held_ = false;
  std::string terminal_;
  std::string link_;
};

// The link at path to terminal, replacing only a stale one. Empty, or the reason.
std::string MakeLink(const std::string& terminal, const std::string& path) {
  if (symlink(terminal.c_str(), path.c_str()) == 0) return {};
  int err = errno;
  if (err == EEXIST && StaleLink(path)) {
    if (unlink(path.c_str()) != 0) return path + ": cannot remove the stale link: " + ErrnoText(errno);
    if (symlink(terminal.c_str(), path.c_str()) == 0) return {};
    err = errno;
  }
  if (err == EEXIST)
    return path + ": exists and is not a stale link of velmora-sim's (a link to a pseudo-terminal nobody serves); not replaced";
  return path + ": cannot create the link: " + ErrnoText(err);
}

}  // namespace

std::unique_ptr<PseudoTerminal> CreatePseudoTerminal(const std::string& linkPath, std::string* why) {
  auto fail = [&](const std::string& text) -> std::unique_ptr<PseudoTerminal> {
    if (why) *why = text;
    return nullptr;
  };
  const int claim = ClaimPath(linkPath);
  if (claim < 0) return fail(linkPath + ": another velmora-sim serves a pseudo-terminal here");
  int controller = -1;
  int terminalFd = -1;
  auto failErrno = [&](const std::string& what, int err) {
    for (int fd : {terminalFd, controller, claim})
      if (fd >= 0) ::close(fd);
    return fail(what + ": " + ErrnoText(err));
  };
  controller = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (controller < 0) return failErrno("cannot create a pseudo-terminal", errno);
  const char* name = nullptr;
  if (grantpt(controller) != 0 || unlockpt(controller) != 0 || !(name = ptsname(controller)))
    return failErrno("cannot create a pseudo-terminal", errno);
  const std::string terminal = name;
  terminalFd = ::open(terminal.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // Raw until a host sets it: no echo of what the handset sends, no line editing.
  if (terminalFd < 0 || !MakeRawTerminal(terminalFd, kPowerOnRate)) return failErrno(terminal, errno);
  const std::string linkError = MakeLink(terminal, linkPath);
  if (!linkError.empty()) {
    for (int fd : {terminalFd, controller, claim}) ::close(fd);
    return fail(linkError);
  }
  return std::make_unique<PosixPseudoTerminal>(controller, terminalFd, claim, terminal, linkPath);
}

}  // namespace velmora
