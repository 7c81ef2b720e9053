// TCP on Winsock: the calls beneath tcp_socket.cpp's loops, and the waits, sends and receives.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/tcp_socket.h"
#include "platform/tcp_socket_calls.h"
#include "platform/win32/text.h"

namespace velmora {

namespace {

SOCKET Sock(SocketId s) { return static_cast<SOCKET>(s); }

// Winsock wants WSAStartup once before the first socket; it stays up for the process.
bool Started() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

void Prepare(SOCKET s) {
  u_long nonBlocking = 1;
  ioctlsocket(s, FIONBIO, &nonBlocking);
  // Frames are small and every byte counts for the reply windows: no coalescing.
  const BOOL one = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

bool WouldBlock(int error) { return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS; }

std::string LastSocketErrorText() { return SystemErrorText(static_cast<unsigned long>(WSAGetLastError())); }

}  // namespace

int WaitSockets(SocketWait* sockets, size_t count, int64_t us) {
  std::vector<WSAPOLLFD> fds(count);
  for (size_t i = 0; i < count; ++i) {
    fds[i].fd = Sock(sockets[i].socket);
    fds[i].events = static_cast<SHORT>((sockets[i].read ? POLLRDNORM : 0) | (sockets[i].write ? POLLWRNORM : 0));
    fds[i].revents = 0;
    sockets[i].ready = 0;
  }
  if (us < 0) us = 0;
  // WSAPoll counts whole milliseconds: round up so that a wait never ends before it is due.
  const int ms = static_cast<int>(std::min<int64_t>((us + 999) / 1000, 0x7fffffff));
  const int r = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), ms);
  if (r == 0) return 0;
  if (r == SOCKET_ERROR) return -1;
  for (size_t i = 0; i < count; ++i) {
    const SHORT ev = fds[i].revents;
    sockets[i].ready = ((ev & (POLLRDNORM | POLLHUP)) ? kSocketReadable : 0) |
                       ((ev & POLLWRNORM) ? kSocketWritable : 0) |
                       ((ev & (POLLERR | POLLHUP | POLLNVAL)) ? kSocketBroken : 0);
  }
  return r;
}

namespace socket_calls {

struct Address {
  const addrinfo* info;
};

bool ForEachAddress(const std::string& host, const std::string& port, bool passive,
                    const std::function<bool(const Address&)>& each, std::string* why) {
  if (!Started()) {
    *why = SystemErrorText(static_cast<unsigned long>(WSAGetLastError()));
    return false;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  addrinfo* list = nullptr;
  const int gai = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
  if (gai != 0) {
    *why = SystemErrorText(static_cast<unsigned long>(gai));
    return false;
  }
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (each(Address{ai})) break;
  }
  freeaddrinfo(list);
  return true;
}

SocketId OpenStreamSocket(const Address& address, std::string* why) {
  const addrinfo& ai = *address.info;
  const SOCKET s = socket(ai.ai_family, ai.ai_socktype, ai.ai_protocol);
  if (s == INVALID_SOCKET) {
    *why = LastSocketErrorText();
    return kNoSocket;
  }
  Prepare(s);
  return static_cast<SocketId>(s);
}

ConnectStart StartConnect(SocketId socket, const Address& address, std::string* why) {
  if (connect(Sock(socket), address.info->ai_addr, static_cast<int>(address.info->ai_addrlen)) == 0) {
    return ConnectStart::Connected;
  }
  if (WouldBlock(WSAGetLastError())) return ConnectStart::Pending;
  *why = LastSocketErrorText();
  return ConnectStart::Failed;
}

bool Connected(SocketId socket, int ready, std::string* why) {
  // A refused connect shows as an error without the socket turning writable.
  int soError = 0;
  int len = sizeof soError;
  const bool read =
      getsockopt(Sock(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soError), &len) == 0;
  if ((ready & kSocketWritable) != 0 && read && soError == 0) return true;
  *why = SystemErrorText(static_cast<unsigned long>(soError != 0 ? soError : WSAECONNREFUSED));
  return false;
}

bool BindAndListen(SocketId socket, const Address& address, std::string* why) {
  // SO_REUSEADDR means something else on Windows (taking over a port in use); a listener that
  // must not share its port asks for that instead.
  const BOOL yes = TRUE;
  setsockopt(Sock(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
  if (bind(Sock(socket), address.info->ai_addr, static_cast<int>(address.info->ai_addrlen)) == 0 &&
      listen(Sock(socket), SOMAXCONN) == 0) {
    return true;
  }
  *why = LastSocketErrorText();
  return false;
}

int BoundPort(SocketId socket) {
  sockaddr_storage addr{};
  int len = sizeof addr;
  getsockname(Sock(socket), reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                          : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

}  // namespace socket_calls

SocketId TcpAccept(SocketId listener) {
  const SOCKET s = accept(Sock(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) return kNoSocket;
  Prepare(s);
  return static_cast<SocketId>(s);
}

long SocketSend(SocketId socket, const void* data, size_t n) {
  const int chunk = static_cast<int>(std::min<size_t>(n, 1 << 30));
  const int r = send(Sock(socket), static_cast<const char*>(data), chunk, 0);
  if (r >= 0) return r;
  return WouldBlock(WSAGetLastError()) ? 0 : -1;
}

long SocketReceive(SocketId socket, void* buffer, size_t n) {
  const int chunk = static_cast<int>(std::min<size_t>(n, 1 << 30));
  const int r = recv(Sock(socket), static_cast<char*>(buffer), chunk, 0);
  if (r > 0) return r;
  if (r == 0) return -1;
  return WouldBlock(WSAGetLastError()) ? 0 : -1;
}

void CloseSocket(SocketId socket) {
  if (socket != kNoSocket) closesocket(Sock(socket));
}

// Winsock counts sockets against no per-process limit of descriptors.
size_t RaiseSocketLimit(size_t wanted) { return wanted; }

}  // namespace velmora
