// TCP on loopback through the seam, the same on both systems: the connect and listen loops
// over the resolved addresses, and what each failure says.
#include <gtest/gtest.h>

#include <string>

#include "platform/clock.h"
#include "platform/tcp_socket.h"

namespace velmora {
namespace {

TEST(TcpSockets, LoopbackConnectionCarriesBytesAndReportsTheClose) {
  std::string error;
  int port = 0;
  const SocketId listener = TcpListenLoopback(0, &port, &error);
  ASSERT_NE(listener, kNoSocket) << error;
  RealClock clock;
  const SocketId client = TcpConnect("127.0.0.1", std::to_string(port), clock, clock.NowUs() + 5'000'000, &error);
  ASSERT_NE(client, kNoSocket) << error;
  SocketWait wait{listener, true, false, 0};
  ASSERT_EQ(WaitSockets(&wait, 1, 5'000'000), 1);
  const SocketId server = TcpAccept(listener);
  ASSERT_NE(server, kNoSocket);

  EXPECT_EQ(SocketSend(client, "\xff\x00z", 3), 3);
  SocketWait readable{server, true, false, 0};
  ASSERT_EQ(WaitSockets(&readable, 1, 5'000'000), 1);
  char buffer[8] = {};
  ASSERT_EQ(SocketReceive(server, buffer, sizeof buffer), 3);
  EXPECT_EQ(std::string(buffer, 3), std::string("\xff\x00z", 3));
  EXPECT_EQ(SocketReceive(server, buffer, sizeof buffer), 0);  // nothing more now

  CloseSocket(client);
  ASSERT_EQ(WaitSockets(&readable, 1, 5'000'000), 1);
  EXPECT_EQ(SocketReceive(server, buffer, sizeof buffer), -1);
  CloseSocket(server);
  CloseSocket(listener);
}

TEST(TcpSockets, AFailureNamesWhatFailed) {
  // A listener that is closed at once leaves a port nobody listens on.
  std::string error;
  int free = 0;
  const SocketId closed = TcpListenLoopback(0, &free, &error);
  ASSERT_NE(closed, kNoSocket) << error;
  CloseSocket(closed);
  const std::string port = std::to_string(free);
  struct Case {
    const char* what;
    std::string host, port;
    std::string prefix;  // the error begins with it, a reason after it
  };
  const Case cases[] = {
      {"refused", "127.0.0.1", port, "127.0.0.1:" + port + ": "},
      {"a port that is no number", "127.0.0.1", "rfc", "127.0.0.1: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RealClock clock;
    EXPECT_EQ(TcpConnect(c.host, c.port, clock, clock.NowUs() + 5'000'000, &error), kNoSocket);
    EXPECT_EQ(error.rfind(c.prefix, 0), 0u) << error;
    EXPECT_GT(error.size(), c.prefix.size()) << error;
    EXPECT_EQ(error.find("timed out"), std::string::npos) << error;
  }
}

TEST(TcpSockets, APortTakenIsNotListenedOnTwice) {
  std::string error;
  int port = 0;
  const SocketId first = TcpListen("127.0.0.1", 0, &port, &error);
  ASSERT_NE(first, kNoSocket) << error;
  EXPECT_GT(port, 0);
  int again = 0;
  error.clear();
  EXPECT_EQ(TcpListen("127.0.0.1", port, &again, &error), kNoSocket);
  EXPECT_FALSE(error.empty());
  CloseSocket(first);
}

}  // namespace
}  // namespace velmora
