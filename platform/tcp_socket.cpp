// The connect and listen loops over the addresses a name resolves to, the same on every system;
// the calls beneath them are in tcp_socket_calls.h.
#include "platform/tcp_socket.h"

#include "platform/tcp_socket_calls.h"

namespace velmora {

using socket_calls::Address;

SocketId TcpConnect(const std::string& host, const std::string& port, Clock& clock,
                    int64_t deadlineUs, std::string* error) {
  const std::string where = host + ":" + port;
  *error = where + ": connection timed out";
  SocketId found = kNoSocket;
  const auto tryAddress = [&](const Address& address) {
    std::string why;
    const SocketId s = socket_calls::OpenStreamSocket(address, &why);
    if (s == kNoSocket) return false;
    socket_calls::ConnectStart start = socket_calls::StartConnect(s, address, &why);
    if (start == socket_calls::ConnectStart::Pending) {
      SocketWait wait{s, false, true, 0};
      // An address that does not answer before the deadline leaves the time-out as the reason.
      if (WaitSockets(&wait, 1, deadlineUs - clock.NowUs()) > 0) {
        start = socket_calls::Connected(s, wait.ready, &why) ? socket_calls::ConnectStart::Connected
                                                              : socket_calls::ConnectStart::Failed;
      }
    }
    if (start == socket_calls::ConnectStart::Connected) {
      found = s;
      return true;
    }
    if (start == socket_calls::ConnectStart::Failed) *error = where + ": " + why;
    CloseSocket(s);
    return false;
  };
  std::string why;
  if (!socket_calls::ForEachAddress(host, port, false, tryAddress, &why)) {
    *error = host + ": " + why;
    return kNoSocket;
  }
  return found;
}

SocketId TcpListen(const std::string& host, int port, int* boundPort, std::string* error) {
  SocketId listener = kNoSocket;
  const auto tryAddress = [&](const Address& address) {
    const SocketId s = socket_calls::OpenStreamSocket(address, error);
    if (s == kNoSocket) return false;
    if (!socket_calls::BindAndListen(s, address, error)) {
      CloseSocket(s);
      return false;
    }
    listener = s;
    return true;
  };
  if (!socket_calls::ForEachAddress(host, std::to_string(port), true, tryAddress, error) ||
      listener == kNoSocket) {
    return kNoSocket;
  }
  *boundPort = socket_calls::BoundPort(listener);
  return listener;
}

SocketId TcpListenLoopback(int port, int* boundPort, std::string* error) {
  return TcpListen("127.0.0.1", port, boundPort, error);
}

}  // namespace velmora
