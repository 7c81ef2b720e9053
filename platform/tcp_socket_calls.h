// The few socket calls that differ between BSD sockets and Winsock, beneath the connect and
// listen loops of tcp_socket.cpp that are the same on both. For platform/'s own use: one
// implementation per system, in posix/tcp_socket.cpp and win32/tcp_socket.cpp.
#pragma once

#include <functional>
#include <string>

#include "platform/tcp_socket.h"

namespace velmora::socket_calls {

// One address that host:port resolved to (the system's own record, opaque here).
struct Address;

// Resolves host:port (a numeric port) and hands each address to `each`, in the system's order,
// until it returns true. False with the resolver's reason alone in *why when the name does not
// resolve.
bool ForEachAddress(const std::string& host, const std::string& port, bool passive,
                    const std::function<bool(const Address&)>& each, std::string* why);

// A new non-blocking stream socket for the address's family that sends small writes at once;
// kNoSocket with the system's reason in *why.
SocketId OpenStreamSocket(const Address& address, std::string* why);

enum class ConnectStart { Connected, Pending, Failed };
// Starts a connect; Failed with the system's reason in *why.
ConnectStart StartConnect(SocketId socket, const Address& address, std::string* why);
// Whether a pending connect has ended connected, once WaitSockets reported `ready` for it;
// false with the system's reason (a refusal when it gives none) in *why.
bool Connected(SocketId socket, int ready, std::string* why);

// Binds the address, takes it for this socket alone and listens; false with the system's reason.
bool BindAndListen(SocketId socket, const Address& address, std::string* why);
// The port a listening socket holds.
int BoundPort(SocketId socket);

}  // namespace velmora::socket_calls
