// TCP on BSD sockets: the calls beneath tcp_socket.cpp's loops, and the waits, sends and receives.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/tcp_socket.h"
#include "platform/tcp_socket_calls.h"

namespace velmora {

namespace {

int Fd(SocketId s) { return static_cast<int>(s); }

void NoDelay(int fd) {
  // Frames are small and every byte counts for the reply windows: no coalescing.
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

int WaitSockets(SocketWait* sockets, size_t count, int64_t us) {
  std::vector<pollfd> fds(count);
  for (size_t i = 0; i < count; ++i) {
    const short events =
        static_cast<short>((sockets[i].read ? POLLIN : 0) | (sockets[i].write ? POLLOUT : 0));
    fds[i] = {Fd(sockets[i].socket), events, 0};
    sockets[i].ready = 0;
  }
  if (us < 0) us = 0;
  const timespec ts{static_cast<time_t>(us / 1'000'000), static_cast<long>((us % 1'000'000) * 1000)};
  const int r = ppoll(fds.data(), fds.size(), &ts, nullptr);
  if (r == 0 || (r < 0 && errno == EINTR)) return 0;
  if (r < 0) return -1;
  for (size_t i = 0; i < count; ++i) {
    const short ev = fds[i].revents;
    sockets[i].ready = ((ev & POLLIN) ? kSocketReadable : 0) | ((ev & POLLOUT) ? kSocketWritable : 0) |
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
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  addrinfo* list = nullptr;
  const int gai = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
  if (gai != 0) {
    *why = gai_strerror(gai);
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
  const int fd = socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol);
  if (fd < 0) {
    *why = std::strerror(errno);
    return kNoSocket;
  }
  NoDelay(fd);
  return fd;
}

ConnectStart StartConnect(SocketId socket, const Address& address, std::string* why) {
  if (connect(Fd(socket), address.info->ai_addr, address.info->ai_addrlen) == 0) {
    return ConnectStart::Connected;
  }
  if (errno == EINPROGRESS) return ConnectStart::Pending;
  *why = std::strerror(errno);
  return ConnectStart::Failed;
}

bool Connected(SocketId socket, int /*ready*/, std::string* why) {
  int soError = 0;
  socklen_t len = sizeof soError;
  if (getsockopt(Fd(socket), SOL_SOCKET, SO_ERROR, &soError, &len) == 0 && soError == 0) return true;
  *why = std::strerror(soError != 0 ? soError : ECONNREFUSED);
  return false;
}

bool BindAndListen(SocketId socket, const Address& address, std::string* why) {
  const int yes = 1;
  setsockopt(Fd(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (bind(Fd(socket), address.info->ai_addr, address.info->ai_addrlen) == 0 &&
      listen(Fd(socket), SOMAXCONN) == 0) {
    return true;
  }
  *why = std::strerror(errno);
  return false;
}

int BoundPort(SocketId socket) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  getsockname(Fd(socket), reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                                          : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

}  // namespace socket_calls

SocketId TcpAccept(SocketId listener) {
  const int fd = accept4(Fd(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return kNoSocket;
  NoDelay(fd);
  return fd;
}

long SocketSend(SocketId socket, const void* data, size_t n) {
  for (;;) {
    const ssize_t r = send(Fd(socket), data, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r >= 0) return static_cast<long>(r);
    if (errno == EINTR) continue;
    return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
  }
}

long SocketReceive(SocketId socket, void* buffer, size_t n) {
  for (;;) {
    const ssize_t r = recv(Fd(socket), buffer, n, MSG_DONTWAIT);
    if (r > 0) return static_cast<long>(r);
    if (r == 0) return -1;
    if (errno == EINTR) continue;
    return (errno == EAGAIN || errno == EWOULDBLOCK) ? 0 : -1;
  }
}

void CloseSocket(SocketId socket) {
  if (socket != kNoSocket) close(Fd(socket));
}

size_t RaiseSocketLimit(size_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  const rlim_t want = static_cast<rlim_t>(wanted);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < want) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? want : std::min(want, limit.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? wanted : static_cast<size_t>(limit.rlim_cur);
}

}  // namespace velmora
