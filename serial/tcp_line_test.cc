/*
 * Checks ConnectTcp and TcpListener against real loopback sockets: connections that succeed, ports
 * that refuse or are taken, and waits that are stopped or time out. ExpectConnection carries the
 * successful cases for each address family and looks at both ends. FullListener supplies a port
 * where a connect stays pending, which the time-out and stop tests depend on. Listeners open port
 * 0 and pass on the port they were given, so no fixed number can collide. Long waits run on a
 * FakeClock, while stops by descriptor use a pipe that a second thread writes to.
 */
#include "serial/tcp_line.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace quorlink {
namespace {

using std::chrono::steady_clock;

// A failed getsockopt counts as "not set", so it fails the expectation too.
bool NoDelay(int fd) {
  int on = 0;
  socklen_t length = sizeof on;
  return getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length) == 0 && on != 0;
}

// ConnectTcp has to clear O_NONBLOCK after the handshake to meet this; Accept takes its socket
// without that flag.
bool Blocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) == 0; }
bool CloseOnExec(int fd) { return (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// Formats with inet_ntop instead of the code under test, so the expected text is derived
// independently. ::1 with port 5000 gives "[::1]:5000".
std::string LocalAddressText(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  char host[64];
  if (address.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&address);
    inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(a->sin6_port));
  }
  auto* a = reinterpret_cast<sockaddr_in*>(&address);
  inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(ntohs(a->sin_port));
}

// Writes text on one socket and reads it back on the other.
void ExpectCarries(int from, int to, const std::string& text) {
  ASSERT_EQ(write(from, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  std::string got;
  char buffer[256];
  // TCP is a byte stream, so one write may arrive in several reads. The poll before each read
  // turns lost bytes into a failure after five seconds instead of a hang.
  while (got.size() < text.size()) {
    pollfd p{to, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 5000), 1);
    ssize_t n = read(to, buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    got.append(buffer, static_cast<size_t>(n));
  }
  EXPECT_EQ(got, text);
}

// Connects to a listener on host and checks both ends.
void ExpectConnection(const std::string& listenHost, const std::string& connectHost,
                      const std::string& shownHost) {
  TcpListener listener;
  std::string error;
  ASSERT_TRUE(listener.Open(listenHost, 0, &error)) << error;
  ASSERT_NE(listener.port(), 0);
  const std::string where = shownHost + ":" + std::to_string(listener.port());
  EXPECT_EQ(listener.where(), where);

  // The kernel completes the handshake before the connection is taken.
  TcpConnection client = ConnectTcp(connectHost, listener.port(), TcpWait{});
  ASSERT_EQ(client.status, TcpStatus::kConnected) << client.error;
  TcpConnection server = listener.Accept(TcpWait{});
  ASSERT_EQ(server.status, TcpStatus::kConnected) << server.error;

  EXPECT_EQ(client.peer, where);
  // What the server calls its peer is the client's own local address, including the port the
  // kernel picked for it.
  EXPECT_EQ(server.peer, LocalAddressText(client.fd.get()));
  for (const TcpConnection* c : {&client, &server}) {
    EXPECT_TRUE(NoDelay(c->fd.get()));
    EXPECT_TRUE(Blocking(c->fd.get()));
    EXPECT_TRUE(CloseOnExec(c->fd.get()));
  }
  ExpectCarries(client.fd.get(), server.fd.get(),
                "rz\r**\x18"
                "B0100000023be50\r\n");
  // The explicit length 4 is needed because the first byte is zero and would end the string at
  // once. Together with XON and XOFF (0x11, 0x13) it shows that no byte is swallowed or
  // translated.
  ExpectCarries(server.fd.get(), client.fd.get(), std::string("\x00\xff\x11\x13", 4));

  // One connection only: the listening socket is gone.
  EXPECT_FALSE(listener.isOpen());
  // port() still gives the old number here, since Accept resets the socket but not port_.
  TcpConnection second = ConnectTcp(connectHost, listener.port(), TcpWait{});
  EXPECT_EQ(second.status, TcpStatus::kFailed);
}

TEST(TcpLineTest, ListenAndConnectOverIpv4Loopback) {
  ExpectConnection("127.0.0.1", "127.0.0.1", "127.0.0.1");
}

TEST(TcpLineTest, ConnectResolvesNames) {
  // localhost may name ::1 first: the IPv4 listener is found all the same.
  ExpectConnection("127.0.0.1", "localhost", "127.0.0.1");
}

TEST(TcpLineTest, ListenAndConnectOverIpv6Loopback) {
  // Only finds out whether ::1 can be bound; ExpectConnection then opens a listener of its own on
  // another port 0.
  TcpListener probe;
  std::string error;
  if (!probe.Open("::1", 0, &error)) GTEST_SKIP() << "no IPv6 loopback here: " << error;
  probe = TcpListener();
  ExpectConnection("::1", "::1", "[::1]");
}

TEST(TcpLineTest, RefusedConnectionIsReported) {
  // A bound socket that does not listen keeps the port from anyone else.
  int bound = socket(AF_INET, SOCK_STREAM, 0);
  // sin_port stays zero, so bind picks a free port and getsockname reads it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);

  TcpConnection c = ConnectTcp("127.0.0.1", static_cast<uint16_t>(port), TcpWait{});
  EXPECT_EQ(c.status, TcpStatus::kFailed);
  EXPECT_FALSE(c.fd.valid());
  EXPECT_EQ(c.error,
            "Unable to connect to tcp:127.0.0.1:" + std::to_string(port) + ": Connection refused");
  close(bound);
}

TEST(TcpLineTest, PortInUseIsReported) {
  TcpListener first;
  std::string error;
  ASSERT_TRUE(first.Open("127.0.0.1", 0, &error)) << error;
  TcpListener second;
  // Open sets SO_REUSEADDR on both sockets, but that does not let a second one bind while the
  // first is listening.
  EXPECT_FALSE(second.Open("127.0.0.1", first.port(), &error));
  EXPECT_FALSE(second.isOpen());
  EXPECT_EQ(error, "Unable to listen on 127.0.0.1:" + std::to_string(first.port()) +
                       ": Address already in use");
}

TEST(TcpLineTest, StopEndsTheWaitForAConnection) {
  TcpListener listener;
  std::string error;
  ASSERT_TRUE(listener.Open("127.0.0.1", 0, &error)) << error;
  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  TcpWait wait;
  wait.stopFds = {stop[0]};

  std::thread presser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Nobody reads this byte, so stop[0] stays readable and would stop any later wait that listed
    // it.
    ASSERT_EQ(write(stop[1], "\x1b", 1), 1);
  });
  TcpConnection c = listener.Accept(wait);
  // Joined before any assertion can return early: destroying a joinable thread ends the process.
  presser.join();
  EXPECT_EQ(c.status, TcpStatus::kStopped);
  EXPECT_FALSE(c.fd.valid());

  // A callback stops it too, also with a fake clock that never blocks.
  FakeClock clock;
  int asked = 0;
  TcpWait byCallback;
  byCallback.clock = &clock;
  // WaitFor asks before each poll and caps the poll at 100 ms. The 30th question therefore comes
  // after 29 polls, at 2900 ms on the fake clock.
  byCallback.stopRequested = [&] { return ++asked == 30; };
  EXPECT_EQ(listener.Accept(byCallback).status, TcpStatus::kStopped);
  EXPECT_EQ(asked, 30);
  EXPECT_GE(clock.NowMs(), 29 * 100);  // asked at least ten times a second

  // The listener still takes a connection after a stopped wait.
  TcpConnection client = ConnectTcp("127.0.0.1", listener.port(), TcpWait{});
  ASSERT_EQ(client.status, TcpStatus::kConnected) << client.error;
  EXPECT_EQ(listener.Accept(TcpWait{}).status, TcpStatus::kConnected);
  close(stop[0]);
  close(stop[1]);
}

// A listener whose queue is full drops new handshakes, so a connection
// to it stays pending until its time-out.
struct FullListener {
  FullListener() {
    // The member named socket hides the function, hence the leading colons.
    socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    listen(socket, 0);
    socklen_t length = sizeof address;
    getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    // Connects until one is neither completed nor refused within 200 ms, which shows that the
    // queue is full. The fillers stay open until the destructor. If 16 attempts are not enough,
    // full stays false and the tests skip.
    for (int i = 0; i < 16 && !full; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      fillers.push_back(fd);
      bool pending = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
                     errno == EINPROGRESS;
      pollfd p{fd, POLLOUT, 0};
      full = pending && poll(&p, 1, 200) == 0;
    }
  }
  ~FullListener() {
    for (int fd : fillers) close(fd);
    close(socket);
  }
  int socket = -1;
  uint16_t port = 0;
  bool full = false;
  std::vector<int> fillers;
};

TEST(TcpLineTest, ConnectGivesUpAfterItsTimeout) {
  FullListener target;
  if (!target.full) GTEST_SKIP() << "this kernel completes every handshake";
  FakeClock clock;
  TcpWait wait;
  wait.clock = &clock;
  const auto start = steady_clock::now();
  TcpConnection c = ConnectTcp("127.0.0.1", target.port, wait);
  EXPECT_EQ(c.status, TcpStatus::kFailed);
  EXPECT_EQ(c.error, "Unable to connect to tcp:127.0.0.1:" + std::to_string(target.port) +
                         ": Connection timed out");
  // The deadline is 0 + 10000, and without a callback WaitFor hands the whole remainder to a
  // single poll, so the clock lands exactly on it.
  EXPECT_EQ(clock.NowMs(), kTcpConnectTimeoutMs);
  // Ten seconds pass on the fake clock only; real time must stay short.
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(TcpLineTest, StopEndsAPendingConnect) {
  FullListener target;
  if (!target.full) GTEST_SKIP() << "this kernel completes every handshake";
  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  TcpWait wait;
  wait.stopFds = {stop[0]};
  std::thread presser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(write(stop[1], "\x1b", 1), 1);
  });
  const auto start = steady_clock::now();
  TcpConnection c = ConnectTcp("127.0.0.1", target.port, wait);
  presser.join();
  // The pending address is given up with EINTR so that no further one is tried, and ConnectTcp
  // then drops the text made from that error.
  EXPECT_EQ(c.status, TcpStatus::kStopped);
  EXPECT_FALSE(c.fd.valid());
  EXPECT_EQ(c.error, "");  // a stop is no failure to report
  // Five seconds is below the ten-second connect time-out, so a wait that ended by timing out
  // would not pass.
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(5));
  close(stop[0]);
  close(stop[1]);
}

}  // namespace
}  // namespace quorlink
